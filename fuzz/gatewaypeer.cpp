/*
 * Provides one loopback TCP listener per process and a helper that plays the gateway server for
 * one scripted connection on it. GatewayPort and ServeGateway both open the listener on first use,
 * so every fuzz iteration reuses the same socket and port. ServeGateway starts a peer thread that
 * accepts one client, splits what arrives into lines and sends back what the reply callback
 * answers for each. Meanwhile the client callback runs on the calling thread, and the call returns
 * once the peer thread ends. ApplyGatewaySettings writes the listener's address and short timeouts
 * into the registry and saves them.
 */
#include "gatewaypeer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "settings/registry.h"

namespace fuzzenv {

namespace {

// A value of -1 means not opened yet; once opened, the listener stays open for the rest of the
// process.
int g_listener = -1;
int g_port = 0;

void OpenListener()
{
    if (g_listener >= 0)
        return;
    g_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Port zero in the address lets the system choose a free port, which getsockname reads back
    // below.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Any failure aborts, since none of the targets can run without the listener.
    if (g_listener < 0 || ::bind(g_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(g_listener, 4) != 0 || ::getsockname(g_listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        std::abort();
    g_port = ntohs(a.sin_port);
}

void SendAll(int fd, const std::string& data)
{
    size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL makes a send to a closed peer return an error rather than raise SIGPIPE.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        // An interrupted call retries, and a partial send loops for the rest; any other error or
        // zero gives up quietly.
        if (n <= 0 && errno != EINTR)
            return;
        if (n > 0)
            sent += static_cast<size_t>(n);
    }
}

} // namespace

int GatewayPort()
{
    OpenListener();
    return g_port;
}

void ServeGateway(const std::function<std::string(const std::string& command, bool& last)>& reply,
                  const std::function<void()>& client)
{
    OpenListener();
    // Captures by reference, which holds because the peer thread is joined before ServeGateway
    // returns.
    std::thread peer([&] {
        pollfd p{g_listener, POLLIN, 0};
        // If no client connects within ten seconds, the thread ends without calling reply.
        if (::poll(&p, 1, 10000) <= 0)
            return;
        const int fd = ::accept4(g_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        std::string pending;
        bool writing = true;
        for (;;) {
            pollfd q{fd, POLLIN, 0};
            if (::poll(&q, 1, 10000) <= 0)
                break;
            char buf[4096];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            pending.append(buf, static_cast<size_t>(n));
            // Only complete lines reach reply, and a partial line waits in pending for more bytes;
            // trailing bytes with no newline are never answered.
            for (size_t lf; (lf = pending.find('\n')) != std::string::npos;) {
                std::string command = pending.substr(0, lf);
                pending.erase(0, lf + 1);
                if (!command.empty() && command.back() == '\r')
                    command.pop_back();
                bool last = false;
                const std::string answer = reply(command, last);
                // After the last reply, later lines still go through reply but its answers are
                // dropped; reading continues until the client closes.
                if (writing) {
                    SendAll(fd, answer);
                    if (last) {
                        ::shutdown(fd, SHUT_WR);
                        writing = false;
                    }
                }
            }
        }
        ::close(fd);
    });
    client();
    peer.join();
}

void ApplyGatewaySettings()
{
    CRegistry& r = GetRegistry();
    // Loads before overwriting, so the saves below store these fields together with what was
    // loaded.
    r.Load();
    r.m_GatewayInfo.gateway = "127.0.0.1";
    r.m_GatewayInfo.xport = GatewayPort();
    r.m_GatewayInfo.username = "anna";
    r.m_GatewayInfo.password = "pw-anna";
    r.m_GatewayInfo.connection_timeout = 2;
    // Short timeouts keep a stalled exchange from holding up an iteration for long.
    r.m_GatewayInfo.xfer_timeout = 1;
    r.m_GatewayInfo.bTimeOutOverride = true;
    r.m_DUNInfo.type = 0;
    r.blockrestart = true;
    r.autorestart = true;
    r.SaveGateway();
    r.SaveConnection();
    r.SaveMail();
    r.SaveSat();
}

} // namespace fuzzenv
