// The server link against the gateway-server simulator: the login line and
// its replies, logout, heartbeat, the login override and the application
// log shared by every link; and how a connection ends, against a peer that
// stops reading.
#include <arpa/inet.h>
#include <csignal>
#include <cerrno>
#include <chrono>
#include <functional>
#include <linux/sockios.h>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <regex>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/event.h>

#include "gatewaysim.h"
#include "linkfixture.h"
#include "support/testenv.h"
#include "platform/events.h"
#include "transfer/ipglue.h"

namespace {

using Clock = std::chrono::steady_clock;

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        linktest::WriteNetIni();
        sim.AddAccount("captain", "s3cret");
        sim.AddAccount("mate", "pw2");
    }
    void StartSim(const std::vector<std::string>& switches = {}, linktest::LinkSettings s = {})
    {
        ASSERT_TRUE(sim.Start(switches));
        s.port = sim.Port();
        linktest::Apply(s);
    }

    gwsim::GatewaySim sim{testenv::DataDir() + "/sim"};
};

std::string FailureOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const CBlockingSocketException& e) {
        return e.Text();
    }
    return "";
}

TEST_F(LinkTest, LoginStatusLineAndByeByteForByte)
{
    StartSim();
    {
        CIPGlue link(nullptr, true);
        link.Connect();
        ASSERT_TRUE(link.Login());
        EXPECT_EQ(link.LastReply(), "chk 0 0 0 0 0");
        link.Logout();
    }
    EXPECT_EQ(sim.Connections(), 1);
    // The simulator writes its transcript after it has sent the reply.
    EXPECT_TRUE(sim.WaitFor([&] { return sim.Down(1) == "chk 0 0 0 0 0\nOK\nBYE\n"; }));
    EXPECT_EQ(sim.Up(1), "login captain s3cret m4.09 0 0\r\nBYE\r\n");
    EXPECT_EQ(sim.Down(1), "chk 0 0 0 0 0\nOK\nBYE\n");
    // The password never reaches the log.
    EXPECT_EQ(linktest::AppLog().find("s3cret"), std::string::npos);
}

TEST_F(LinkTest, LoginRepliesAndServerFaults)
{
    struct Case {
        std::string name;
        std::vector<std::string> switches;
        std::string password;
        bool accepted;
        std::string lastReply; // when no failure
        std::string failure;   // the exception's text, or ""
    };
    const std::vector<Case> cases = {
        {"good", {}, "s3cret", true, "chk 0 0 0 0 0", ""},
        {"wrong password", {}, "nope", false, "ERROR invalid login", ""},
        {"refused", {"--refuse-logins"}, "s3cret", false, "ERROR invalid login", ""},
        {"ERROR after text", {"--status", "chk 0 0 ERROR"}, "s3cret", false, "chk 0 0 ERROR", ""},
        {"lower-case error", {"--status", "chk 1 error"}, "s3cret", true, "chk 1 error", ""},
        {"CR kept", {"--status", "chk 1 2 3 4 5\r"}, "s3cret", true, "chk 1 2 3 4 5\r", ""},
        {"slow", {"--delay", "0.3"}, "s3cret", true, "chk 0 0 0 0 0", ""},
        {"one line", {"--one-line"}, "s3cret", false, "", "Receive timeout"},
        {"line over 1000 bytes", {"--long-line"}, "s3cret", false, "", "Remote host closed connection"},
        {"cut in the reply", {"--close-after-down", "6"}, "s3cret", false, "", "Remote host closed connection"},
        {"cut in the login", {"--close-after-up", "10"}, "s3cret", false, "", "Re"}, // closed or reset
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gwsim::GatewaySim caseSim(testenv::DataDir() + "/sim-case");
        caseSim.AddAccount("captain", "s3cret");
        ASSERT_TRUE(caseSim.Start(c.switches));
        linktest::LinkSettings s;
        s.port = caseSim.Port();
        s.password = c.password;
        // Only the row that waits for the timeout has a short one; the others
        // keep room for a slow reply on a loaded machine.
        s.transferTimeout = c.failure == "Receive timeout" ? 1 : linktest::kTransferTimeout;
        linktest::Apply(s);

        CIPGlue link(nullptr, false);
        link.Connect();
        bool accepted = false;
        const std::string failure = FailureOf([&] { accepted = link.Login(); });
        EXPECT_EQ(failure.substr(0, c.failure.size()), c.failure);
        if (c.failure.empty()) {
            EXPECT_EQ(failure, "");
            EXPECT_EQ(accepted, c.accepted);
            EXPECT_EQ(link.LastReply(), c.lastReply);
        } else {
            // A failed read closes the link before the caller sees it.
            EXPECT_FALSE(link.Socket().IsOpen());
        }
    }
}

TEST_F(LinkTest, UnsafeLoginWordsAreNeverSent)
{
    StartSim();
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"cap tain", "s3cret"},
        {"captain", "s3cret\r\nBYE"},
        {"captain", "pass word"},
        {"captain", std::string("s3\0x", 4)},
    };
    for (const auto& [user, password] : pairs) {
        CIPGlue link(nullptr, false);
        link.Connect();
        EXPECT_FALSE(link.Login(wxString::FromUTF8(user.data(), user.size()),
                                wxString::FromUTF8(password.data(), password.size()), 0));
    }
    EXPECT_TRUE(sim.WaitFor([&] { return sim.Connections() == 4; }));
    for (int n = 1; n <= 4; ++n)
        EXPECT_EQ(sim.Up(n), "") << n;
    const std::string log = linktest::AppLog();
    EXPECT_NE(log.find("refused"), std::string::npos);
    EXPECT_EQ(log.find("pass word"), std::string::npos);
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
}

TEST_F(LinkTest, LoginOverrideIsLeftForTheHeldLink)
{
    StartSim();
    GetRegistry().SetLoginOverride("mate", "pw2");
    {
        CIPGlue link(nullptr, false);
        link.Connect();
        EXPECT_TRUE(link.Login());
    }
    EXPECT_TRUE(sim.WaitFor([&] { return !sim.Up(1).empty(); }));
    EXPECT_EQ(sim.Up(1), "login captain s3cret m4.09 0 0\r\n");
    EXPECT_TRUE(GetRegistry().IsLoginOverride());
    GetRegistry().ClearLoginOverride();
}

TEST_F(LinkTest, ConcurrencyFlagAndTypeInTheLoginLine)
{
    linktest::LinkSettings s;
    s.concurrency = true;
    StartSim({}, s);
    {
        CIPGlue link(nullptr, false);
        link.Connect();
        EXPECT_TRUE(link.Login("mate", "pw2", 7));
    }
    EXPECT_TRUE(sim.WaitFor([&] { return !sim.Up(1).empty(); }));
    EXPECT_EQ(sim.Up(1), "login mate pw2 m4.09 7 1\r\n");
}

TEST_F(LinkTest, LogoutTakesAnyReplyAndFailsOnSilence)
{
    StartSim({"--bye-reply", "GOODBYE AND THANKS FOR ALL THE MAIL"});
    {
        CIPGlue link(nullptr, false);
        link.Connect();
        EXPECT_EQ(FailureOf([&] { link.Logout(); }), "");
    }
    sim.Stop();
    gwsim::GatewaySim silent(testenv::DataDir() + "/sim-silent");
    ASSERT_TRUE(silent.Start({"--silent"}));
    linktest::LinkSettings s;
    s.port = silent.Port();
    s.transferTimeout = 60;
    linktest::Apply(s);
    CIPGlue link(nullptr, false);
    link.Connect();
    const auto t0 = Clock::now();
    EXPECT_EQ(FailureOf([&] { link.Logout(); }).rfind("Receive timeout", 0), 0u);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - t0).count();
    // The logout's own ten seconds, not the transfer's sixty (room left
    // for a loaded machine).
    EXPECT_GE(seconds, 9);
    EXPECT_LE(seconds, 40);
}

TEST_F(LinkTest, HeartbeatOnEveryTenthCall)
{
    StartSim();
    CIPGlue link(nullptr, false);
    link.Connect();
    const int before = CIPGlue::HeartbeatCount();
    int expected = 0;
    for (int i = 0; i < 21; ++i) {
        if ((before + i) % 10 == 0)
            ++expected;
        link.Heartbeat();
    }
    EXPECT_TRUE(sim.WaitFor([&] { return sim.Heartbeats() == expected; }));
    if (before == 0) {
        EXPECT_EQ(expected, 3); // calls 1, 11 and 21
    }
}

const std::regex kLogLine(R"(^CMail\[\d+\] \d\d:\d\d:\d\d .*$)");

std::vector<std::string> LogLines()
{
    std::vector<std::string> lines;
    std::istringstream in(linktest::AppLog());
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

TEST_F(LinkTest, ApplicationLogLinesTruncationAndThreads)
{
    StartSim();
    {
        CIPGlue before(nullptr, false);
        before.Log("written before the transaction");
    }
    {
        CIPGlue first(nullptr, true);
        first.Log("first");
        CIPGlue other(nullptr, false);
        other.Log("other");
        first.Connect();
        first.Log("connected");
    }
    auto lines = LogLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(^CMail\[0\] \d\d:\d\d:\d\d first$)"))) << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(^CMail\[0\] \d\d:\d\d:\d\d other$)"))) << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(^CMail\[[1-9]\d*\] \d\d:\d\d:\d\d connected$)"))) << lines[2];

    // Two links on two threads: whole lines only.
    {
        CIPGlue a(nullptr, false), b(nullptr, false);
        const std::string longText(3000, 'y');
        std::thread ta([&] {
            for (int i = 0; i < 300; ++i)
                a.Log(wxString::Format("a %d %s", i, longText));
        });
        std::thread tb([&] {
            for (int i = 0; i < 300; ++i)
                b.Log(wxString::Format("b %d %s", i, longText));
        });
        ta.join();
        tb.join();
    }
    lines = LogLines();
    ASSERT_EQ(lines.size(), 603u);
    for (const std::string& line : lines)
        ASSERT_TRUE(std::regex_match(line, kLogLine)) << line.substr(0, 80);
}

TEST_F(LinkTest, UnopenableLogIsReportedAndTheLinkStillWorks)
{
    StartSim();
    const std::string log = testenv::DataDir() + "/pelmo.log";
    std::remove(log.c_str());
    ASSERT_EQ(::mkdir(log.c_str(), 0700), 0);
    testenv::Notices().Clear();
    {
        CIPGlue link(nullptr, false);
        link.Log("lost");
        link.Connect();
        EXPECT_TRUE(link.Login());
    }
    ::rmdir(log.c_str());
    const auto boxes = testenv::Notices().Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Message");
    EXPECT_EQ(boxes[0].text, "Failed to create application log " + log + ": Is a directory.");
}

// The log stops taking lines while a link holds it open (its disk pulled
// under the transfer: every write fails; here the file may grow no more).
// What the link logs from then on, how the transfer ends, reaches the
// window; what the log took went there alone.
TEST_F(LinkTest, ALineTheOpenLogRefusesReachesTheWindow)
{
    class Window : public wxEvtHandler {
    public:
        Window()
        {
            Bind(
                wxEVT_THREAD, [this](wxThreadEvent& e) { text += e.GetString().utf8_string(); }, EVT_LOG_APPENDED);
        }
        std::string text;
    } window;
    testenv::Context().eventSink = &window;
    {
        CIPGlue link(nullptr, false);
        link.Log("written");
        struct stat st {};
        ASSERT_EQ(0, ::stat((testenv::DataDir() + "/pelmo.log").c_str(), &st));
        rlimit before {};
        ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &before));
        void (*const signal)(int) = std::signal(SIGXFSZ, SIG_IGN);
        rlimit full = before;
        full.rlim_cur = static_cast<rlim_t>(st.st_size);
        ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &full));
        link.Log("The transfer failed: the link was cut");
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, signal);
    }
    testenv::Context().eventSink = nullptr;
    window.ProcessPendingEvents();
    EXPECT_NE(window.text.find("The transfer failed: the link was cut"), std::string::npos) << window.text;
    EXPECT_EQ(window.text.find("written"), std::string::npos) << window.text;
    EXPECT_EQ(linktest::AppLog().find("the link was cut"), std::string::npos);
}

// A server on 127.0.0.1 that takes one connection and reads nothing of
// it until asked: once its small receive buffer is full, what the link
// sends stays in the link's send queue.
class StalledPeer {
public:
    StalledPeer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int receiveBuffer = 4096; // the accepted connection inherits it
        ::setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        m_port = testenv::BindLoopback(m_listener);
        ::listen(m_listener, 1);
    }
    StalledPeer(const StalledPeer&) = delete;
    StalledPeer& operator=(const StalledPeer&) = delete;
    ~StalledPeer()
    {
        if (m_connection >= 0)
            ::close(m_connection);
        ::close(m_listener);
    }
    int Port() const { return m_port; }
    bool Accept()
    {
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, 60000) != 1)
            return false;
        m_connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        return m_connection >= 0;
    }
    // The bytes that crossed to this side and wait in its receive buffer.
    int Waiting() const
    {
        int n = -1;
        ::ioctl(m_connection, SIOCINQ, &n);
        return n;
    }
    struct Drained {
        std::int64_t bytes = 0;
        int endError = 0; // 0: the sender closed in order
    };
    // Reads everything that comes until the connection ends.
    Drained ReadAll() const
    {
        Drained d;
        char buffer[4096];
        for (;;) {
            pollfd p{m_connection, POLLIN, 0};
            if (::poll(&p, 1, 60000) != 1) {
                d.endError = ETIMEDOUT;
                return d;
            }
            const ssize_t n = ::recv(m_connection, buffer, sizeof buffer, 0);
            if (n <= 0) {
                d.endError = n < 0 ? errno : 0;
                return d;
            }
            d.bytes += n;
        }
    }

private:
    int m_listener = -1;
    int m_connection = -1;
    int m_port = 0;
};

class ConnectionEnd : public ::testing::Test {
protected:
    // A link to a new stalled peer whose send queue holds bytes that have not
    // crossed: the link's socket wrote until nothing more crossed for a
    // second (a failure of the socket alone, which leaves the link open).
    // `change` adjusts the link's copy of the settings.
    std::unique_ptr<CIPGlue> StalledLink(const std::function<void(TransferSettings&)>& change = {})
    {
        linktest::WriteNetIni();
        peer = std::make_unique<StalledPeer>();
        linktest::LinkSettings s;
        s.port = peer->Port();
        linktest::Apply(s);
        TransferSettings settings = ReadTransferSettings(GetRegistry());
        settings.transferTimeout = 60;
        if (change)
            change(settings);
        auto link = std::make_unique<CIPGlue>(nullptr, false, settings);
        link->Connect();
        EXPECT_TRUE(peer->Accept());
        return link;
    }
    void FillSendQueue(CIPGlue& link)
    {
        // In pieces as an upload goes: a blocking send of more than the
        // queue has room for would wait in the system for the room.
        const std::string piece(CMail::kPieceSize, 'x');
        EXPECT_NE(FailureOf([&] {
                      for (;;)
                          link.Socket().Send(piece.data(), static_cast<int>(piece.size()), 1);
                  }),
                  "");
        crossed = peer->Waiting();
        queued = link.Socket().NotYetCrossed();
        ASSERT_GT(crossed, 0);
        // What the ending decides about.
        ASSERT_GT(queued, 0);
    }

    std::unique_ptr<StalledPeer> peer;
    std::int64_t crossed = 0;
    std::int64_t queued = 0;
};

// A connection the link gives up ends at once: what its send queue held is
// dropped and the server sees the connection reset, so that nothing of it
// arrives after the link let it go (the next connection's resume would be
// appended after such late bytes). Every way the link gives up.
TEST_F(ConnectionEnd, AGivenUpConnectionDeliversNothingMore)
{
    struct Case {
        std::string name;
        std::function<void(TransferSettings&)> settings;
        // Opened before the send queue fills: what moves while it fills
        // counts toward the exchange's low-speed rule.
        bool exchangeFromTheStart;
        std::function<void(CIPGlue&)> giveUp;
        std::string failure; // how the failure's text begins
    };
    const std::vector<Case> cases = {
        {"the transfer timeout", [](TransferSettings& t) { t.transferTimeout = 1; }, false,
         [](CIPGlue& link) { link.Write(std::string("more")); }, "Send timeout"},
        {"the user's stop",
         {},
         false,
         [](CIPGlue& link) {
             link.Cancel();
             link.Write(std::string("more"));
         },
         CBlockingSocket::kStoppedText},
        {"the exchange's deadline",
         {},
         false,
         [](CIPGlue& link) {
             const CIPGlue::ExchangeDeadline deadline(link, "the upload of client.x.bz2", 0, 0);
             link.Write(std::string("more"));
         },
         "The transfer was given up: the upload of client.x.bz2 took longer than its deadline"},
        {"the low-speed rule",
         [](TransferSettings& t) {
             t.floorBitsPerSecond = 8;
             t.lowSpeedWindowSeconds = 1;
         },
         true, [](CIPGlue& link) { link.Write(std::string("more")); },
         "The transfer was given up: the upload of client.x.bz2 fell below the low-speed limit"},
        {"a step that fails between writes",
         {},
         false,
         [](CIPGlue& link) { link.AbortWithError(std::string("SendMail: Transfer canceled by user.")); },
         "SendMail: Transfer canceled by user."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::unique_ptr<CIPGlue> link = StalledLink(k.settings);
        std::optional<CIPGlue::ExchangeDeadline> exchange;
        if (k.exchangeFromTheStart)
            exchange.emplace(*link, "the upload of client.x.bz2", 1 << 20);
        ASSERT_NO_FATAL_FAILURE(FillSendQueue(*link));
        EXPECT_EQ(FailureOf([&] { k.giveUp(*link); }).substr(0, k.failure.size()), k.failure);
        EXPECT_FALSE(link->Socket().IsOpen());
        const StalledPeer::Drained drained = peer->ReadAll();
        EXPECT_EQ(drained.endError, ECONNRESET);
        EXPECT_LE(drained.bytes, crossed) << queued << " bytes were queued";
    }
}

// A connection that ends in order still delivers its last bytes, also
// those that had not crossed when the link closed it.
TEST_F(ConnectionEnd, ANormalEndDeliversEveryByte)
{
    const std::vector<std::pair<std::string, std::function<void(std::unique_ptr<CIPGlue>&)>>> ends = {
        {"closed", [](std::unique_ptr<CIPGlue>& link) { link->CloseLink(); }},
        {"destroyed", [](std::unique_ptr<CIPGlue>& link) { link.reset(); }},
    };
    for (const auto& [name, end] : ends) {
        SCOPED_TRACE(name);
        std::unique_ptr<CIPGlue> link = StalledLink();
        ASSERT_NO_FATAL_FAILURE(FillSendQueue(*link));
        end(link);
        const StalledPeer::Drained drained = peer->ReadAll();
        EXPECT_EQ(drained.endError, 0);
        EXPECT_EQ(drained.bytes, crossed + queued);
    }
}

} // namespace
