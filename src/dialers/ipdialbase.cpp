#include "dialers/ipdialbase.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/fileutil.h"
#include "base/textutil.h"
#include "dialers/dialconstants.h"
#include "settings/init.h"
#include "settings/registry.h"
#include "transfer/devicecall.h"
#include "transfer/hangupbound.h"

namespace {

// The process's one connection to the dial device, held from the dial to
// the hang-up. `fd` holds none when there is none; `connected` turns true
// once the non-blocking connect completed.
struct DeviceSocketState {
    std::mutex mutex; // DeviceSocketMutex
    fileutil::UniqueFd fd;
    bool connected = false;
    int timeoutSec = 90;
    // The last connection was closed by a hang-up the device confirmed:
    // there is no call to end until the next connection is opened.
    bool hungUp = false;
    // The device has sent something on this connection.
    bool answered = false;
    // The device the last connection was opened to (empty: none yet).
    wxString address;
    int port = 0;
};

struct DeviceTryState {
    std::mutex mutex; // DeviceTryCountMutex
    int count = 90;
};

DeviceSocketState& Device()
{
    static DeviceSocketState state;
    return state;
}

DeviceTryState& Tries()
{
    static DeviceTryState state;
    return state;
}

// The most that Dial drops of what the device sent before the login.
constexpr size_t kMaxDiscard = 1024 * 1024;

int CopyTryCount()
{
    std::lock_guard<std::mutex> lock(Tries().mutex);
    return Tries().count;
}

// Caller holds the device mutex.
void CloseLocked(DeviceSocketState& d)
{
    d.fd.Reset();
    d.connected = false;
    d.answered = false;
}

// The device has sent something on the connection it has now.
bool DeviceAnswered()
{
    auto& d = Device();
    std::lock_guard<std::mutex> lock(d.mutex);
    return d.answered;
}

// Why the device's login failed: a device that sent nothing at all on its
// connection has not refused it.
wxString LoginFailure()
{
    return DeviceAnswered() ? "ERROR: Device authentication failed" : "ERROR: The device did not answer";
}

// Waits for the connect to complete. Caller holds the device mutex.
// Returns true when the attempt completed (connected or refused).
bool WaitConnectLocked(DeviceSocketState& d, int milliseconds)
{
    if (!d.fd)
        return true;
    if (d.connected)
        return true;
    pollfd p{d.fd.Get(), POLLOUT, 0};
    int r = ::poll(&p, 1, milliseconds);
    if (r <= 0)
        return false;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(d.fd.Get(), SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
        d.connected = true;
    return true;
}

// A dotted IPv4 address or a host name, resolved to the first IPv4 address.
bool Resolve(const wxString& host, int port, sockaddr_in& addr)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const std::string name = host.ToStdString(wxConvUTF8);
    if (name.empty() || ::getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || !res)
        return false;
    std::memcpy(&addr, res->ai_addr, sizeof addr);
    ::freeaddrinfo(res);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return true;
}

// Starts a non-blocking connection to the device on the shared socket. A
// router serves one controller: a socket being replaced is closed.
void StartDeviceConnect(const wxString& address, int port, int timeoutSec)
{
    auto& d = Device();
    std::lock_guard<std::mutex> lock(d.mutex);
    CloseLocked(d);
    d.hungUp = false;
    d.timeoutSec = timeoutSec;
    d.address = address;
    d.port = port;
    sockaddr_in addr{};
    d.fd.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!d.fd)
        return;
    if (!Resolve(address, port, addr)) {
        CloseLocked(d);
        return;
    }
    int r = ::connect(d.fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (r == 0)
        d.connected = true;
    else if (errno != EINPROGRESS)
        CloseLocked(d);
}

} // namespace

DialerTiming& GetDialerTiming()
{
    static DialerTiming timing;
    return timing;
}

CIPDialBase::CIPDialBase(CIPDialOwner* owner) : m_owner(owner) {}

CIPDialBase::~CIPDialBase() = default;

bool CIPDialBase::Authenticate() { return true; }

void CIPDialBase::Log(const wxString& text) { m_owner->Log(text); }

void CIPDialBase::Sleep(int milliseconds) { m_owner->Sleep(milliseconds); }

// The end of the program gives a device a short while alone: past it every
// wait gives up, a hang-up's too.
bool CIPDialBase::IsCancelled() const { return m_owner->IsCancelled() || hangupbound::Expired(); }

bool CIPDialBase::IsDeviceConnected()
{
    auto& d = Device();
    std::lock_guard<std::mutex> lock(d.mutex);
    return d.fd && d.connected;
}

void CIPDialBase::CloseDevice()
{
    {
        auto& d = Device();
        std::lock_guard<std::mutex> lock(d.mutex);
        CloseLocked(d);
        d.hungUp = false;
    }
    devicecall::Reset();
}

int CIPDialBase::DeviceTryCount() { return CopyTryCount(); }

void CIPDialBase::AdoptDevice(int fd)
{
    auto& d = Device();
    std::lock_guard<std::mutex> lock(d.mutex);
    CloseLocked(d);
    d.hungUp = false;
    d.fd.Reset(fd);
    d.connected = fd >= 0;
}

bool CIPDialBase::WaitConnected(int milliseconds)
{
    auto& d = Device();
    std::lock_guard<std::mutex> lock(d.mutex);
    if (!d.fd)
        return false;
    WaitConnectLocked(d, milliseconds);
    return d.connected;
}

void CIPDialBase::Open(CInit& init, DialChat* dialChat, wxString* host, int* port)
{
    // A type without a device address leaves the address and chat empty:
    // only a host given here has a device to reach.
    const auto settings = m_owner->Settings();
    std::optional<DeviceCall> call = devicecall::Read(init, settings);
    if (!call) {
        call.emplace();
        call->settings = settings;
        call->connectTimeout = devicecall::ConnectTimeout(init, *settings);
    }
    if (dialChat)
        *dialChat = call->dialChat;
    // A dial chat that cannot be run does not reach the device at all.
    OpenCall(*call, host, port, !dialChat || dialChat->refusal.empty());
}

void CIPDialBase::OpenCall(const DeviceCall& call, wxString* host, int* port, bool connect)
{
    {
        std::lock_guard<std::mutex> lock(Tries().mutex);
        Tries().count = call.connectTimeout;
    }
    wxString address = call.address;
    int devicePort = call.port;
    const t_DUNInfo& dun = call.settings->connection;
    if (dun.ipdialoverride) {
        address = dun.ipdialaddr;
        devicePort = dun.ipdialport;
    }
    if (host && !host->empty())
        address = *host;
    if (port && *port != 0)
        devicePort = *port;

    if (connect)
        StartDeviceConnect(address, devicePort, call.connectTimeout);
    if (host)
        *host = address;
    if (port)
        *port = devicePort;
}

bool CIPDialBase::WaitForDevice(const wxString& host, int port)
{
    auto& d = Device();
    std::unique_lock<std::mutex> lock(d.mutex);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        if (WaitConnectLocked(d, 1000))
            break;
        Log(wxString::Format("Attempting to connect to %s:%d try %d/%d", host, port, attempt, 3));
    }
    const bool connected = d.fd && d.connected;
    if (!connected)
        CloseLocked(d);
    return connected;
}

namespace {

// Drops what the device sent and nobody read, up to a bound: a device
// sending faster than this drains cannot hold the caller (and the mutex)
// here.
void DropPending()
{
    auto& d = Device();
    std::lock_guard<std::mutex> lock(d.mutex);
    char junk[4096];
    size_t dropped = 0;
    ssize_t n = 0;
    while (d.fd && dropped < kMaxDiscard && (n = ::recv(d.fd.Get(), junk, sizeof junk, MSG_DONTWAIT)) > 0)
        dropped += static_cast<size_t>(n);
    d.answered = d.answered || dropped > 0;
}

} // namespace

void CIPDialBase::SettleDevice()
{
    Sleep(GetDialerTiming().settleMs);
    DropPending();
}

bool CIPDialBase::Dial(CInit& init, const wxString& host, int port)
{
    DialChat dialChat;
    wxString deviceHost = host;
    int devicePort = port;
    Open(init, &dialChat, &deviceHost, &devicePort);
    Log(wxString::Format("Dialing %s at %s:%d", init.GetConnectionTypeName(m_owner->Settings()->connection.type),
                         deviceHost, devicePort));
    if (!dialChat.refusal.empty())
        m_owner->AbortWithError("ERROR: " + dialChat.refusal);
    if (!WaitForDevice(deviceHost, devicePort))
        m_owner->AbortWithError(wxString::Format("ERROR: Failed Connection to %s:%d", deviceHost, devicePort));
    SettleDevice();
    if (!Authenticate())
        m_owner->AbortWithError(LoginFailure());
    if (!RunScript(dialChat.pairs, CHAT_DIAL))
        m_owner->AbortWithError("ERROR: Dialup failed");
    return true;
}

bool CIPDialBase::IsDeviceThere()
{
    auto& d = Device();
    std::lock_guard<std::mutex> lock(d.mutex);
    if (!d.fd || !d.connected)
        return false;
    pollfd p{d.fd.Get(), POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) < 0)
        return true; // nothing known against it
    return !(p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
}

bool CIPDialBase::WasHungUp()
{
    auto& d = Device();
    std::lock_guard<std::mutex> lock(d.mutex);
    return d.hungUp;
}

bool CIPDialBase::ReachDeviceAgain(const DeviceCall& call)
{
    wxString host;
    int port = 0;
    OpenCall(call, &host, &port);
    Log(wxString::Format("The connection to the device is gone: connecting to %s:%d again to hang up", host, port));
    if (!WaitForDevice(host, port)) {
        Log(wxString::Format("ERROR: Failed Connection to %s:%d", host, port));
        return false;
    }
    SettleDevice();
    if (Authenticate())
        return true;
    Log(LoginFailure());
    {
        // The next hang-up logs in again.
        auto& d = Device();
        std::lock_guard<std::mutex> lock(d.mutex);
        CloseLocked(d);
        d.hungUp = false;
    }
    return false;
}

bool CIPDialBase::OpenedToAnotherDevice(const DeviceCall& call)
{
    wxString address = call.address;
    int port = call.port;
    if (call.settings && call.settings->connection.ipdialoverride) {
        address = call.settings->connection.ipdialaddr;
        port = call.settings->connection.ipdialport;
    }
    auto& d = Device();
    std::lock_guard<std::mutex> lock(d.mutex);
    return !d.address.empty() && (d.address != address || d.port != port);
}

bool CIPDialBase::Hangup(CInit& init)
{
    const auto settings = m_owner->Settings();
    std::optional<DeviceCall> call = devicecall::Read(init, settings);
    if (!call) {
        call.emplace();
        call->settings = settings;
    }
    return Hangup(*call);
}

bool CIPDialBase::Hangup(const DeviceCall& call)
{
    // A connection the device closed (it was away or started again, or
    // ended its session) while the call it raised may still be up is made
    // again, as the dial made it, to end the call: for the held link also
    // one an error of the link closed, or none at all. One this program
    // closed after a hang-up the device confirmed is no connection gone:
    // nothing is up to end, and the device is not reached again. A hang-up
    // with no dial of this process to go by finds the connection or does
    // nothing.
    //
    // Whether that leaves the call in doubt is for the call's owner to say
    // (transfer/devicecall.h): the link reports the outcome.
    //
    // A call through another device than the one the connection was last
    // made to (an earlier call kept while another device was dialled) is
    // ended on a connection to its own device: what the connection says of
    // the other device says nothing of it. A dial that never gave its
    // order raised nothing there to end.
    const bool elsewhere = call.dialled && call.ordered && !call.kind.empty() && OpenedToAnotherDevice(call);
    if (!elsewhere && !IsDeviceConnected() && WasHungUp())
        return true; // the device confirmed the end of the last call; none was raised since
    const bool held = m_owner->KeepsDeviceAfterFailedHangup();
    const bool gone = !IsDeviceThere() && !WasHungUp();
    const bool reach = elsewhere || (held ? gone : call.dialled && gone && IsDeviceConnected());
    if (reach && !ReachDeviceAgain(call))
        return false;
    if (!IsDeviceConnected())
        return false;
    // An answer a dial ended in the middle of a request never read is not
    // the answer to the hang-up's first request.
    DropPending();
    const bool ok = RunScript(call.hangupChat, CHAT_HANGUP);
    if (!ok && held)
        return false;
    bool destroyed = false;
    {
        auto& d = Device();
        std::lock_guard<std::mutex> lock(d.mutex);
        if (d.fd) {
            CloseLocked(d);
            destroyed = true;
            d.hungUp = ok;
        }
    }
    return ok && destroyed;
}

CIPDialBase::Clock::time_point CIPDialBase::ReplyDeadline()
{
    // Open always sets a positive count; the floor keeps every wait bounded.
    return Clock::now() + std::chrono::milliseconds(1200LL * std::max(1, CopyTryCount()));
}

bool CIPDialBase::Read(char* buffer, int& length) { return Read(buffer, length, ReplyDeadline()); }

bool CIPDialBase::Read(char* buffer, int& length, Clock::time_point deadline)
{
    const int capacity = length;
    length = 0;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            Log("Read timeout");
            return false;
        }
        {
            auto& d = Device();
            std::lock_guard<std::mutex> lock(d.mutex);
            if (!d.fd)
                return false;
            pollfd p{d.fd.Get(), POLLIN, 0};
            int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1200)));
            if (r < 0 && errno != EINTR)
                return false;
            if (r > 0) {
                ssize_t n = ::recv(d.fd.Get(), buffer, static_cast<size_t>(capacity), MSG_DONTWAIT);
                if (n == 0)
                    return false; // the device closed the connection
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ETIMEDOUT && errno != EINTR)
                    return false;
                if (n > 0) {
                    length = static_cast<int>(n);
                    d.answered = true;
                }
            }
        }
        if (length > 0)
            return true;
        if (IsCancelled())
            return false;
    }
}

bool CIPDialBase::Write(const char* bytes, int count)
{
    const int tries = CopyTryCount();
    bool writable = false;
    for (int tried = 1;; ++tried) {
        {
            auto& d = Device();
            std::lock_guard<std::mutex> lock(d.mutex);
            if (!d.fd)
                return false;
            pollfd p{d.fd.Get(), POLLOUT, 0};
            writable = ::poll(&p, 1, 1000) > 0 && (p.revents & POLLOUT) && !(p.revents & (POLLERR | POLLHUP));
        }
        if (writable || IsCancelled() || (tries > 0 && tried >= tries))
            break;
    }
    if (!writable || IsCancelled())
        return false;
    {
        auto& d = Device();
        std::lock_guard<std::mutex> lock(d.mutex);
        if (!d.fd)
            return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(d.timeoutSec);
        int sent = 0;
        while (sent < count) {
            ssize_t n =
                ::send(d.fd.Get(), bytes + sent, static_cast<size_t>(count - sent), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<int>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return false;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{d.fd.Get(), POLLOUT, 0};
            ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        }
    }
    Sleep(GetDialerTiming().writePauseMs);
    return true;
}

bool CIPDialBase::ReadReply(wxString& reply) { return ReadReply(reply, ReplyDeadline()); }

bool CIPDialBase::ReadReply(wxString& reply, Clock::time_point deadline, size_t* received)
{
    char buffer[4096] = {};
    int length = 4095;
    if (!Read(buffer, length, deadline))
        return false;
    if (received)
        *received = static_cast<size_t>(length);
    reply = wxString::FromUTF8(buffer, static_cast<size_t>(length));
    if (reply.empty() && length > 0)
        reply = wxString(buffer, wxConvISO8859_1, static_cast<size_t>(length));
    FlattenLine(reply);
    return true;
}

void CIPDialBase::FlattenLine(wxString& text)
{
    const wxString space = " \t\r\n\v\f";
    size_t start = text.find_first_not_of(space);
    if (start == wxString::npos) {
        text.clear();
        return;
    }
    size_t end = text.find_last_not_of(space);
    text = text.substr(start, end - start + 1);
    text.Replace("\r\n", " ");
    text.Replace("\n", " ");
    text.Replace("\r", " ");
}

bool CIPDialBase::SendLine(const wxString& text)
{
    wxString line = text;
    FlattenLine(line);
    std::string bytes = fileutil::ToUtf8(line);
    bytes += "\r\n";
    return Write(bytes.data(), static_cast<int>(bytes.size()));
}

wxString CIPDialBase::Mask(const wxString& text, const std::vector<wxString>& extra) const
{
    std::vector<wxString> secrets = extra;
    const auto settings = m_owner->Settings();
    secrets.push_back(settings->gateway.password);
    secrets.push_back(settings->connection.password);
    secrets.push_back(settings->connection.ipdevpassword);
    secrets.push_back(settings->zib.PSK);
    secrets.push_back(settings->zib.admin);
    // The control port's one-shot login override is no setting: it is read
    // where it stands now.
    secrets.push_back(GetRegistry().GetOverridePassword());
    secrets.push_back(dialconst::kRouterFactoryPassword);
    // Longest first, so that a secret inside a longer one is not half shown.
    std::sort(secrets.begin(), secrets.end(),
              [](const wxString& a, const wxString& b) { return a.length() > b.length(); });
    wxString out = text;
    for (const auto& s : secrets)
        textutil::ReplaceAll(out, s, "Password");
    return out;
}

bool CIPDialBase::RunScript(const wxString& script, ChatMode mode, wxString* reply)
{
    return RunScript(SplitChat(script), mode, reply);
}

bool CIPDialBase::RunScript(const ChatPairs& pairs, ChatMode mode, wxString* reply)
{
    if (mode != CHAT_DIAL)
        return RunPairs(pairs, mode, reply);
    // The dial chat's last send is the dial order (what goes before it
    // readies the device); a chat with no pairs leaves the device itself as
    // the link, up once it took the login.
    if (pairs.empty()) {
        devicecall::Ordered();
        return RunPairs(pairs, mode, reply);
    }
    const ChatPairs before(pairs.begin(), pairs.end() - 1);
    if (!RunPairs(before, mode, nullptr))
        return false;
    devicecall::Ordered();
    return RunPairs({pairs.back()}, mode, reply);
}

bool CIPDialBase::RunPairs(const std::vector<std::pair<wxString, wxString>>& pairs, ChatMode mode, wxString* reply,
                           const std::vector<wxString>& secrets)
{
    static const wxString kUciNoise = "/sbin/uci: Entry not found";
    wxString collected;
    for (const auto& [send, expect] : pairs) {
        const wxString logged = mode == CHAT_LOGIN ? wxString("Password") : Mask(send, secrets);
        Log(wxString::Format("Sending \"%s\" Expecting \"%s\"", logged, Mask(expect, secrets)));
        if (!SendLine(send))
            return false;
        collected.clear();
        // The whole answer to this pair has one deadline; every read counts,
        // blank ones too, so a device that sends nothing useful ends here.
        const Clock::time_point deadline = ReplyDeadline();
        for (int reads = 1;; ++reads) {
            if (reads > 1 && IsCancelled())
                return false;
            wxString piece;
            if (!ReadReply(piece, deadline))
                return false;
            if (!piece.Contains(kUciNoise))
                Log(wxString::Format("Got \"%s\"", Mask(piece, secrets)));
            collected += piece;
            if (reads == 1 && IsCancelled())
                return false;
            // Both texts are looked for in all that came for this pair, so an
            // answer split over two reads still matches.
            if (expect.empty() || collected.Contains(expect))
                break;
            if (collected.Contains("ERROR"))
                return false;
            if (collected.length() > kMaxChatPairText || reads >= kMaxChatPieces) {
                Log("Device reply too long");
                return false;
            }
        }
    }
    if (reply)
        *reply = collected;
    return true;
}
