// The server link's socket against a scripted local peer: line framing
// through the read-ahead buffer, block reads, bounded waits, cancel from
// another thread and the texts of its failures.
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/testenv.h"
#include "transfer/blockingsocket.h"

namespace {

using Clock = std::chrono::steady_clock;

// A peer on 127.0.0.1 that accepts one connection and sends its chunks,
// each after a pause, then keeps the connection open until it goes.
class ScriptedPeer {
public:
    struct Chunk {
        std::string bytes;
        int pauseMs = 0;
    };
    explicit ScriptedPeer(std::vector<Chunk> chunks, bool closeWhenDone = false) : m_chunks(std::move(chunks))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len);
        m_address = a;
        ::listen(m_listener, 1);
        m_thread = std::thread([this, closeWhenDone] {
            pollfd l{m_listener, POLLIN, 0};
            while (!m_stop && ::poll(&l, 1, 50) == 0) {}
            if (m_stop)
                return;
            const int c = ::accept(m_listener, nullptr, nullptr);
            for (const Chunk& chunk : m_chunks) {
                std::this_thread::sleep_for(std::chrono::milliseconds(chunk.pauseMs));
                ::send(c, chunk.bytes.data(), chunk.bytes.size(), MSG_NOSIGNAL);
            }
            char b[4096];
            while (!m_stop && !closeWhenDone) {
                pollfd p{c, POLLIN, 0};
                if (::poll(&p, 1, 50) > 0 && ::recv(c, b, sizeof b, 0) <= 0)
                    break;
            }
            ::close(c);
        });
    }
    ~ScriptedPeer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }
    const sockaddr_in& Address() const { return m_address; }

private:
    std::vector<Chunk> m_chunks;
    int m_listener;
    sockaddr_in m_address{};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct Connected {
    std::atomic<bool> cancel{false};
    CBlockingSocket socket{&cancel};
    explicit Connected(const ScriptedPeer& peer)
    {
        socket.Create(SOCK_STREAM);
        std::string error;
        EXPECT_TRUE(socket.ConnectWithTimeout(peer.Address(), 5, error)) << error;
    }
    ~Connected()
    {
        try {
            socket.Close();
        } catch (...) {}
    }
};

std::string Line(CBlockingSocket& s, int size, int timeout = 5)
{
    std::vector<char> buf(static_cast<size_t>(size));
    const int n = s.ReadLine(buf.data(), size, timeout);
    EXPECT_EQ(std::strlen(buf.data()), static_cast<size_t>(n));
    return std::string(buf.data(), static_cast<size_t>(n));
}

std::string FailureOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const CBlockingSocketException& e) {
        return e.Text();
    }
    return "no failure";
}

TEST(BlockingSocket, LinesThroughTheReadAheadBuffer)
{
    // A line longer than the destination is cut and its rest dropped; two
    // lines of one receive come out one by one; a CR stays in front of LF.
    ScriptedPeer peer({{"0123456789abcdef\nsecond\r\nthird\n"}});
    Connected c(peer);
    EXPECT_EQ(Line(c.socket, 8), "0123456");
    EXPECT_EQ(Line(c.socket, 100), "second\r\n");
    EXPECT_EQ(Line(c.socket, 100), "third\n");
}

TEST(BlockingSocket, LineSplitOverReceivesAndBlockReadTakesTheBufferFirst)
{
    ScriptedPeer peer({{"send 12\nABCD"}, {"EFGH", 150}, {"IJKL\nnext\n", 150}});
    Connected c(peer);
    EXPECT_EQ(Line(c.socket, 100), "send 12\n");
    char block[13] = {};
    EXPECT_EQ(c.socket.ReadBytes(block, 12, 5), 12);
    EXPECT_EQ(std::string(block, 12), "ABCDEFGHIJKL");
    EXPECT_EQ(Line(c.socket, 100), "\n");
    EXPECT_EQ(Line(c.socket, 100), "next\n");
    EXPECT_EQ(c.socket.ReadBytes(block, 0, 5), 0);
}

TEST(BlockingSocket, BlockReadEndsShortWhenThePeerCloses)
{
    ScriptedPeer peer({{"12345"}}, true);
    Connected c(peer);
    char block[10];
    EXPECT_EQ(c.socket.ReadBytes(block, 10, 5), 5);
    EXPECT_EQ(FailureOf([&] { Line(c.socket, 100); }), "Remote host closed connection");
}

TEST(BlockingSocket, LineOverTheBufferFails)
{
    ScriptedPeer peer({{std::string(1200, 'x') + "\n"}});
    Connected c(peer);
    EXPECT_EQ(FailureOf([&] { Line(c.socket, 4096, 2); }), "Remote host closed connection");
}

TEST(BlockingSocket, TimeoutZeroStillPollsOnce)
{
    ScriptedPeer peer({});
    Connected c(peer);
    // One poll of 100 ms, not a wait without end.
    const auto t0 = Clock::now();
    std::string failure;
    testenv::WaitForEnd(
        std::chrono::seconds(60), [&] { failure = FailureOf([&] { Line(c.socket, 100, 0); }); }, "the zero wait");
    EXPECT_EQ(failure, "Receive timeout");
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(90));
}

// Timeouts of any size in seconds wait as long as they say: the
// milliseconds do not wrap (a transfer timeout of 3,000,000 s once made
// every wait fail at once).
TEST(BlockingSocket, LongTimeoutsDoNotWrap)
{
    for (int timeout : {2147484, 3000000, INT_MAX}) {
        SCOPED_TRACE(timeout);
        ScriptedPeer peer({{"late\n", 200}});
        Connected c(peer);
        EXPECT_EQ(c.socket.Send("x", 1, timeout), 1);
        EXPECT_EQ(Line(c.socket, 100, timeout), "late\n");
        CBlockingSocket fresh(nullptr);
        fresh.Create(SOCK_STREAM);
        std::string error;
        EXPECT_TRUE(fresh.ConnectWithTimeout(peer.Address(), timeout, error)) << error;
        fresh.Close();
    }
}

TEST(BlockingSocket, CancelFromAnotherThreadEndsABlockedRead)
{
    ScriptedPeer peer({});
    Connected c(peer);
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        c.cancel = true;
    });
    // Ended by the cancel, not by the hour's timeout; a stop is told as a
    // stop, not as a timeout.
    std::string failure;
    testenv::WaitForEnd(
        std::chrono::seconds(60), [&] { failure = FailureOf([&] { Line(c.socket, 100, 3600); }); },
        "the cancelled read");
    EXPECT_EQ(failure, CBlockingSocket::kStoppedText);
    canceller.join();
    // A flag set before the wait still lets one poll run, then fails.
    EXPECT_EQ(FailureOf([&] { c.socket.Send("x", 1, 5); }), CBlockingSocket::kStoppedText);
}

// How a wait that came to nothing is told: with its own text and no error
// number, whatever errno an earlier call left behind.
TEST(BlockingSocket, WaitsThatComeToNothingCarryNoErrorNumber)
{
    struct Case {
        std::string name;
        bool cancel;
        bool deadlinePassed;
        bool tooSlow;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"timeout", false, false, false, "Receive timeout"},
        {"stop", true, false, false, CBlockingSocket::kStoppedText},
        {"deadline", false, true, false, CBlockingSocket::kDeadlineText},
        {"stop before the deadline", true, true, false, CBlockingSocket::kStoppedText},
        {"low speed", false, false, true, CBlockingSocket::kLowSpeedText},
        {"deadline before low speed", false, true, true, CBlockingSocket::kDeadlineText},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ScriptedPeer peer({});
        Connected c(peer);
        c.cancel = k.cancel;
        if (k.deadlinePassed)
            c.socket.SetDeadline(Clock::now());
        if (k.tooSlow) {
            // One byte, two windows ago.
            LowSpeedWatch watch(100, std::chrono::seconds(1));
            watch.Moved(1, Clock::now() - std::chrono::seconds(2));
            c.socket.SetLowSpeedWatch(watch);
        }
        errno = EINPROGRESS;
        try {
            Line(c.socket, 100, 0);
            FAIL() << "no failure";
        } catch (const CBlockingSocketException& e) {
            EXPECT_EQ(e.Message(), k.message);
            EXPECT_EQ(e.ErrorNumber(), 0);
        }
    }
}

// A peer that sends a byte every 50 ms never lets a single wait run out;
// the deadline ends the read all the same, and lifting it lets the next
// read go on.
TEST(BlockingSocket, DeadlineEndsAPeerThatDrips)
{
    std::vector<ScriptedPeer::Chunk> drip;
    for (int i = 0; i < 40; ++i)
        drip.push_back({"x", 50});
    ScriptedPeer peer(drip);
    Connected c(peer);
    c.socket.SetDeadline(Clock::now() + std::chrono::milliseconds(500));
    char block[400];
    EXPECT_EQ(FailureOf([&] { c.socket.ReadBytes(block, sizeof block, 5); }), CBlockingSocket::kDeadlineText);
    c.socket.SetDeadline(std::nullopt);
    EXPECT_EQ(c.socket.ReadSome(block, sizeof block, 5), 1);
}

// Past the deadline or the low-speed rule, what had arrived when that was
// found is still read (the program was stopped meanwhile, Ctrl-Z or a
// debugger's pause), and nothing that comes after it.
TEST(BlockingSocket, PastTheDeadlineWhatHadArrivedIsReadAndNoMore)
{
    // Bytes waiting in the socket's receive queue.
    const auto queued = [](const Connected& c) {
        int n = 0;
        ::ioctl(c.socket.Descriptor(), FIONREAD, &n);
        return n;
    };
    const auto waitFor = [&](const Connected& c, int bytes) {
        for (int i = 0; i < 500 && queued(c) < bytes; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GE(queued(c), bytes);
    };
    for (const bool deadline : {true, false}) {
        SCOPED_TRACE(deadline ? "deadline" : "low-speed rule");
        ScriptedPeer peer({{"ACK\nOK\n"}, {"late\n", 300}});
        Connected c(peer);
        waitFor(c, 7);
        if (deadline) {
            c.socket.SetDeadline(Clock::now());
        } else {
            // One byte, two windows ago.
            LowSpeedWatch watch(100, std::chrono::seconds(1));
            watch.Moved(1, Clock::now() - std::chrono::seconds(2));
            c.socket.SetLowSpeedWatch(watch);
        }
        EXPECT_EQ(Line(c.socket, 100), "ACK\n");
        EXPECT_EQ(Line(c.socket, 100), "OK\n");
        waitFor(c, 5);
        EXPECT_EQ(FailureOf([&] { Line(c.socket, 100); }),
                  deadline ? CBlockingSocket::kDeadlineText : CBlockingSocket::kLowSpeedText);
    }
}

// The low-speed rule over scripted moves (milliseconds after the start,
// bytes), asked at one moment. Floor 80 bit/s over a 10 s window: 100
// bytes a window.
TEST(LowSpeedWatch, GivesUpAWindowAfterTheFirstByteWhenTheFloorDidNotMove)
{
    struct Case {
        std::string name;
        std::vector<std::pair<int, int>> moves;
        int askedAtMs;
        bool tooSlow;
    };
    const std::vector<Case> cases = {
        {"nothing moved: the single wait's timeout holds", {}, 60000, false},
        {"a receive of nothing starts no window", {{0, 0}}, 60000, false},
        {"a drip, before a window since its first byte", {{5000, 1}, {8000, 1}, {11000, 1}, {14000, 1}}, 14900, false},
        {"a drip, a window after its first byte", {{5000, 1}, {8000, 1}, {11000, 1}, {14000, 1}}, 15000, true},
        {"the floor's bytes over the window", {{0, 50}, {9000, 50}}, 10000, false},
        {"a byte short of the floor", {{0, 50}, {9000, 49}}, 10000, true},
        {"a fast link paused for most of a window", {{0, 5000}, {200, 5000}}, 10150, false},
        {"the same pause past the window", {{0, 5000}, {200, 5000}}, 10250, true},
        {"a pause long ago, the floor since", {{0, 10}, {30000, 60}, {39000, 60}}, 40000, false},
        {"the floor long ago, a pause since", {{0, 5000}, {30000, 60}}, 40000, true},
    };
    const LowSpeedWatch::Clock::time_point start = LowSpeedWatch::Clock::now();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        LowSpeedWatch watch(80, std::chrono::seconds(10));
        EXPECT_EQ(watch.Quota(), 100);
        for (const auto& [ms, bytes] : k.moves)
            watch.Moved(bytes, start + std::chrono::milliseconds(ms));
        EXPECT_EQ(watch.TooSlow(start + std::chrono::milliseconds(k.askedAtMs)), k.tooSlow);
    }
}

TEST(BlockingSocket, ReadSomeHandsOverWhatCameInOneReceive)
{
    ScriptedPeer peer({{"line\nAB"}, {"CDE", 300}});
    Connected c(peer);
    EXPECT_EQ(Line(c.socket, 100), "line\n");
    char block[16] = {};
    // The buffered bytes first, without waiting for the rest.
    EXPECT_EQ(c.socket.ReadSome(block, 16, 5), 2);
    EXPECT_EQ(std::string(block, 2), "AB");
    EXPECT_EQ(c.socket.ReadSome(block, 2, 5), 2);
    EXPECT_EQ(std::string(block, 2), "CD");
    EXPECT_EQ(c.socket.ReadSome(block, 16, 5), 1);
    EXPECT_EQ(c.socket.ReadSome(block, 0, 5), 0);
}

TEST(BlockingSocket, ClosedPortGivesTheConnectError)
{
    ScriptedPeer peer({});
    sockaddr_in closed = peer.Address();
    {
        // A port that was just free: nobody listens there.
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(s);
        closed.sin_port = a.sin_port;
    }
    std::atomic<bool> cancel{false};
    CBlockingSocket s(&cancel);
    s.Create(SOCK_STREAM);
    try {
        s.Connect(closed);
        FAIL() << "connected to a closed port";
    } catch (const CBlockingSocketException& e) {
        // The number once: the text carries it.
        EXPECT_EQ(e.Message(), "Connect error Connection refused - Error #111");
    }
    s.Close();
    s.Close(); // closing twice does nothing
    EXPECT_FALSE(s.IsOpen());
    EXPECT_EQ(s.Descriptor(), 0);
}

TEST(BlockingSocket, ErrorMessageFormatting)
{
    struct Case {
        std::string text;
        int error;
        size_t size;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"Receive timeout", 0, 4096, "Receive timeout"},
        {"Send", 32, 4096, "Send error #32"},
        {"Send", 32, 6, "Send"},
        {"Close", 9, 2, ""},
    };
    for (const Case& c : cases) {
        char buf[4096];
        std::memset(buf, 'z', sizeof buf);
        CBlockingSocketException e(c.text, c.error);
        EXPECT_TRUE(e.GetErrorMessage(buf, c.size));
        EXPECT_EQ(std::string(buf), c.expected) << c.text << " " << c.size;
    }
}

TEST(BlockingSocket, HostNamesResolveToIpv4)
{
    const sockaddr_in a = CBlockingSocket::GetHostByName("127.0.0.1", 443);
    EXPECT_EQ(a.sin_family, AF_INET);
    EXPECT_EQ(ntohs(a.sin_port), 443);
    EXPECT_EQ(ntohl(a.sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_EQ(FailureOf([] { CBlockingSocket::GetHostByName("no-such-host.invalid", 1); }), "GetHostByName");
}

} // namespace
