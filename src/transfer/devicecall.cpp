#include "transfer/devicecall.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <utility>

#include "base/fileutil.h"
#include "platform/appcontext.h"
#include "settings/init.h"
#include "settings/registry.h"
#include "transfer/dialerfactory.h"
#include "transfer/hangupbound.h"
#include "transfer/ipglue.h"

namespace {

// The process's one noted call and its hang-ups.
struct CallState {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<DeviceCall> call;
    // A dial-up not seen to end, set aside while a device call is noted
    // over it: noted again once that call is forgotten, and kept in the
    // file with it.
    std::optional<DeviceCall> dialUp;
    wxString dialUpName;
    devicecall::State state = devicecall::State::kNone;
    wxString name;                // the connection type's name, for the log
    std::uint64_t number = 0;     // of the noted call
    std::uint64_t lastNumber = 0; // the last number given
    std::uint64_t lastEnded = 0;  // the last call whose end was confirmed
    bool hangingUp = false;
    std::uint64_t hangUps = 0; // hang-ups ended so far
    bool lastOutcome = false;
    std::string file; // where the note is kept; empty: nowhere
    bool askedForTheNextDial = false;
};

CallState& Calls()
{
    static CallState state;
    return state;
}

using fileutil::FromUtf8;
using fileutil::ToUtf8;

std::string Escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

std::string Unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

// True when `text` holds a secret of the settings.
bool HoldsSecret(const wxString& text, const TransferSettings& s)
{
    for (const wxString* secret : {&s.connection.password, &s.connection.ipdevpassword, &s.gateway.password})
        if (!secret->empty() && text.Contains(*secret))
            return true;
    return false;
}

wxString DescribeLocked(const CallState& s)
{
    if (!s.call)
        return wxString();
    const DeviceCall& c = *s.call;
    if (c.service)
        return wxString::Format("the dial-up \"%s\"", c.settings ? c.settings->connection.connection : wxString());
    wxString address = c.address;
    int port = c.port;
    if (c.settings && c.settings->connection.ipdialoverride) {
        address = c.settings->connection.ipdialaddr;
        port = c.settings->connection.ipdialport;
    }
    return wxString::Format("the device \"%s\" (%s) at %s:%d", s.name, c.kind, address, port);
}

// Writes the note as it stands, or removes the file where no call is noted.
// Nothing secret goes in: the device's address as it was dialled, its kind,
// the connection type and its hang-up chat unless that holds a secret.
void SaveLocked(const CallState& s)
{
    // Nothing is made in a data folder that is away (the mount point of a
    // pulled disk): the note stays in memory, and the next change writes it.
    if (s.file.empty() || !AwayWithDataFolder(s.file).empty())
        return;
    if (!s.call || s.state == devicecall::State::kNone) {
        std::remove(s.file.c_str());
        return;
    }
    const DeviceCall& c = *s.call;
    std::ostringstream out;
    if (s.dialUp && s.dialUp->settings) {
        out << "dialup.type=" << s.dialUp->settings->connection.type << "\n";
        out << "dialup.name=" << Escape(ToUtf8(s.dialUpName)) << "\n";
        out << "dialup.connection=" << Escape(ToUtf8(s.dialUp->settings->connection.connection)) << "\n";
        out << "dialup.holder=" << Escape(s.dialUp->holder) << "\n";
    }
    const TransferSettings& settings = *c.settings;
    wxString address = c.address;
    int port = c.port;
    if (settings.connection.ipdialoverride) {
        address = settings.connection.ipdialaddr;
        port = settings.connection.ipdialport;
    }
    out << "state=" << (s.state == devicecall::State::kInDoubt ? "in doubt" : "dialled") << "\n";
    out << "ordered=" << (c.ordered ? 1 : 0) << "\n";
    out << "service=" << (c.service ? 1 : 0) << "\n";
    out << "type=" << settings.connection.type << "\n";
    out << "name=" << Escape(ToUtf8(s.name)) << "\n";
    out << "connection=" << Escape(ToUtf8(settings.connection.connection)) << "\n";
    if (c.service)
        out << "holder=" << Escape(c.holder) << "\n";
    if (!c.service) {
        out << "kind=" << Escape(c.kind) << "\n";
        out << "address=" << Escape(ToUtf8(address)) << "\n";
        out << "port=" << port << "\n";
        out << "connecttimeout=" << c.connectTimeout << "\n";
        if (!HoldsSecret(c.hangupChat, settings))
            out << "hangupchat=" << Escape(ToUtf8(c.hangupChat)) << "\n";
    }
    fileutil::WriteFileAtomic(s.file, out.str(), 0600);
}

// The call an earlier run left in `text`; none when it holds none whose
// dial order went out.
// `dialUp`: the dial-up set aside in it, if any.
std::optional<DeviceCall> ReadNote(const std::string& text, wxString& name, std::optional<DeviceCall>& dialUp,
                                   wxString& dialUpName)
{
    std::map<std::string, std::string> values;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = Unescape(line.substr(eq + 1));
    }
    if (!values["dialup.holder"].empty()) {
        TransferSettings settings = ReadTransferSettings(GetRegistry());
        settings.connection.type = std::atoi(values["dialup.type"].c_str());
        settings.connection.connection = FromUtf8(values["dialup.connection"]);
        settings.connection.ipdialoverride = false;
        DeviceCall call;
        call.dialled = call.ordered = call.service = true;
        call.holder = values["dialup.holder"];
        call.settings = std::make_shared<const TransferSettings>(std::move(settings));
        dialUp = std::move(call);
        dialUpName = FromUtf8(values["dialup.name"]);
    }
    if (values["ordered"] != "1" || (values["state"] != "dialled" && values["state"] != "in doubt"))
        return std::nullopt;
    // The secrets and everything else the hang-up reads come from the
    // settings now; the type, the address and the dial-up are the call's.
    TransferSettings settings = ReadTransferSettings(GetRegistry());
    settings.connection.type = std::atoi(values["type"].c_str());
    settings.connection.connection = FromUtf8(values["connection"]);
    settings.connection.ipdialoverride = false;
    DeviceCall call;
    call.dialled = true;
    call.ordered = true;
    call.service = values["service"] == "1";
    name = FromUtf8(values["name"]);
    call.holder = values["holder"];
    if (!call.service) {
        call.kind = values["kind"];
        call.address = FromUtf8(values["address"]);
        call.port = std::atoi(values["port"].c_str());
        call.connectTimeout = std::max(1, std::atoi(values["connecttimeout"].c_str()));
        if (values.count("hangupchat") != 0) {
            call.hangupChat = FromUtf8(values["hangupchat"]);
        } else {
            CInit init;
            if (const auto now = devicecall::Read(init, std::make_shared<const TransferSettings>(settings)))
                call.hangupChat = now->hangupChat;
        }
        if (call.kind.empty())
            return std::nullopt;
    }
    call.settings = std::make_shared<const TransferSettings>(std::move(settings));
    return call;
}

wxString TypeName(const TransferSettings& settings)
{
    return CInit().GetConnectionTypeName(settings.connection.type);
}

std::uint64_t NoteLocked(CallState& s, DeviceCall call, wxString name)
{
    // A dial-up not seen to end is set aside under a device call, never
    // forgotten by it.
    if (call.service) {
        s.dialUp.reset();
    } else if (s.call && s.call->service && s.state != devicecall::State::kNone) {
        s.dialUp = std::move(s.call);
        s.dialUpName = s.name;
    }
    s.call = std::move(call);
    s.state = devicecall::State::kDialled;
    s.askedForTheNextDial = false;
    s.name = std::move(name);
    s.number = ++s.lastNumber;
    SaveLocked(s);
    return s.number;
}

void ForgetLocked(CallState& s)
{
    s.askedForTheNextDial = false;
    s.call.reset();
    s.state = devicecall::State::kNone;
    // The dial-up a device call was noted over is the call again.
    if (std::optional<DeviceCall> dialUp = std::exchange(s.dialUp, std::nullopt)) {
        s.call = std::move(dialUp);
        s.name = std::move(s.dialUpName);
        s.state = devicecall::State::kDialled;
        s.number = ++s.lastNumber;
    }
    SaveLocked(s);
}

} // namespace

namespace devicecall {

std::optional<DeviceCall> Read(CInit& init, std::shared_ptr<const TransferSettings> settings)
{
    const int type = settings->connection.type;
    DeviceCall call;
    if (!init.GetIpDialSettings(type, DialSubstitutionsOf(*settings, GetRegistry()), call.dialChat, call.hangupChat,
                                call.address, call.port))
        return std::nullopt;
    call.kind = ToUtf8(init.GetIpProto(type));
    call.maker = DialerFactory::Find(call.kind);
    call.connectTimeout = ConnectTimeout(init, *settings);
    call.settings = std::move(settings);
    return call;
}

int ConnectTimeout(CInit& init, const TransferSettings& settings)
{
    int connectTimeout = -1, transferTimeout = -1;
    if (!init.GetIpTimeouts(settings.connection.type, connectTimeout, transferTimeout) || connectTimeout <= 0)
        connectTimeout = settings.connectTimeout;
    return connectTimeout > 0 ? connectTimeout : 90;
}

std::uint64_t Dialled(DeviceCall call)
{
    const wxString name = TypeName(*call.settings);
    call.dialled = true;
    call.ordered = false;
    call.service = false;
    CallState& s = Calls();
    std::lock_guard<std::mutex> lock(s.mutex);
    return NoteLocked(s, std::move(call), name);
}

std::uint64_t DialledThroughService(std::shared_ptr<const TransferSettings> settings, std::string holder)
{
    const wxString name = TypeName(*settings);
    DeviceCall call;
    call.settings = std::move(settings);
    call.holder = std::move(holder);
    call.dialled = true;
    call.ordered = true; // the dial-up was started, or found up
    call.service = true;
    CallState& s = Calls();
    std::lock_guard<std::mutex> lock(s.mutex);
    return NoteLocked(s, std::move(call), name);
}

void Ordered()
{
    CallState& s = Calls();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.call || s.call->ordered)
        return;
    s.call->ordered = true;
    SaveLocked(s);
}

std::optional<DeviceCall> Current(std::uint64_t* number)
{
    CallState& s = Calls();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (number)
        *number = s.call ? s.number : 0;
    // A call read back at the start finds its dialer once they are
    // registered.
    if (s.call && !s.call->maker && !s.call->kind.empty())
        s.call->maker = DialerFactory::Find(s.call->kind);
    return s.call;
}

std::uint64_t CurrentNumber()
{
    CallState& s = Calls();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.call ? s.number : 0;
}

std::uint64_t ServiceNumber()
{
    CallState& s = Calls();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.call && s.call->service ? s.number : 0;
}

State CurrentState()
{
    CallState& s = Calls();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.state;
}

bool InDoubt() { return CurrentState() == State::kInDoubt; }

bool Ended(std::uint64_t number)
{
    CallState& s = Calls();
    std::lock_guard<std::mutex> lock(s.mutex);
    return number != 0 && number == s.lastEnded;
}

void Confirmed(std::uint64_t number)
{
    if (number == 0)
        return;
    CallState& s = Calls();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.lastEnded = number;
    if (s.call && s.number == number)
        ForgetLocked(s);
}

void Unconfirmed(std::uint64_t number)
{
    if (number == 0)
        return;
    CallState& s = Calls();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.call || s.number != number)
        return;
    // A dial that never reached its device raised nothing to be in doubt of.
    if (!s.call->ordered) {
        ForgetLocked(s);
        return;
    }
    s.state = State::kInDoubt;
    SaveLocked(s);
}

void ServiceUnconfirmed(std::shared_ptr<const TransferSettings> settings)
{
    const wxString name = TypeName(*settings);
    CallState& s = Calls();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.call || !s.call->service) {
        DeviceCall call;
        call.settings = std::move(settings);
        call.dialled = call.ordered = call.service = true;
        NoteLocked(s, std::move(call), name);
    }
    s.state = State::kInDoubt;
    SaveLocked(s);
}

std::string DialUpSetAside()
{
    CallState& s = Calls();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.dialUp ? s.dialUp->holder : std::string();
}

void DialUpEnded()
{
    CallState& s = Calls();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.dialUp)
        return;
    s.dialUp.reset();
    SaveLocked(s);
}

bool HangingUp()
{
    CallState& s = Calls();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.hangingUp;
}

void AskedForTheNextDial()
{
    CallState& s = Calls();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.askedForTheNextDial = s.state == State::kInDoubt;
}

bool TakeAskedForTheNextDial()
{
    CallState& s = Calls();
    std::lock_guard<std::mutex> lock(s.mutex);
    const bool asked = s.askedForTheNextDial;
    s.askedForTheNextDial = false;
    return asked;
}

wxString Describe()
{
    CallState& s = Calls();
    std::lock_guard<std::mutex> lock(s.mutex);
    return DescribeLocked(s);
}

wxString KeepNoteIn(const std::string& file)
{
    const std::optional<std::string> text = fileutil::ReadFile(file);
    wxString name, dialUpName;
    std::optional<DeviceCall> dialUp;
    std::optional<DeviceCall> call = text ? ReadNote(*text, name, dialUp, dialUpName) : std::nullopt;
    if (!call && dialUp) {
        call = std::exchange(dialUp, std::nullopt);
        name = dialUpName;
    }
    wxString said;
    {
        CallState& s = Calls();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.file = file;
        if (!call) {
            if (!s.call)
                SaveLocked(s); // a note of nothing to hang up goes
            return wxString();
        }
        NoteLocked(s, std::move(*call), name);
        s.dialUp = std::move(dialUp);
        s.dialUpName = dialUpName;
        s.state = State::kInDoubt;
        SaveLocked(s);
        said = "A call through " + DescribeLocked(s) +
            " may still be up: the program ended before its hang-up was confirmed. A hang-up, Force Disconnect "
            "or the next dial ends it first.";
    }
    AppendToAppLog(said, "Link");
    return said;
}

std::string NoteFile(const std::string& dataDir) { return dataDir + "/call.note"; }

void Reset()
{
    CallState& s = Calls();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.call.reset();
    s.dialUp.reset();
    s.state = State::kNone;
    s.askedForTheNextDial = false;
    s.file.clear();
}

HangUpTurn::HangUpTurn()
{
    CallState& s = Calls();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (!s.hangingUp) {
        s.hangingUp = true;
        return;
    }
    // The one under way has its own bounds, and the end's.
    const std::uint64_t before = s.hangUps;
    while (s.hangUps == before) {
        if (s.changed.wait_until(
                lock, std::min(hangupbound::Deadline(), std::chrono::steady_clock::now() + std::chrono::seconds(1))) ==
                std::cv_status::timeout &&
            hangupbound::Expired())
            break;
    }
    m_joined = s.hangUps != before && s.lastOutcome;
}

HangUpTurn::~HangUpTurn()
{
    if (m_joined)
        return;
    CallState& s = Calls();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.hangingUp = false;
    ++s.hangUps;
    s.lastOutcome = m_outcome;
    s.changed.notify_all();
}

void HangUpTurn::Outcome(bool confirmed, std::uint64_t number)
{
    m_outcome = confirmed;
    if (confirmed)
        Confirmed(number);
    else
        Unconfirmed(number);
}

} // namespace devicecall
