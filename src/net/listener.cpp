#include "net/listener.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/compat.h"
#include "base/textutil.h"

using textutil::Format;

namespace {

// Connections the system completes before the accepting thread takes
// them: as many as the system allows, far beyond the session cap. A burst
// that overflows the queue is not turned away cleanly: the system drops
// handshakes the client already believes complete, and a client that waits
// for the server to speak first then hears nothing, not even the busy
// reply, until its own time-out.
constexpr int kBacklog = SOMAXCONN;
constexpr int kPollMs = 500;

// Binds `sock` to `port` as a listener takes it; 0, or the error number.
int BindPort(int sock, int port, bool loopbackOnly)
{
    // Address reuse only lets a restarted service take its port while old
    // connections linger in TIME_WAIT; a second listener on the port is
    // still refused.
    const int one = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return ::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? 0 : SocketLastError();
}

} // namespace

bool CListener::CanListen(int port)
{
    const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return false;
    const bool free = BindPort(sock, port, false) == 0 && ::listen(sock, 1) == 0;
    CloseSocket(sock);
    return free;
}

CListener::CListener(const Texts& texts, LogFn log, StampFn stamp, SessionFn session)
    : m_texts(texts), m_log(std::move(log)), m_stamp(std::move(stamp)), m_session(std::move(session))
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        m_wakeRead = fds[0];
        m_wakeWrite = fds[1];
    }
}

CListener::~CListener()
{
    Stop();
    if (m_wakeRead >= 0)
        ::close(m_wakeRead);
    if (m_wakeWrite >= 0)
        ::close(m_wakeWrite);
}

void CListener::Log(const std::string& text)
{
    if (m_log)
        m_log(text);
}

bool CListener::Start(int port, bool loopbackOnly)
{
    const char* p = m_texts.prefix;
    m_startError = 0;
    const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        m_startError = SocketLastError();
        Log(Format("%s: Error creating listening socket.. Error %d\n", p, m_startError));
        SocketCleanup();
        return false;
    }
    Log(Format("%s: Listening socket [%d] created..\n", p, sock));
    // Sends use MSG_NOSIGNAL: a peer that went away never raises SIGPIPE,
    // so the process's signal handling is left alone.

    if ((m_startError = BindPort(sock, port, loopbackOnly)) != 0) {
        Log(Format("%s: Error binding to port (%d).. Error %d\n", p, port, m_startError));
        CloseSocket(sock);
        SocketCleanup();
        return false;
    }
    Log(Format("%s: Port (%d) bound to socket [%d] for service..\n", p, port, sock));
    if (::listen(sock, kBacklog) != 0) {
        m_startError = SocketLastError();
        Log(Format("%s: Error listening on socket.. Error %d\n", p, m_startError));
        CloseSocket(sock);
        SocketCleanup();
        return false;
    }
    Log(Format("%s: Now listening on socket [%d] for incoming connections..\n", p, sock));
    Log(Format("%s: Servicing %s on port %d..\n", p, m_texts.service, port));

    m_stop.store(false);
    m_running.store(true);
    try {
        m_acceptThread = std::thread(&CListener::AcceptLoop, this, sock, port);
    } catch (const std::exception&) {
        m_startError = EAGAIN; // no thread to accept on
        CloseSocket(sock);
        m_running.store(false);
        return false;
    }
    return true;
}

void CListener::Stop()
{
    m_stop.store(true);
    if (m_wakeWrite >= 0) {
        const char c = 0;
        [[maybe_unused]] ssize_t n = ::write(m_wakeWrite, &c, 1);
    }
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    std::vector<std::thread> pool;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        pool.swap(m_pool);
        m_work.notify_all();
    }
    for (std::thread& t : pool)
        t.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Queued& queued : m_queue)
        CloseSocket(queued.sock);
    m_queue.clear();
    m_perAddress.clear();
    m_inUse = 0;
    m_idle = 0;
}

void CListener::AcceptLoop(int listenSock, int port)
{
    const char* p = m_texts.prefix;
    try {
        while (!m_stop.load()) {
            pollfd fds[2] = {{listenSock, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
            const int r = ::poll(fds, m_wakeRead >= 0 ? 2 : 1, kPollMs);
            if (r <= 0 || m_stop.load() || !(fds[0].revents & POLLIN))
                continue;
            const int sock = ::accept4(listenSock, nullptr, nullptr, SOCK_CLOEXEC);
            if (sock < 0) {
                const int err = SocketLastError();
                if (err == ECONNABORTED || err == EINTR || err == EAGAIN || err == EPROTO || err == EPERM)
                    continue;
                if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
                    // Out of descriptors or memory for now: the sessions that
                    // end give them back, so wait a little instead of giving up.
                    ::poll(nullptr, 0, 100);
                    continue;
                }
                Log(Format("%s: Interrupt detected, Closing.. Result (%d)\n", p, err));
                break;
            }
            // Replies are written whole; waiting to fill segments only adds
            // the peer's delayed acknowledgement to every exchange.
            const int one = 1;
            ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            Accepted(sock);
        }
    } catch (const std::exception& e) {
        Log(std::string(p) + ": Listener ended by an error: " + e.what() + "\n");
    } catch (...) {
        Log(std::string(p) + ": Listener ended by an unknown error\n");
    }
    CloseSocket(listenSock);
    Log(Format("%s: Process cleanup in progess, waiting for threads to terminate..\n", p));
    Log(Format("%s: Server process terminated.\n", p));
    (void)port;
    m_running.store(false);
}

uint32_t CListener::CountedAddress(int sock)
{
    sockaddr_in peer{}, local{};
    socklen_t peerSize = sizeof peer, localSize = sizeof local;
    if (::getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0 ||
        ::getsockname(sock, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 || peer.sin_family != AF_INET ||
        local.sin_family != AF_INET || peer.sin_addr.s_addr == local.sin_addr.s_addr)
        return 0;
    // 0.0.0.0 is never a peer's address.
    return ntohl(peer.sin_addr.s_addr);
}

void CListener::Accepted(int sock)
{
    const uint32_t address = CountedAddress(sock);
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto held = m_perAddress.find(address);
    const bool addressFull = held != m_perAddress.end() && held->second >= kMaxSessionsPerAddress;
    if (m_inUse >= kMaxSessions || addressFull) {
        lock.unlock();
        if (addressFull)
            Log(Format("%s: Too many connections from %u.%u.%u.%u, refusing socket [%d]..\n", m_texts.prefix,
                       address >> 24, (address >> 16) & 0xff, (address >> 8) & 0xff, address & 0xff, sock));
        else
            Log(Format("%s: Too many connections, refusing socket [%d]..\n", m_texts.prefix, sock));
        // The socket is fresh, so the short reply fits its send buffer: the
        // accepting thread never waits on this client.
        const std::string reply = m_texts.busyReply;
        [[maybe_unused]] ssize_t n = ::send(sock, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        CloseSocket(sock);
        return;
    }
    Log(Format("%s: %s-Spawning server thread for socket [%d]..\n", m_texts.prefix, m_stamp ? m_stamp().c_str() : "",
               sock));
    ++m_inUse;
    if (address != 0)
        ++m_perAddress[address];
    m_queue.push_back({sock, address});
    // Every queued socket needs a worker of its own: an idle worker takes
    // one, but a worker just woken or just started still counts as idle
    // until it has taken its socket. So a worker starts whenever the queue
    // holds more sockets than there are idle workers; below the cap the
    // pool always has room for it (in use = queued + in session).
    if (static_cast<int>(m_queue.size()) > m_idle && static_cast<int>(m_pool.size()) < kMaxSessions) {
        try {
            m_pool.emplace_back(&CListener::Worker, this);
            ++m_idle; // counted at once, so the next connection does not start another
        } catch (const std::exception&) {
            if (m_pool.empty()) {
                // No thread to serve it.
                m_queue.pop_back();
                --m_inUse;
                Release(address);
                CloseSocket(sock);
                return;
            }
        }
    }
    m_work.notify_one();
}

void CListener::Worker()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [this] { return m_stop.load() || !m_queue.empty(); });
        if (m_stop.load())
            return;
        const Queued queued = m_queue.front();
        const int sock = queued.sock;
        m_queue.pop_front();
        --m_idle;
        lock.unlock();
        try {
            m_session(sock, m_stop);
        } catch (const std::exception& e) {
            Log(std::string(m_texts.prefix) + ": Session ended by an error: " + e.what() + "\n");
        } catch (...) {
            Log(std::string(m_texts.prefix) + ": Session ended by an unknown error\n");
        }
        lock.lock();
        --m_inUse;
        Release(queued.address);
        ++m_idle;
    }
}

void CListener::Release(uint32_t address)
{
    if (address == 0)
        return;
    const auto it = m_perAddress.find(address);
    if (it != m_perAddress.end() && --it->second <= 0)
        m_perAddress.erase(it);
}
