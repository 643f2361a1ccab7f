#include "mailservice/localserver.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/compat.h"
#include "base/fileutil.h"
#include "mailservice/mailfile.h"

namespace {
constexpr const char* kVersion = "4.09";
constexpr int kBacklog = 25;
constexpr int kPollMs = 500;
} // namespace

std::string Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(out.data(), out.size() + 1, format, args);
    va_end(args);
    return out;
}

CLocalServer::CLocalServer(const Texts& texts, const wxString& iniPath) : m_iniPath(iniPath.Clone()), m_texts(texts)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        m_wakeRead = fds[0];
        m_wakeWrite = fds[1];
    }
}

CLocalServer::~CLocalServer()
{
    Stop();
    if (m_wakeRead >= 0)
        ::close(m_wakeRead);
    if (m_wakeWrite >= 0)
        ::close(m_wakeWrite);
}

void CLocalServer::Start(const std::string& logPath, const std::string& domain, int port)
{
    m_listener = std::thread(&CLocalServer::Listen, this, logPath, domain, port);
    std::unique_lock<std::mutex> lock(m_startMutex);
    m_startCond.wait(lock, [this] { return m_started; });
}

void CLocalServer::Stop()
{
    m_stop.store(true);
    if (m_wakeWrite >= 0) {
        const char c = 0;
        [[maybe_unused]] ssize_t n = ::write(m_wakeWrite, &c, 1);
    }
    if (m_listener.joinable())
        m_listener.join();
    ReapSessions(true);
}

void CLocalServer::Log(const std::shared_ptr<CServiceLog>& log, const std::string& text)
{
    if (log)
        log->Write(text);
}

void CLocalServer::Listen(std::string logPath, std::string domain, int port)
{
    m_running.store(true);
    auto announce = [this] {
        std::lock_guard<std::mutex> lock(m_startMutex);
        m_started = true;
        m_startCond.notify_all();
    };

    std::shared_ptr<CServiceLog> log = CServiceLog::Open(logPath);
    if (!log) {
        m_running.store(false);
        announce();
        return;
    }
    const std::string p = m_texts.prefix;
    Log(log, Format(m_texts.banner, kVersion));
    Log(log, Format("  Servicing domain: %s\n", domain.c_str()));

    const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        Log(log, Format("%s: Error creating listening socket.. Error %d\n", p.c_str(), SocketLastError()));
        SocketCleanup();
        m_running.store(false);
        announce();
        return;
    }
    Log(log, Format("%s: Listening socket [%d] created..\n", p.c_str(), sock));
    std::signal(SIGPIPE, SIG_IGN);

    // Address reuse only lets a restarted service take its port while old
    // connections linger in TIME_WAIT; a second listener on the port is
    // still refused.
    const int one = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        Log(log, Format("%s: Error binding to port (%d).. Error %d\n", p.c_str(), port, SocketLastError()));
        CloseSocket(sock);
        SocketCleanup();
        m_running.store(false);
        announce();
        return;
    }
    Log(log, Format("%s: Port (%d) bound to socket [%d] for service..\n", p.c_str(), port, sock));
    if (::listen(sock, kBacklog) != 0) {
        Log(log, Format("%s: Error listening on socket.. Error %d\n", p.c_str(), SocketLastError()));
        CloseSocket(sock);
        SocketCleanup();
        m_running.store(false);
        announce();
        return;
    }
    Log(log, Format("%s: Now listening on socket [%d] for incoming connections..\n", p.c_str(), sock));
    Log(log, Format("%s: Servicing %s on port %d..\n", p.c_str(), m_texts.service, port));
    announce();

    Serve(sock, log);

    CloseSocket(sock);
    Log(log, Format("%s: Process cleanup in progess, waiting for threads to terminate..\n", p.c_str()));
    Log(log, Format("%s: Server process terminated.\n", p.c_str()));
    m_running.store(false);
}

void CLocalServer::Serve(int listenSock, const std::shared_ptr<CServiceLog>& log)
{
    const std::string p = m_texts.prefix;
    while (!m_stop.load()) {
        ReapSessions(false);
        pollfd fds[2] = {{listenSock, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
        const int r = ::poll(fds, m_wakeRead >= 0 ? 2 : 1, kPollMs);
        if (r <= 0 || m_stop.load())
            continue;
        if (!(fds[0].revents & POLLIN))
            continue;
        const int sock = ::accept4(listenSock, nullptr, nullptr, SOCK_CLOEXEC);
        if (sock < 0) {
            const int err = SocketLastError();
            if (err == ECONNABORTED || err == EINTR || err == EAGAIN || err == EPROTO || err == EPERM)
                continue;
            if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
                // Out of descriptors or memory for now: the sessions that end
                // give them back, so wait a little instead of giving up.
                ::poll(nullptr, 0, 100);
                continue;
            }
            Log(log, Format("%s: Interrupt detected, Closing.. Result (%d)\n", p.c_str(), err));
            break;
        }
        // Replies are written whole; waiting to fill segments only adds
        // the peer's delayed acknowledgement to every exchange.
        const int one = 1;
        ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Spawn(sock, log);
    }
}

void CLocalServer::Spawn(int sock, const std::shared_ptr<CServiceLog>& log)
{
    auto session = std::make_unique<Session>();
    Session* s = session.get();
    Log(log,
        Format("%s: %s-Spawning server thread for socket [%d]..\n", m_texts.prefix,
               fileutil::ToUtf8(LogTimestamp()).c_str(), sock));
    std::lock_guard<std::mutex> lock(m_sessionsMutex);
    try {
        s->thread = std::thread([this, sock, log, s] {
            RunSession(sock, log, m_stop);
            s->done.store(true);
        });
    } catch (const std::system_error&) {
        CloseSocket(sock); // no thread to serve it
        return;
    }
    m_sessions.push_back(std::move(session));
}

void CLocalServer::ReapSessions(bool all)
{
    std::list<std::unique_ptr<Session>> finished;
    {
        std::lock_guard<std::mutex> lock(m_sessionsMutex);
        for (auto it = m_sessions.begin(); it != m_sessions.end();) {
            if (all || (*it)->done.load()) {
                finished.push_back(std::move(*it));
                it = m_sessions.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& s : finished)
        if (s->thread.joinable())
            s->thread.join();
}

namespace {
constexpr int kSendTimeoutMs = 2 * 60 * 1000;
}

void CServiceSession::Log(const std::string& text)
{
    if (m_verbose && m_log)
        m_log->Write(text);
}

void CServiceSession::LogAlways(const std::string& text)
{
    if (m_log)
        m_log->Write(text);
}

CSocketWait CServiceSession::SendWait() const { return CSocketWait{&m_stop, kSendTimeoutMs}; }

bool CServiceSession::Reply(const std::string& text) { return sendTCP(m_sock, text, SendWait()) == 0; }
