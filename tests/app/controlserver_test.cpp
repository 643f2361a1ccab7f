// The control port's doors: it serves the user who runs the program alone
// (the owner of the connecting socket, from the kernel's socket table), and
// a client that sends nothing does not keep its session slot.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <fcntl.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/busyflag.h"
#include "app/core/controlserver.h"
#include "app/core/heldlink.h"
#include "net/listener.h"
#include "platform/socketowner.h"
#include "settings/registry.h"
#include "support/testenv.h"
#include "support/tools.h"
#include "transfer/linkfixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// Far beyond what an answer takes on a loaded machine.
constexpr auto kBound = std::chrono::seconds(60);

int Connect(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// What the server sends until it closes the connection or `end` passes.
struct Heard {
    std::string bytes;
    bool closed = false;
};
Heard ListenUntilClosed(int s, Clock::time_point end, const std::string& enough = {})
{
    Heard heard;
    while (Clock::now() < end && (enough.empty() || heard.bytes != enough)) {
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buffer[512];
        const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) {
            heard.closed = true;
            break;
        }
        heard.bytes.append(buffer, static_cast<size_t>(n));
    }
    return heard;
}

std::string Ask(int port, const std::string& line, const std::string& reply)
{
    const int s = Connect(port);
    if (s < 0)
        return "no connection";
    ::send(s, line.data(), line.size(), MSG_NOSIGNAL);
    const Heard heard = ListenUntilClosed(s, Clock::now() + kBound, reply);
    ::close(s);
    return heard.bytes;
}

// What a client of user `uid` hears after sending `line`, until the server
// closes the connection ("<still open>" appended when it did not within
// the bound). The client runs in a child process that has become that user.
std::string AskAs(uid_t uid, int port, const std::string& line)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only system calls from here on: the test program has threads.
        if (::setgid(uid) != 0 || ::setuid(uid) != 0)
            ::_exit(2);
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            ::_exit(3);
        ::send(s, line.data(), line.size(), MSG_NOSIGNAL);
        timeval wait{60, 0};
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char buffer[512];
        for (;;) {
            const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
            // A refusal closes without reading what was sent: a reset.
            if (n == 0 || (n < 0 && errno == ECONNRESET))
                ::_exit(0);
            if (n < 0) {
                static const char open[] = "<still open>";
                (void)!::write(out[1], open, sizeof open - 1);
                ::_exit(0);
            }
            (void)!::write(out[1], buffer, static_cast<size_t>(n));
        }
    }
    ::close(out[1]);
    std::string heard;
    char buffer[512];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        heard.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    const int status = testenv::WaitChild(pid, 120000);
    if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        heard += "<client failed>";
    return heard;
}

class ControlServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        busy::Release();
        GetRegistry().ClearLoginOverride();
        // A dial, where one starts, meets a port where nobody listens.
        linktest::WriteNetIni();
        linktest::LinkSettings s;
        s.port = testenv::FreePort();
        linktest::Apply(s);
        ASSERT_TRUE(m_server.Start(m_port));
    }
    void TearDown() override
    {
        m_server.Stop();
        CControlServer::SetIdleTimeoutMs(CControlServer::kIdleSeconds * 1000);
        busy::Release();
    }

    int m_port = testenv::FreePort();
    std::atomic<int> m_settingsShown{0};
    CHeldLinkControl m_link;
    CControlServer m_server{m_link, [this] { ++m_settingsShown; }, testenv::DataDir() + "/pelmo.log"};
};

} // namespace

TEST(SocketOwner, TableEntries)
{
    const std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:0BCC 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 4711 1 0\n"
        "   1: 0100007F:9C40 0100007F:0BCC 01 00000000:00000000 00:00000000 00000000  1000        0 4712 1 0\n"
        "   2: 0100007F:0BCC 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000        0 4713 1 0\n"
        "   3: 0100007F:9C41 0100007F:0BCC 01 00000000:00000000 00:00000000 00000000     0        0 4714 1 0\n"
        "   4: 0100007F:9C42 0100007F:0BCC 04 00000000:00000000 00:00000000 00000000     0        0 0 3 0\n"
        "   5: 0100007F:9C43 0100007F:0BCC 01 00000000:00000000 00:00000000 00000000  x1000      0 4716 1 0\n";
    const struct {
        const char* name;
        const char* local;
        std::optional<uid_t> owner;
    } rows[] = {
        {"the client's own entry, not the server's side", "0100007F:9C40", 1000},
        {"root's socket", "0100007F:9C41", 0},
        {"a socket already closed: nobody's", "0100007F:9C42", std::nullopt},
        {"an owner that is no number", "0100007F:9C43", std::nullopt},
        {"no such connection", "0100007F:9C44", std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(socketowner::FindOwner(table, row.local, "0100007F:0BCC"), row.owner) << row.name;

    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(3020);
    EXPECT_EQ("0100007F:0BCC", socketowner::TableAddress(a));
    EXPECT_EQ("0000000000000000FFFF00000100007F:0BCC", socketowner::MappedTableAddress(a));
}

// The kernel's own table names this process's user for a loopback client,
// whether its socket is IPv4 or IPv6.
TEST(SocketOwner, LoopbackClientsOfThisUser)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a));
    ASSERT_EQ(0, ::listen(listener, 4));
    ASSERT_EQ(0, ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size));
    const int port = ntohs(a.sin_port);

    const int v4 = Connect(port);
    ASSERT_GE(v4, 0);
    const int served4 = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_EQ(socketowner::PeerUid(served4), ::geteuid());

    const int v6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 mapped{};
    mapped.sin6_family = AF_INET6;
    mapped.sin6_port = htons(static_cast<uint16_t>(port));
    const unsigned char address[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
    std::memcpy(&mapped.sin6_addr, address, sizeof address);
    if (::connect(v6, reinterpret_cast<sockaddr*>(&mapped), sizeof mapped) == 0) {
        const int served6 = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        EXPECT_EQ(socketowner::PeerUid(served6), ::geteuid());
        ::close(served6);
    } else {
        std::cout << "no IPv6 sockets here: the mapped form is not tried\n";
    }
    for (int fd : {v6, served4, v4, listener})
        ::close(fd);
}

// The owner of a socket that holds a loopback port, however it holds it:
// on 127.0.0.1, on every IPv4 address, on every IPv6 address (which takes
// IPv4 too). A port nobody holds has no owner.
TEST(SocketOwner, TheHolderOfALoopbackPort)
{
    for (const char* how : {"127.0.0.1", "0.0.0.0", "::"}) {
        SCOPED_TRACE(how);
        const bool v6 = std::string(how) == "::";
        const int s = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) {
            std::cout << "no socket for " << how << ": not tried\n";
            continue;
        }
        int port = 0;
        if (v6) {
            const int off = 0;
            ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_any;
            socklen_t size = sizeof a;
            ASSERT_EQ(0, ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a));
            ASSERT_EQ(0, ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size));
            port = ntohs(a.sin6_port);
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(std::string(how) == "0.0.0.0" ? INADDR_ANY : INADDR_LOOPBACK);
            socklen_t size = sizeof a;
            ASSERT_EQ(0, ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a));
            ASSERT_EQ(0, ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size));
            port = ntohs(a.sin_port);
        }
        ASSERT_EQ(0, ::listen(s, 4));
        EXPECT_EQ(socketowner::LoopbackPortUid(port), ::geteuid());
        ::close(s);
        EXPECT_EQ(socketowner::LoopbackPortUid(port), std::nullopt);
    }
}

// A control port that cannot be opened is said in the application log:
// the port, that it is in use, and whose program holds it.
TEST(ControlServer, APortInUseIsSaidWithItsHolder)
{
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    ASSERT_EQ(0, ::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a));
    ASSERT_EQ(0, ::listen(holder, 4));
    ASSERT_EQ(0, ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &size));
    const int port = ntohs(a.sin_port);

    CHeldLinkControl link;
    CControlServer server(link, [] {});
    EXPECT_FALSE(server.Start(port));
    const std::string log = linktest::AppLog();
    EXPECT_NE(log.find("The control port " + std::to_string(port) +
                       " could not be opened: it is in use by another program of this user, "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("(uid " + std::to_string(::geteuid()) + ")"), std::string::npos) << log;
    ::close(holder);
}

// Another user's client gets "error" and the end of the connection for
// every command, and nothing it asked for happens; the owner's own client
// is served as before.
TEST_F(ControlServerTest, AnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can connect as another user";
    const char* commands[] = {"dialup", "hangup", "logger", "login bob secret", "settings", "status", "version"};
    for (const char* command : commands) {
        EXPECT_EQ("error\r\n", AskAs(65534, m_port, std::string(command) + "\r\n")) << command;
    }
    EXPECT_EQ(0, m_settingsShown.load());
    EXPECT_FALSE(GetRegistry().IsLoginOverride());
    EXPECT_FALSE(m_link.HoldsLink());
    EXPECT_FALSE(busy::IsSet());
    const std::string log = linktest::AppLog();
    size_t refusals = 0;
    for (size_t at = log.find("Refused a connection from user 65534"); at != std::string::npos;
         at = log.find("Refused a connection from user 65534", at + 1))
        ++refusals;
    EXPECT_EQ(std::size(commands), refusals) << log;

    EXPECT_EQ("4.09\r\nOK\r\n", Ask(m_port, "version\r\n", "4.09\r\nOK\r\n"));
}

// Silent clients in every slot are closed once the idle bound has passed,
// and the port answers again; a client streaming the log is no silent one.
TEST_F(ControlServerTest, SilentSessionsAreClosed)
{
    CControlServer::SetIdleTimeoutMs(1000);
    testenv::WriteText(testenv::DataDir() + "/pelmo.log", "");
    const int streaming = Connect(m_port);
    ASSERT_GE(streaming, 0);
    ::send(streaming, "logger\r\n", 8, MSG_NOSIGNAL);
    ASSERT_EQ("OK\r\n", ListenUntilClosed(streaming, Clock::now() + kBound, "OK\r\n").bytes);

    std::vector<int> silent;
    for (int i = 1; i < CListener::kMaxSessions; ++i) {
        silent.push_back(Connect(m_port));
        ASSERT_GE(silent.back(), 0);
    }
    const auto end = Clock::now() + kBound;
    for (int s : silent) {
        const Heard heard = ListenUntilClosed(s, end);
        EXPECT_TRUE(heard.closed) << "a silent session still holds its slot";
        EXPECT_EQ("", heard.bytes);
        ::close(s);
    }
    EXPECT_EQ("4.09\r\nOK\r\n", Ask(m_port, "version\r\n", "4.09\r\nOK\r\n"));

    // Past the bound many times over, the stream still runs.
    std::ofstream(testenv::DataDir() + "/pelmo.log", std::ios::app) << "a line\n";
    const Heard streamed = ListenUntilClosed(streaming, Clock::now() + kBound, "a line\n");
    EXPECT_FALSE(streamed.closed);
    EXPECT_EQ("a line\n", streamed.bytes);
    ::close(streaming);
}
