// The server link against the gateway-server simulator: the login line and
// its replies, logout, heartbeat, the login override and the application
// log shared by every link.
#include <chrono>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

#include "gatewaysim.h"
#include "linkfixture.h"
#include "support/testenv.h"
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
        s.transferTimeout = 1;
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
    EXPECT_EQ(boxes[0].text, "Failed to create application log.");
}

} // namespace
