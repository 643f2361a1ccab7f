/*
 * Runs the control port. A listener hands each accepted socket to Session on a thread of its own.
 * Session checks the peer's user, then loops: it reads into a ControlLineBuffer and writes the
 * replies of ProcessControlLine through a shared CClientWriter. SessionActions binds the line
 * words to the held link, the registry and a per-session log-stream thread that writes through the
 * same writer. Start replaces any running listener; Stop cancels a running dial before stopping
 * the listener, so sessions blocked in it can end. One atomic holds the idle bound for every
 * session.
 */
#include "app/core/controlserver.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <pwd.h>
#include <string>
#include <unistd.h>

#include "app/core/clientwriter.h"
#include "app/core/controlline.h"
#include "app/core/heldlink.h"
#include "app/core/logtosocketthread.h"
#include "net/listener.h"
#include "net/sockets.h"
#include "platform/socketowner.h"
#include "settings/registry.h"
#include "transfer/ipglue.h"

namespace {

constexpr CListener::Texts kTexts{"CTRL", "control", "error\r\n"};

// Read anew before each receive, so a change applies to waits that start after it.
std::atomic<int> g_idleTimeoutMs{CControlServer::kIdleSeconds * 1000};

// The words of one client's lines.
class SessionActions : public ControlActions {
public:
    SessionActions(CHeldLinkControl& link, const std::function<void()>& showSettings,
                   std::shared_ptr<CClientWriter> writer, const std::string& logPath)
        : m_link(link), m_showSettings(showSettings), m_writer(std::move(writer)), m_logPath(logPath)
    {}

    void ShowSettings() override
    {
        if (m_showSettings)
            m_showSettings();
    }
    void SetLoginOverride(const std::string& user, const std::string& password) override
    {
        GetRegistry().SetLoginOverride(wxString::FromUTF8(user), wxString::FromUTF8(password));
    }
    void ClearLoginOverride() override { GetRegistry().ClearLoginOverride(); }
    void StartLogger() override
    {
        if (!m_logger) // a running stream stays
            m_logger = std::make_unique<CLogToSocketThread>(m_writer, m_logPath);
    }
    void StopLogger() override { m_logger.reset(); }
    bool Streams() const { return m_logger != nullptr; }
    bool DialUp(std::string& reply) override { return m_link.DialUp(reply); }
    bool IsDialing() override { return m_link.IsDialing(); }
    bool HangUp(std::string& reply) override { return m_link.HangUp(reply); }
    bool IsNetworkUp() override
    {
        // Only the status's truth value is used; its text is dropped.
        std::string ignored;
        return m_link.NetworkStatus(ignored);
    }
    int TransferTimeout() override { return GetRegistry().GetTransferTimeout(); }
    int ConnectionType() override
    {
        CRegistry& reg = GetRegistry();
        return reg.CopyOf(reg.m_DUNInfo.type);
    }

private:
    CHeldLinkControl& m_link;
    // A reference to the server's own member, not a copy.
    const std::function<void()>& m_showSettings;
    // Shared with the log-stream thread, so replies and log chunks go through one lock.
    std::shared_ptr<CClientWriter> m_writer;
    std::string m_logPath;
    std::unique_ptr<CLogToSocketThread> m_logger;
};

// The name of a user of this computer, or "uid N" when it has none.
wxString UserName(uid_t uid)
{
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r fills this buffer with the entry's strings; when it fails or finds no entry, only
    // the uid is named.
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return wxString::Format("%s (uid %u)", wxString::FromUTF8(found->pw_name), static_cast<unsigned>(uid));
    return wxString::Format("uid %u", static_cast<unsigned>(uid));
}

// Why the port could not be taken, and what that means for the user.
wxString PortRefusal(int port, int error)
{
    // Only a port already in use gets its holder named; any other error is reported with the
    // system's text for it.
    if (error != EADDRINUSE)
        return wxString::Format("The control port %d could not be opened: %s. Programs on this computer cannot "
                                "reach this one through it.",
                                port, wxString::FromUTF8(std::strerror(error)));
    const std::optional<uid_t> owner = socketowner::LoopbackPortUid(port);
    wxString holder = "another program (the system does not tell whose)";
    // An owner equal to this process's effective uid is the same user; with no owner known, the
    // generic holder stays.
    if (owner && *owner == ::geteuid())
        holder = "another program of this user, " + UserName(*owner);
    else if (owner)
        holder = "a program of another user, " + UserName(*owner);
    return wxString::Format("The control port %d could not be opened: it is in use by %s. Programs on this "
                            "computer cannot reach this one through it, and what they send to port %d (a login "
                            "too) goes to that program. End it and start this one again.",
                            port, holder, port);
}

} // namespace

CControlServer::CControlServer(CHeldLinkControl& heldLink, std::function<void()> showSettings, std::string logPath)
    : m_heldLink(heldLink), m_showSettings(std::move(showSettings)), m_logPath(std::move(logPath))
{}

CControlServer::~CControlServer() { Stop(); }

bool CControlServer::Start(int port)
{
    // Stopping first means a second Start replaces the running listener instead of leaving it
    // open.
    Stop();
    m_listener = std::make_unique<CListener>(
        kTexts, [](const std::string&) {}, [] { return std::string(); },
        [this](int sock, const std::atomic<bool>& stop) { Session(sock, stop); });
    // On failure the listener is dropped, so m_listener is set only while the port is held.
    if (!m_listener->Start(port, true)) {
        AppendToAppLog(PortRefusal(port, m_listener->StartError()), "Control");
        m_listener.reset();
        return false;
    }
    return true;
}

void CControlServer::Stop()
{
    if (m_listener) {
        // A dial in a session ends early, so that the session can.
        m_heldLink.CancelDial();
        m_listener->Stop();
        m_listener.reset();
    }
}

// Held to at least 1 ms: zero or a negative value becomes 1.
void CControlServer::SetIdleTimeoutMs(int ms) { g_idleTimeoutMs.store(std::max(ms, 1)); }

bool CControlServer::ServesOwner(int sock, CClientWriter& writer)
{
    const std::optional<uid_t> owner = socketowner::PeerUid(sock);
    // A peer whose owner is unknown is refused like one of another user.
    if (owner && *owner == ::geteuid())
        return true;
    const std::string reply = kTexts.busyReply;
    // The write's result is ignored; the connection is refused either way.
    writer.Write(reply.data(), reply.size());
    const wxString who = owner ? wxString::Format("user %u", static_cast<unsigned>(*owner)) : wxString("an unknown user");
    AppendToAppLog(wxString::Format("Refused a connection from %s (%s): the port serves only the user running the "
                                    "program",
                                    who, wxString::FromUTF8(PeerAddress(sock))),
                   "Control");
    return false;
}

void CControlServer::Session(int sock, const std::atomic<bool>& stop)
{
    auto writer = std::make_shared<CClientWriter>(sock);
    if (!ServesOwner(sock, *writer)) {
        // What the client sent stays unread: closing at once would reset
        // the connection, and the reply with it.
        CloseSocketGracefully(sock, CSocketWait{&stop, -1});
        return;
    }
    {
        SessionActions actions(m_heldLink, m_showSettings, writer, m_logPath);
        ControlLineBuffer buffer;
        for (;;) {
            // One byte larger than the buffer; size goes in as the buffer's free room and is then
            // read as the count received.
            char chunk[ControlLineBuffer::kTextSize + 1];
            int size = static_cast<int>(buffer.Free());
            // A session that streams the log may stay silent for as long as
            // it likes; any other has the idle bound.
            const CSocketWait wait{&stop, actions.Streams() ? -1 : g_idleTimeoutMs.load()};
            // Any nonzero result ends the session.
            if (recvTCP(sock, chunk, &size, wait) != 0)
                break;
            std::string line;
            const auto result = buffer.Add(chunk, static_cast<size_t>(size), line);
            std::string reply;
            // A pending read sends nothing back; an overflow gets the same reply as a line with no
            // word in it.
            if (result == ControlLineBuffer::kLine)
                reply = ProcessControlLine(line, actions);
            else if (result == ControlLineBuffer::kOverflow)
                reply = "invalid\r\n";
            // A reply that cannot be written ends the session.
            if (!reply.empty() && !writer->Write(reply.data(), reply.size()))
                break;
        }
    } // the log stream ends here, before the connection goes
    ::close(sock);
}
