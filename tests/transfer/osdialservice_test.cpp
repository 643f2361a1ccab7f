// The operating-system dial-up under the server link, on a scripted
// dial-up service: credentials by connection type, the dial followed to
// its end, cancel, refusals, the hang-up, status lines logged only on
// change, and the device lock held by another process.
#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <thread>

#include <gtest/gtest.h>

#include "linkfixture.h"
#include "platform/process.h"
#include "support/fakenetworkservice.h"
#include "support/testenv.h"
#include "transfer/ipglue.h"
#include "transfer/osdialservice.h"

namespace {

using testenv::FakeNetworkService;
using R = FakeNetworkService::Reading;

using linktest::Count;

// Runs f and returns the message of the CBlockingSocketException it throws, or an empty string
// when it returns normally; other exceptions pass through.
std::string FailureOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const CBlockingSocketException& e) {
        return e.Message();
    }
    return "";
}

TEST(OsDialService, CredentialsByConnectionType)
{
    linktest::WriteNetIni();
    // Types 9 and 12 take their host names from the [ISP] section, and type 12 also takes its
    // number from Num12, so the section is appended to the seeded Net.Ini.
    testenv::WriteText(testenv::DataDir() + "/Net.Ini",
                       testenv::ReadText(testenv::DataDir() + "/Net.Ini") +
                           "[ISP]\nName9=vexa.example\nName12=sat12.example\n"
                           "Num12=0088112\n");
    CRegistry& r = GetRegistry();
    struct Case {
        int type;
        std::string gwUser, gwPassword;
        std::string user, password, remote; // in: Connection values; expected out
        std::string outUser, outPassword, outRemote;
    };
    const std::vector<Case> cases = {
        {2, "cap", "pw", "", "", "", "zavtren", "zavtren", "5551"},
        {3, "cap", "pw", "mine", "", "", "mine", "quolbeck", "5551"},
        {9, "cap", "pw", "x", "y", "", "cap@vexa.example", "pw", "VEXA"},
        {9, "", "", "x", "y", "", "dialup@vexa.example", "4172kxq", "VEXA"},
        {10, "cap", "pw", "x", "y", "", "plomb", "plomb", ""},
        {11, "cap", "pw", "x", "y", "", "vud", "vud", "#777"},
        {12, "cap", "pw", "x", "y", "", "cap@sat12.example", "pw", "0088112"},
        {0, "cap", "pw", "x", "y", "", "x", "y", ""},
        {24, "cap", "pw", "x", "y", "", "x", "y", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        r.Assign(r.m_GatewayInfo.username, wxString::FromUTF8(c.gwUser));
        r.Assign(r.m_GatewayInfo.password, wxString::FromUTF8(c.gwPassword));
        // Number 5551 with the override on is what types 2 and 3 expect as the remote.
        r.Assign(r.m_DUNInfo.phonenum, wxString("5551"));
        r.Assign(r.m_DUNInfo.dialoveride, true);
        wxString user = wxString::FromUTF8(c.user), password = wxString::FromUTF8(c.password), remote;
        COSDialService::DialCredentials(c.type, user, password, remote);
        EXPECT_EQ(std::string(user.utf8_str()), c.outUser);
        EXPECT_EQ(std::string(password.utf8_str()), c.outPassword);
        EXPECT_EQ(std::string(remote.utf8_str()), c.outRemote);
    }
    // The registry is shared across the process, so the override is turned off again for later
    // tests.
    r.Assign(r.m_DUNInfo.dialoveride, false);
}

class OsDial : public ::testing::Test {
protected:
    void SetUp() override
    {
        linktest::WriteNetIni();
        linktest::LinkSettings s;
        s.type = 3; // a dial-up with a profile: number 8816
        linktest::Apply(s);
        // Each test starts without an earlier pelmo.log.
        std::remove((testenv::DataDir() + "/pelmo.log").c_str());
    }
    COSDialService::Hooks Hooks()
    {
        // The helper hooks only count their calls; a zero settle time and 5 ms polling keep the
        // dial fast, and hang-ups wait at most 300 ms for the dial-up to end.
        COSDialService::Hooks h;
        h.helperStop = [this] { ++helperStops; };
        h.helperRestart = [this] { ++helperRestarts; };
        h.settleMs = 0;
        h.pollMs = 5;
        h.hangUpLimitMs = 300;
        return h;
    }
    int helperStops = 0, helperRestarts = 0;
};

// The dial-up's chat is given the number as it is dialled: the separators
// of a number as printed are left out, and a number with anything else
// (the Connection settings' own or the connection table's) starts no
// dial-up at all and says why.
TEST_F(OsDial, OnlyADialNumberReachesTheDialUp)
{
    struct Case {
        const char* what;
        const char* tableNumber; // "Sat Phone"'s dialno
        bool own;
        const char* ownNumber;
        // A null remote marks a number that must be refused before any dial-up starts.
        const char* remote; // nullptr: refused
    };
    // A number as printed keeps its digits and plus sign and drops spaces, hyphens and
    // parentheses: "+881 6-31 (0)" reaches the chat as "+8816310".
    const Case cases[] = {
        {"the table's number", "8816", false, "", "8816"},
        {"the table's number as printed", "+881 6-31 (0)", false, "", "+8816310"},
        {"the table's number with words", "8816 OK ATS0=1", false, "", nullptr},
        {"the own number as printed on a card", "8816", true, "00 870 7612 34567", "00870761234567"},
        {"the own number with words", "8816", true, "555 OK ATS0=1 OK ATDT555", nullptr},
        {"the own number with a tab", "8816", true, "555\tATS0=1", nullptr},
        {"the own number with a semicolon", "8816", true, "555;reboot", nullptr},
    };
    CRegistry& reg = GetRegistry();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        linktest::WriteNetIni();
        std::string net = testenv::ReadText(testenv::DataDir() + "/Net.Ini");
        // Replaces exactly the 12 characters of "dialno=8816\n" in the freshly seeded file with
        // the case's table number.
        net.replace(net.find("dialno=8816\n"), 12, std::string("dialno=") + c.tableNumber + "\n");
        testenv::WriteText(testenv::DataDir() + "/Net.Ini", net);
        reg.Assign(reg.m_DUNInfo.dialoveride, c.own);
        reg.Assign(reg.m_DUNInfo.phonenum, wxString::FromUTF8(c.ownNumber));
        // Saved so the link that dials reads the override and its number.
        reg.SaveConnection();
        FakeNetworkService fake;
        // The first reading finds the dial-up down; the second, taken after a start, finds it up.
        fake.script = {{kServiceDisconnected, kPppDisconnected}, {kServiceConnected, kPppConnected}};
        fake.startResult = true;
        COSDialService service(fake, LocationSwitch(), Hooks());
        SetDialService(&service);
        std::string failure;
        {
            CIPGlue link(nullptr, false);
            // Keeps the link's destruction from hanging up through the service.
            link.KeepLink();
            failure = FailureOf([&] { link.Dial(); });
            // A dial-up is remembered only when the number was accepted and a dial started.
            EXPECT_EQ(service.IsRemembered(), c.remote != nullptr);
        }
        // Cleared while service and fake still exist, so nothing later reaches them.
        SetDialService(nullptr);
        if (c.remote) {
            EXPECT_EQ(failure, "");
            ASSERT_EQ(fake.Starts().size(), 1u);
            EXPECT_EQ(fake.Starts()[0].remoteAddress, c.remote);
        } else {
            EXPECT_TRUE(fake.Starts().empty());
            EXPECT_NE(failure.find("The number to dial from"), std::string::npos) << failure;
            EXPECT_NE(failure.find("may hold only digits"), std::string::npos) << failure;
        }
    }
    reg.Assign(reg.m_DUNInfo.dialoveride, false);
    reg.Assign(reg.m_DUNInfo.phonenum, wxString());
}

TEST_F(OsDial, DialTable)
{
    struct Case {
        std::string name;
        std::vector<R> script;
        bool startOk;
        bool cancelled;
        std::string failure; // message start, "" = success
        int starts;
    };
    // The starts count is 0 where the first reading already decides the outcome: a dial-up found
    // up is used as it is, and one disconnecting fails without a start.
    const std::vector<Case> cases = {
        {"comes up",
         {{kServiceDisconnected, kPppDisconnected},
          {kServiceConnecting, kPppConnectingLink},
          {kServiceConnecting, kPppConnectingLink},
          {kServiceConnecting, kPppAuthenticating},
          {kServiceConnected, kPppConnected}},
         true,
         false,
         "",
         1},
        {"already up", {{kServiceConnected, kPppConnected}}, true, false, "", 0},
        {"start refused", {{kServiceDisconnected, kPppDisconnected}}, false, false, "no pppd 5 - ", 1},
        {"link fails",
         {{kServiceDisconnected, kPppDisconnected},
          {kServiceConnecting, kPppConnectingLink},
          {kServiceDisconnected, kPppDisconnected}},
         true,
         false,
         "Connection failed. 89 - ",
         1},
        {"cancelled",
         {{kServiceDisconnected, kPppDisconnected}, {kServiceConnecting, kPppConnectingLink}},
         true,
         true,
         "Connection canceled by user. 89 - ",
         1},
        {"disconnecting",
         {{kServiceDisconnecting, kPppTerminating}},
         true,
         false,
         "Service is disconnecting. 89 - ",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own log, so the counts below see only that case's lines.
        std::remove((testenv::DataDir() + "/pelmo.log").c_str());
        helperStops = 0;
        FakeNetworkService fake;
        fake.script = c.script;
        fake.startResult = c.startOk;
        // The start error leads the refusal message, giving "no pppd 5 - ".
        fake.startError = "no pppd";
        COSDialService service(fake, LocationSwitch(), Hooks());
        SetDialService(&service);
        {
            CIPGlue link(nullptr, false);
            link.KeepLink();
            // Cancelled before Dial, the dial is expected to end with "Connection canceled by
            // user. 89 - " after one start.
            if (c.cancelled)
                link.Cancel();
            // The EXPECT_TRUE inside is checked only when Dial returns; a throw is caught by
            // FailureOf.
            const std::string failure = FailureOf([&] { EXPECT_TRUE(link.Dial()); });
            // Compares only the start of the message, whose tail is not fixed.
            EXPECT_EQ(failure.substr(0, c.failure.size()), c.failure);
            // The prefix check alone passes any message when the expected failure is empty,
            // because substr(0, 0) is always empty; this check also requires a success to have no
            // message.
            EXPECT_EQ(failure.empty(), c.failure.empty());
            EXPECT_EQ(service.IsRemembered(), c.failure.empty());
            // The helper is stopped only for a dial-up this dial started and brought up.
            EXPECT_EQ(helperStops, c.starts == 1 && c.failure.empty() ? 1 : 0); // not for a dial-up found up
        }
        SetDialService(nullptr);
        ASSERT_EQ(static_cast<int>(fake.Starts().size()), c.starts);
        if (c.starts == 1) {
            // A copy of the first start's options; only the first start is expected.
            const DialOptions o = fake.Starts()[0];
            EXPECT_EQ(o.connection, "Network Connection");
            EXPECT_EQ(o.remoteAddress, "8816");
        }
        const std::string log = linktest::AppLog();
        EXPECT_NE(log.find("Dialing Network Connection using 8816"), std::string::npos) << log;
        // Two identical readings in a row log one line: Connecting and PPP Connecting Link appear
        // once though read twice.
        if (c.name == "comes up") {
            // One line per change: Connecting once, its PPP line twice.
            EXPECT_EQ(Count(log, "Connecting (1)"), 1);
            EXPECT_EQ(Count(log, "PPP Connecting Link (2)"), 1);
            EXPECT_EQ(Count(log, "PPP Authenticating (5)"), 1);
            EXPECT_EQ(Count(log, "Connection Connected (2)"), 1);
        }
    }
}

// The dial's deadline (connect timeout plus the allowance) is 64-bit: the
// longest connect timeout still lets a dial that comes up succeed.
TEST_F(OsDial, LongestConnectTimeoutStillDials)
{
    linktest::LinkSettings s;
    s.type = 3;
    // With INT_MAX as the connect timeout, adding the allowance goes past a 32-bit int, so this
    // dial succeeds only when the deadline is computed in 64 bits.
    s.connectTimeout = INT_MAX;
    linktest::Apply(s);
    FakeNetworkService fake;
    fake.script = {{kServiceDisconnected, kPppDisconnected},
                   {kServiceConnecting, kPppConnectingLink},
                   {kServiceConnected, kPppConnected}};
    COSDialService service(fake, LocationSwitch(), Hooks());
    SetDialService(&service);
    {
        CIPGlue link(nullptr, false);
        link.KeepLink();
        EXPECT_EQ(FailureOf([&] { EXPECT_TRUE(link.Dial()); }), "");
        EXPECT_TRUE(service.IsRemembered());
    }
    SetDialService(nullptr);
}

TEST_F(OsDial, HangUpTable)
{
    struct Case {
        std::string name;
        bool dialled;
        bool stopOk;
        std::vector<R> afterStop;
        std::string failure;
        bool result;
        // A dial-up not known to have ended stays remembered, to be asked
        // again.
        bool remembered;
    };
    // A dial-up asked to end that is still tearing down its link.
    const R terminating{kServiceDisconnecting, kPppTerminating};
    const std::vector<Case> cases = {
        {"nothing dialled", false, true, {}, "", false, false},
        {"goes down", true, true, {{kServiceDisconnected, kPppDisconnected}}, "", true, false},
        {"ends a while after the stop",
         true,
         true,
         {terminating, terminating, terminating, {kServiceDisconnected, kPppDisconnected}},
         "",
         true,
         false},
        {"stays up", true, true, {{kServiceConnected, kPppConnected}}, "Disconnection failed (89).", false, true},
        {"asked to end and never ends", true, true, {terminating}, "Disconnection failed (89).", false, true},
        {"disconnecting its link and never down",
         true,
         true,
         {{kServiceDisconnecting, kPppDisconnectingLink}},
         "Disconnection failed (89).",
         false,
         true},
        {"stop refused", true, false, {}, "Failed with error (5).", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        helperRestarts = 0;
        FakeNetworkService fake;
        // Every case brings a dial-up up the same way; only what follows the stop differs.
        fake.script = {{kServiceDisconnected, kPppDisconnected}, {kServiceConnected, kPppConnected}};
        // The readings the fake gives after the stop, in order; "ends a while after the stop"
        // reads terminating three times before down.
        fake.afterStop = c.afterStop;
        // A refused stop gives "Failed with error (5)." and leaves the dial-up remembered.
        fake.stopResult = c.stopOk;
        COSDialService service(fake, LocationSwitch(), Hooks());
        SetDialService(&service);
        {
            CIPGlue link(nullptr, false);
            link.KeepLink();
            if (c.dialled) {
                ASSERT_TRUE(link.Dial());
            }
            // Stays false when HangUp throws, since the assignment inside the lambda is then
            // skipped.
            bool result = false;
            EXPECT_EQ(FailureOf([&] { result = service.HangUp(); }), c.failure);
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(service.IsRemembered(), c.remembered);
            // The helper is restarted once for each dialled link, whether the hang-up succeeds or
            // fails.
            EXPECT_EQ(helperRestarts, c.dialled ? 1 : 0);
            // A second dial after the hang-up is allowed again.
        }
        SetDialService(nullptr);
    }
}

TEST_F(OsDial, SecondDialWhileOneIsRememberedDoesNothing)
{
    FakeNetworkService fake;
    fake.script = {{kServiceDisconnected, kPppDisconnected}, {kServiceConnected, kPppConnected}};
    COSDialService service(fake, LocationSwitch(), Hooks());
    SetDialService(&service);
    {
        CIPGlue link(nullptr, false);
        link.KeepLink();
        EXPECT_TRUE(link.Dial());
        CIPGlue other(nullptr, false);
        other.KeepLink();
        // A second link's dial while one is remembered returns false and starts nothing.
        EXPECT_FALSE(other.Dial());
        EXPECT_EQ(fake.Starts().size(), 1u);
        // The link that goes hangs up a remembered dial-up unless kept.
    }
    SetDialService(nullptr);
}

// Another process holds the device lock (the lock helper program). Gateway
// signal 1 goes out before the wait for the lock, so a holder that lets go
// on it lets the dial through; a holder that keeps the device makes the
// dial fail after `comtimeout` seconds, before anything is started.
TEST_F(OsDial, DeviceHeldByAnotherProcess)
{
    const std::string helper = PELMO_BINARY_DIR "/tests/mutex_helper";
    struct Case {
        std::string name;
        bool holderLetsGo;
        int comtimeout;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"holder lets go on signal 1", true, 60, ""},
        {"holder keeps the device", false, 1, "COM Device is busy. Try again later."},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A directory per row, so one holder's locked, release and quit files are never seen by
        // the next row.
        const std::string dir = testenv::Home() + "/holder" + std::to_string(++row);
        std::filesystem::create_directories(dir);
        const pid_t holder =
            proc::Spawn({helper, COSDialService::kDeviceLockName, dir, COSDialService::DeviceLockFolder()});
        ASSERT_GT(holder, 0);
        bool locked = false;
        // Polls up to 3000 times 10 ms, about 30 seconds, for the holder to report that it holds
        // the lock.
        for (int i = 0; i < 3000 && !(locked = testenv::Exists(dir + "/locked")); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(locked);

        // Cleared only once the lock is held, so the first signal seen is the dial's.
        testenv::Context().ClearSignals();
        std::remove((testenv::DataDir() + "/pelmo.log").c_str());
        std::atomic<bool> done{false};
        // Plays the holder's side: the first signal being 1 makes it write release; done ends the
        // loop once the dial has returned.
        std::thread watcher([&] {
            // The holder's side: it gives the device back when signal 1 comes.
            while (!done && c.holderLetsGo) {
                const std::vector<int> signals = testenv::Context().Signals();
                if (!signals.empty() && signals[0] == 1) {
                    testenv::WriteText(dir + "/release", "x");
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });

        FakeNetworkService fake;
        fake.script = {{kServiceDisconnected, kPppDisconnected}, {kServiceConnected, kPppConnected}};
        COSDialService service(fake, LocationSwitch(), Hooks());
        SetDialService(&service);
        CRegistry& r = GetRegistry();
        // The wait for the device lock is bounded by comtimeout seconds.
        r.Assign(r.m_DUNInfo.comtimeout, c.comtimeout);
        const auto start = std::chrono::steady_clock::now();
        std::string failure;
        {
            CIPGlue link(nullptr, false);
            link.KeepLink();
            failure = FailureOf([&] { link.Dial(); });
        }
        // Measured around the dial and the link's destruction, for the deadline checks below.
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The watcher is stopped and joined before the checks read the shared state.
        done = true;
        watcher.join();
        SetDialService(nullptr);

        EXPECT_EQ(failure.substr(0, c.failure.size()), c.failure);
        EXPECT_EQ(failure.empty(), c.failure.empty()) << failure;
        const std::vector<int> signals = testenv::Context().Signals();
        ASSERT_FALSE(signals.empty());
        // Signal 1 goes out before the wait for the lock, in both rows.
        EXPECT_EQ(signals[0], 1);
        if (c.holderLetsGo) {
            EXPECT_EQ(fake.Starts().size(), 1u);
            EXPECT_LT(seconds, c.comtimeout); // let through, not timed out
        } else {
            EXPECT_TRUE(fake.Starts().empty());
            // Failed at its deadline (room left for a loaded machine).
            EXPECT_GE(seconds, 0.9 * c.comtimeout);
            EXPECT_LT(seconds, c.comtimeout + 20.0);
            // No "Dialing" line: the dial failed before anything was started.
            EXPECT_EQ(linktest::AppLog().find("Dialing"), std::string::npos);
        }

        // Release and quit are written for both rows before SIGTERM, and waitpid reaps the holder
        // so no child outlives the row.
        testenv::WriteText(dir + "/release", "x");
        testenv::WriteText(dir + "/quit", "x");
        ::kill(holder, SIGTERM);
        ::waitpid(holder, nullptr, 0);
    }
}

} // namespace
