#include "transfer/devicecall.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>
#include <wx/arrstr.h>

#include "base/fileutil.h"
#include "platform/appcontext.h"
#include "settings/init.h"
#include "settings/registry.h"
#include "transfer/dialerfactory.h"
#include "transfer/hangupbound.h"
#include "transfer/ipglue.h"

namespace {

// A call that may be up, with what it was dialled with.
struct Noted {
    DeviceCall call;
    wxString name; // the connection type's name, for the log
    std::uint64_t number = 0;
    devicecall::State state = devicecall::State::kDialled; // never kNone
};

// The process's noted calls and their hang-ups.
struct CallState {
    std::mutex mutex;
    std::condition_variable changed;
    // Every call that may be up, oldest first: the last is the one noted at
    // the last dial. A call stays until its own end is confirmed (or, for
    // a device, its device confirmed the end of a call).
    std::vector<Noted> calls;
    std::uint64_t lastNumber = 0; // the last number given
    std::uint64_t lastEnded = 0;  // the last call whose end was confirmed
    bool hangingUp = false;
    std::uint64_t turnCall = 0; // the call the hang-up under way ends (0: none noted)
    std::uint64_t hangUps = 0;  // hang-ups ended so far
    bool lastOutcome = false;
    std::string file; // where the note is kept; empty: nowhere
    bool askedForTheNextDial = false;
};

// The most calls a note is read back with: more than any run leaves.
constexpr int kMaxNotedCalls = 64;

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

// The device's address and port as the call was dialled: the settings'
// override over the table's.
std::pair<wxString, int> AddressOf(const DeviceCall& c)
{
    if (c.settings && c.settings->connection.ipdialoverride)
        return {c.settings->connection.ipdialaddr, c.settings->connection.ipdialport};
    return {c.address, c.port};
}

// Both calls went through the one device.
bool SameDevice(const DeviceCall& a, const DeviceCall& b)
{
    return !a.service && !b.service && a.kind == b.kind && AddressOf(a) == AddressOf(b);
}

wxString DescribeLocked(const Noted& n)
{
    const DeviceCall& c = n.call;
    if (c.service)
        return wxString::Format("the dial-up \"%s\"", c.settings ? c.settings->connection.connection : wxString());
    const auto [address, port] = AddressOf(c);
    return wxString::Format("the device \"%s\" (%s) at %s:%d", n.name, c.kind, address, port);
}

Noted* FindLocked(CallState& s, std::uint64_t number)
{
    if (number == 0)
        return nullptr;
    for (Noted& n : s.calls)
        if (n.number == number)
            return &n;
    return nullptr;
}

// A call read back at the start finds its dialer once they are registered.
DeviceCall WithMaker(Noted& n)
{
    if (!n.call.maker && !n.call.kind.empty())
        n.call.maker = DialerFactory::Find(n.call.kind);
    return n.call;
}

void WriteCall(std::ostringstream& out, const std::string& prefix, const Noted& n)
{
    const DeviceCall& c = n.call;
    const TransferSettings& settings = *c.settings;
    const auto [address, port] = AddressOf(c);
    out << prefix << "state=" << (n.state == devicecall::State::kInDoubt ? "in doubt" : "dialled") << "\n";
    out << prefix << "ordered=" << (c.ordered ? 1 : 0) << "\n";
    out << prefix << "service=" << (c.service ? 1 : 0) << "\n";
    out << prefix << "type=" << settings.connection.type << "\n";
    out << prefix << "name=" << Escape(ToUtf8(n.name)) << "\n";
    out << prefix << "connection=" << Escape(ToUtf8(settings.connection.connection)) << "\n";
    if (c.service) {
        out << prefix << "holder=" << Escape(c.holder) << "\n";
        return;
    }
    out << prefix << "kind=" << Escape(c.kind) << "\n";
    out << prefix << "address=" << Escape(ToUtf8(address)) << "\n";
    out << prefix << "port=" << port << "\n";
    out << prefix << "connecttimeout=" << c.connectTimeout << "\n";
    if (!HoldsSecret(c.hangupChat, settings))
        out << prefix << "hangupchat=" << Escape(ToUtf8(c.hangupChat)) << "\n";
}

// Writes the note as it stands, or removes the file where no call is noted.
// Nothing secret goes in: for each call the device's address as it was
// dialled, its kind, the connection type and its hang-up chat unless that
// holds a secret. The call of the last dial is written as a note of one
// call always was; each earlier one under "earlier<n>." before it.
void SaveLocked(const CallState& s)
{
    // Nothing is made in a data folder that is away (the mount point of a
    // pulled disk): the note stays in memory, and the next change writes it.
    if (s.file.empty() || !AwayWithDataFolder(s.file).empty())
        return;
    if (s.calls.empty()) {
        std::remove(s.file.c_str());
        return;
    }
    std::ostringstream out;
    for (size_t i = 0; i + 1 < s.calls.size(); ++i)
        WriteCall(out, "earlier" + std::to_string(i + 1) + ".", s.calls[i]);
    WriteCall(out, "", s.calls.back());
    fileutil::WriteFileAtomic(s.file, out.str(), 0600);
}

using NoteValues = std::map<std::string, std::string>;

// The call written under `prefix`; none when its dial order never went out.
std::optional<Noted> ReadCall(NoteValues& values, const std::string& prefix)
{
    const auto at = [&](const char* key) -> std::string& { return values[prefix + key]; };
    if (at("ordered") != "1" || (at("state") != "dialled" && at("state") != "in doubt"))
        return std::nullopt;
    // The secrets and everything else the hang-up reads come from the
    // settings now; the type, the address and the dial-up are the call's.
    TransferSettings settings = ReadTransferSettings(GetRegistry());
    settings.connection.type = std::atoi(at("type").c_str());
    settings.connection.connection = FromUtf8(at("connection"));
    settings.connection.ipdialoverride = false;
    Noted n;
    DeviceCall& call = n.call;
    call.dialled = true;
    call.ordered = true;
    call.service = at("service") == "1";
    n.name = FromUtf8(at("name"));
    call.holder = at("holder");
    if (!call.service) {
        call.kind = at("kind");
        call.address = FromUtf8(at("address"));
        call.port = std::atoi(at("port").c_str());
        call.connectTimeout = std::max(1, std::atoi(at("connecttimeout").c_str()));
        if (values.count(prefix + "hangupchat") != 0) {
            call.hangupChat = FromUtf8(at("hangupchat"));
        } else {
            CInit init;
            if (const auto now = devicecall::Read(init, std::make_shared<const TransferSettings>(settings)))
                call.hangupChat = now->hangupChat;
        }
        if (call.kind.empty())
            return std::nullopt;
    }
    call.settings = std::make_shared<const TransferSettings>(std::move(settings));
    return n;
}

// The calls an earlier run left in `text`, oldest first: those whose dial
// order went out. A note of an earlier build holds one call, and a dial-up
// set aside under it ("dialup.").
std::vector<Noted> ReadNote(const std::string& text)
{
    NoteValues values;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            values[line.substr(0, eq)] = Unescape(line.substr(eq + 1));
    }
    std::vector<Noted> calls;
    if (!values["dialup.holder"].empty()) {
        TransferSettings settings = ReadTransferSettings(GetRegistry());
        settings.connection.type = std::atoi(values["dialup.type"].c_str());
        settings.connection.connection = FromUtf8(values["dialup.connection"]);
        settings.connection.ipdialoverride = false;
        Noted n;
        n.call.dialled = n.call.ordered = n.call.service = true;
        n.call.holder = values["dialup.holder"];
        n.call.settings = std::make_shared<const TransferSettings>(std::move(settings));
        n.name = FromUtf8(values["dialup.name"]);
        calls.push_back(std::move(n));
    }
    for (int i = 1; i < kMaxNotedCalls && values.count("earlier" + std::to_string(i) + ".state") != 0; ++i)
        if (std::optional<Noted> n = ReadCall(values, "earlier" + std::to_string(i) + "."))
            calls.push_back(std::move(*n));
    if (std::optional<Noted> n = ReadCall(values, ""))
        calls.push_back(std::move(*n));
    return calls;
}

wxString TypeName(const TransferSettings& settings)
{
    return CInit().GetConnectionTypeName(settings.connection.type);
}

std::uint64_t NoteLocked(CallState& s, DeviceCall call, wxString name,
                         devicecall::State state = devicecall::State::kDialled)
{
    // Every call that may be up stays beside the new one: only a dial-up
    // noted again replaces the dial-up's note (there is one), and a device
    // dial that never reached its device raised nothing to keep.
    std::erase_if(s.calls, [&](const Noted& n) { return call.service ? n.call.service : !n.call.ordered; });
    Noted n;
    n.call = std::move(call);
    n.name = std::move(name);
    n.number = ++s.lastNumber;
    n.state = state;
    s.calls.push_back(std::move(n));
    s.askedForTheNextDial = false;
    SaveLocked(s);
    return s.lastNumber;
}

bool AnyInDoubtLocked(const CallState& s)
{
    return std::any_of(s.calls.begin(), s.calls.end(),
                       [](const Noted& n) { return n.state == devicecall::State::kInDoubt; });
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
    // The device call of the last dial.
    for (auto it = s.calls.rbegin(); it != s.calls.rend(); ++it) {
        if (it->call.service)
            continue;
        if (it->call.ordered)
            return;
        it->call.ordered = true;
        SaveLocked(s);
        return;
    }
}

std::optional<DeviceCall> Current(std::uint64_t* number)
{
    CallState& s = Calls();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (number)
        *number = s.calls.empty() ? 0 : s.calls.back().number;
    if (s.calls.empty())
        return std::nullopt;
    return WithMaker(s.calls.back());
}

std::optional<DeviceCall> Find(std::uint64_t number)
{
    CallState& s = Calls();
    std::lock_guard<std::mutex> lock(s.mutex);
    Noted* n = FindLocked(s, number);
    if (!n)
        return std::nullopt;
    return WithMaker(*n);
}

std::vector<std::uint64_t> DeviceCalls()
{
    CallState& s = Calls();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::vector<std::uint64_t> numbers;
    for (auto it = s.calls.rbegin(); it != s.calls.rend(); ++it)
        if (!it->call.service)
            numbers.push_back(it->number);
    return numbers;
}

std::vector<std::uint64_t> CallsInDoubt()
{
    CallState& s = Calls();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::vector<std::uint64_t> numbers;
    for (auto it = s.calls.rbegin(); it != s.calls.rend(); ++it)
        if (it->state == State::kInDoubt)
            numbers.push_back(it->number);
    return numbers;
}

std::uint64_t ServiceNumber()
{
    CallState& s = Calls();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (const Noted& n : s.calls)
        if (n.call.service)
            return n.number;
    return 0;
}

State CurrentState()
{
    CallState& s = Calls();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (AnyInDoubtLocked(s))
        return State::kInDoubt;
    return s.calls.empty() ? State::kNone : State::kDialled;
}

bool InDoubt() { return CurrentState() == State::kInDoubt; }

bool InDoubt(std::uint64_t number)
{
    CallState& s = Calls();
    std::lock_guard<std::mutex> lock(s.mutex);
    const Noted* n = FindLocked(s, number);
    return n && n->state == State::kInDoubt;
}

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
    const Noted* n = FindLocked(s, number);
    if (!n)
        return;
    // A device that confirmed the end of a call has none up: an earlier
    // call through it is down too.
    const DeviceCall ended = n->call;
    std::erase_if(s.calls, [&](const Noted& c) { return c.number == number || SameDevice(c.call, ended); });
    if (!AnyInDoubtLocked(s))
        s.askedForTheNextDial = false;
    SaveLocked(s);
}

void Unconfirmed(std::uint64_t number)
{
    if (number == 0)
        return;
    CallState& s = Calls();
    std::lock_guard<std::mutex> lock(s.mutex);
    Noted* n = FindLocked(s, number);
    if (!n)
        return;
    // A dial that never reached its device raised nothing to be in doubt of.
    if (!n->call.ordered)
        std::erase_if(s.calls, [&](const Noted& c) { return c.number == number; });
    else
        n->state = State::kInDoubt;
    SaveLocked(s);
}

void ServiceUnconfirmed(std::shared_ptr<const TransferSettings> settings)
{
    const wxString name = TypeName(*settings);
    CallState& s = Calls();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (Noted& n : s.calls) {
        if (n.call.service) {
            n.state = State::kInDoubt;
            SaveLocked(s);
            return;
        }
    }
    DeviceCall call;
    call.settings = std::move(settings);
    call.dialled = call.ordered = call.service = true;
    NoteLocked(s, std::move(call), name, State::kInDoubt);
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
    s.askedForTheNextDial = AnyInDoubtLocked(s);
}

bool TakeAskedForTheNextDial()
{
    CallState& s = Calls();
    std::lock_guard<std::mutex> lock(s.mutex);
    const bool asked = s.askedForTheNextDial;
    s.askedForTheNextDial = false;
    return asked;
}

wxString Describe(std::uint64_t number)
{
    CallState& s = Calls();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (number == 0 && !s.calls.empty())
        return DescribeLocked(s.calls.back());
    const Noted* n = FindLocked(s, number);
    return n ? DescribeLocked(*n) : wxString();
}

wxString KeepNoteIn(const std::string& file)
{
    const std::optional<std::string> text = fileutil::ReadFile(file);
    std::vector<Noted> calls = text ? ReadNote(*text) : std::vector<Noted>();
    wxString said;
    {
        CallState& s = Calls();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.file = file;
        if (calls.empty()) {
            if (s.calls.empty())
                SaveLocked(s); // a note of nothing to hang up goes
            return wxString();
        }
        for (Noted& n : calls) {
            n.number = ++s.lastNumber;
            n.state = State::kInDoubt;
            if (!said.empty())
                said += "\n";
            said += "A call through " + DescribeLocked(n) +
                " may still be up: the program ended before its hang-up was confirmed. A hang-up, Force "
                "Disconnect or the next dial ends it first.";
            s.calls.push_back(std::move(n));
        }
        s.askedForTheNextDial = false;
        SaveLocked(s);
    }
    wxArrayString lines = wxSplit(said, '\n', '\0');
    for (const wxString& line : lines)
        AppendToAppLog(line, "Link");
    return said;
}

std::string NoteFile(const std::string& dataDir) { return dataDir + "/call.note"; }

void Reset()
{
    CallState& s = Calls();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.calls.clear();
    s.askedForTheNextDial = false;
    s.file.clear();
}

HangUpTurn::HangUpTurn(std::uint64_t number)
{
    CallState& s = Calls();
    std::unique_lock<std::mutex> lock(s.mutex);
    // The one under way has its own bounds, and the end's.
    const auto waitABit = [&] {
        return s.changed.wait_until(
                   lock,
                   std::min(hangupbound::Deadline(), std::chrono::steady_clock::now() + std::chrono::seconds(1))) ==
            std::cv_status::timeout &&
            hangupbound::Expired();
    };
    // A hang-up of another call under way is waited for, and then this one
    // takes its turn: its outcome says nothing of this call.
    while (s.hangingUp && number != 0 && s.turnCall != 0 && s.turnCall != number) {
        if (waitABit()) {
            m_joined = false; // the end's bound has passed: nothing is sent
            return;
        }
    }
    if (!s.hangingUp) {
        s.hangingUp = true;
        s.turnCall = number;
        return;
    }
    // One of the same call: this one answers by its outcome.
    const std::uint64_t before = s.hangUps;
    while (s.hangUps == before) {
        if (waitABit())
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
    s.turnCall = 0;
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
