// Helpers shared by the tests and the benchmarks, without the test
// framework: free ports, files, generated data, the process's peak memory
// and a raw line client.
#pragma once

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace testenv {

// A loopback TCP port for a test's server that no other test, in this or
// any other test program running at the same time, is handed: each port is
// reserved by a lock file held until this process ends, and lies below the
// range the system gives to outgoing connections. 0 when none is left.
int FreePort();

// Write a file (creating its folders); returns its path.
std::string WriteText(const std::string& path, const std::string& text);
// Read a whole file, "" when missing.
std::string ReadText(const std::string& path);

// `n` pseudo-random bytes (incompressible), the same for the same seed.
std::string RandomBytes(size_t n, unsigned seed);
// `n` bytes of mail-like text (header words, numbers, short lines):
// compressible but not trivially; the same for the same seed.
std::string MailText(size_t n, unsigned seed);

// The peak resident memory of this process so far, in KiB.
long MaxRssKiB();

// Binds the socket `fd` to 127.0.0.1 on a port the system chooses; that
// port, or 0 when the bind failed.
inline int BindLoopback(int fd)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    return ntohs(a.sin_port);
}

// A loopback listener that takes connections into its backlog and never
// answers: a server that hangs.
struct SilentGateway {
    SilentGateway()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        port = BindLoopback(fd);
        ::listen(fd, 8);
    }
    ~SilentGateway() { ::close(fd); }
    SilentGateway(const SilentGateway&) = delete;
    SilentGateway& operator=(const SilentGateway&) = delete;
    int fd = -1;
    int port = 0;
};

// A raw TCP client on loopback that speaks bytes and reads reply lines
// (reply tables, benchmarks).
class LineClient {
public:
    // Connects to 127.0.0.1:port from `source` (a loopback address); a
    // receive buffer size other than 0 is fixed before connecting (so a
    // client that reads nothing soon holds the sender up).
    explicit LineClient(int port, const std::string& source = "127.0.0.1", int receiveBuffer = 0)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in s{};
        s.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &s.sin_addr);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&s), sizeof s);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~LineClient() { Close(); }
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    bool Connected() const { return m_connected; }
    void Close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    bool Send(const std::string& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // One line with its CRLF; "" on time-out or close.
    std::string Line(int timeoutMs = 10000)
    {
        for (;;) {
            const size_t lf = m_buffer.find('\n');
            if (lf != std::string::npos) {
                std::string line = m_buffer.substr(0, lf + 1);
                m_buffer.erase(0, lf + 1);
                return line;
            }
            if (!Fill(timeoutMs))
                return {};
        }
    }

    // Lines up to and including the line ".\r\n".
    std::string Multiline(int timeoutMs = 10000)
    {
        std::string all;
        for (;;) {
            const std::string l = Line(timeoutMs);
            all += l;
            if (l.empty() || l == ".\r\n")
                return all;
        }
    }

    // Sends a command and returns the reply line.
    std::string Ask(const std::string& command)
    {
        Send(command);
        return Line();
    }

    // True when the server closed the connection within the time.
    bool ClosedByPeer(int timeoutMs = 5000)
    {
        while (Fill(timeoutMs)) {}
        return m_eof;
    }

private:
    bool Fill(int timeoutMs)
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        char buf[65536];
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0) {
            m_eof = true;
            return false;
        }
        m_buffer.append(buf, static_cast<size_t>(n));
        return true;
    }

    int m_fd = -1;
    bool m_connected = false;
    bool m_eof = false;
    std::string m_buffer;
};

} // namespace testenv
