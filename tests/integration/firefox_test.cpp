// The browser profile: proxy ports by compression level, the proxy
// preferences in their order, the host from the connection table, the
// image switch, and the short-lived uses that stop only our browser.
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "integration/firefox.h"
#include "integration/lumothread.h"
#include "integration/mailclientinit.h"
#include "platform/process.h"
#include "profiles.h"
#include "settings/gatewayaccount.h"
#include "transfer/dialservice.h"
#include "transfer/gatewaysim.h"
#include "transfer/linkfixture.h"

using namespace profiles;

namespace {

// Levels 0, 1 and 2 map to the consecutive ports 3119 to 3121, and level 3 gives -1. Any other
// level gives 0, including -1, which the cast turns into the largest unsigned value.
TEST(ProxyPort, ByCompressionLevel)
{
    const std::pair<int, int> cases[] = {{0, 3119}, {1, 3120}, {2, 3121}, {3, -1}, {4, 0}, {99, 0}, {-1, 0}};
    for (const auto& [level, port] : cases)
        EXPECT_EQ(CLumo::ProxyPortForCompression(static_cast<unsigned>(level)), port) << level;
}

// Each test starts from a clean data folder with a fake Firefox folder registered. The factory
// prefs.js is a single comment line, and the connection table names two entries. The registry
// starts at proxy "sea", compression 1 and images off.
class BrowserProfile : public ::testing::Test {
protected:
    void SetUp() override
    {
        CleanDataFolder();
        m_programDir = FakeProgramDir("firefox", "firefox-bin");
        GetRegistry().WriteString("Misc", "firefoxdir", wxString::FromUTF8(m_programDir));
        m_factory = testenv::DataDir() + "/programs/resources";
        testenv::WriteText(m_factory + "/profile.Lumo.prefs.js", "// shipped\n");
        testenv::Context().resourcesDir = wxString::FromUTF8(m_factory);
        // The "quote" entry's address holds a double quote and a backslash, so a test can check
        // how a host is escaped when it is written into prefs.js.
        testenv::WriteText(testenv::DataDir() + "/Net.Ini", "[LUMO]\nsea=10.1.2.3\nquote=a\"b\\c\n");
        auto& reg = GetRegistry();
        reg.proxy = "sea";
        reg.compression = 1;
        reg.images = false;
    }
    // The prefs.js of the profile folder that constructing a CLumoThread writes in the data
    // folder.
    std::string Prefs() { return testenv::ReadText(testenv::DataDir() + "/profile.Lumo/prefs.js"); }
    std::string m_programDir, m_factory;
};

// The expected block is the type line, the share line, five port lines, five host lines, the
// homepage, the image line and the no-proxy list: fifteen lines. The host is passed already
// quoted, and the image value is passed as text.
std::string ProxyLines(const std::string& port, const std::string& host, const std::string& image)
{
    std::string text = "user_pref(\"network.proxy.type\",1);\n"
                       "user_pref(\"network.proxy.share_proxy_settings\",true);\n";
    for (const char* p : {"ftp", "gopher", "http", "ssl", "socks"})
        text += std::string("user_pref(\"network.proxy.") + p + "_port\"," + port + ");\n";
    for (const char* p : {"ftp", "gopher", "http", "ssl", "socks"})
        text += std::string("user_pref(\"network.proxy.") + p + "\"," + host + ");\n";
    return text +
        "user_pref(\"browser.startup.homepage\",\"http://mobile.pelmo.example/\");\n"
        "user_pref(\"permissions.default.image\"," +
        image +
        ");\n"
        "user_pref(\"network.proxy.no_proxies_on\",\"localhost, 127.0.0.1, 192.168.0.0/16, 172.16.0.0/12, "
        "10.0.0.0/8\");\n";
}

TEST_F(BrowserProfile, FifteenProxyPreferencesInTheirOrder)
{
    {
        // Constructing and destroying the thread is enough to write the profile; nothing is run.
        CLumoThread thread(nullptr, BROWSE_OFFLINE);
    }
    // Compression 1 gives port 3120, "sea" resolves to its address from Net.Ini, and images off is
    // written as 1. All of this follows the shipped line.
    EXPECT_EQ(Prefs(), "// shipped\n" + ProxyLines("3120", "\"10.1.2.3\"", "1"));
    EXPECT_EQ(Mode(testenv::DataDir() + "/profile.Lumo"), 0700);
}

TEST_F(BrowserProfile, NoProxyWritesOnlyTheTypeAndKeepsOlderLines)
{
    {
        CLumoThread thread(nullptr, BROWSE_OFFLINE);
    }
    const std::string before = Prefs();
    GetRegistry().compression = 3;
    {
        CLumoThread thread(nullptr, BROWSE_OFFLINE);
    }
    std::string expected = before;
    // "type\",1" is seven characters. Compression 3 rewrites only that line, as "type\", 0" with a
    // blank, and every proxy line from the first run stays.
    expected.replace(expected.find("type\",1"), 7, "type\", 0");
    EXPECT_EQ(Prefs(), expected);
    // A level with no entry in the port table leaves the file exactly as compression 3 did.
    GetRegistry().compression = 7;
    {
        CLumoThread thread(nullptr, BROWSE_OFFLINE);
    }
    EXPECT_EQ(Prefs(), expected);
}

TEST_F(BrowserProfile, HostImagesAndThePortOfEachLevel)
{
    struct Case {
        const char* proxy;
        int compression;
        bool images;
        std::string port, host, image;
    };
    // Images on is written as 2 and off as 1. A proxy name missing from Net.Ini is written as the
    // host itself, and the "quote" entry comes out with its quote and backslash each escaped.
    const Case cases[] = {
        {"sea", 0, true, "3119", "\"10.1.2.3\"", "2"},
        {"sea", 2, false, "3121", "\"10.1.2.3\"", "1"},
        {"proxy.example.org", 1, false, "3120", "\"proxy.example.org\"", "1"},
        {"quote", 1, false, "3120", "\"a\\\"b\\\\c\"", "1"},
    };
    for (const auto& c : cases) {
        // Removing the profile makes each case start again from the shipped copy instead of
        // rewriting the previous case's lines.
        fs::remove_all(testenv::DataDir() + "/profile.Lumo");
        auto& reg = GetRegistry();
        reg.proxy = c.proxy;
        reg.compression = c.compression;
        reg.images = c.images;
        {
            CLumoThread thread(nullptr, BROWSE_OFFLINE);
        }
        EXPECT_EQ(Prefs(), "// shipped\n" + ProxyLines(c.port, c.host, c.image)) << c.proxy << c.compression;
    }
}

TEST_F(BrowserProfile, ShortLivedUsesStopOnlyOurBrowserThenRewrite)
{
    std::string wrapper;
    {
        CLumoThread thread(nullptr, BROWSE_OFFLINE);
        wrapper = thread.Browser().GetLaunchBundle().utf8_string();
    }
    const std::string profile = testenv::DataDir() + "/profile.Lumo";
    ::setenv("PELMO_ARGV_STAY", "1", 1);
    const pid_t ours = proc::Spawn({wrapper, "http://example.invalid/"});
    const pid_t decoy = proc::Spawn({m_programDir + "/firefox-bin", "-Profile", testenv::Home() + "/elsewhere"});
    ::unsetenv("PELMO_ARGV_STAY");
    ASSERT_TRUE(RunsRecorder(ours) && RunsRecorder(decoy));

    // What a browser leaves behind when it ends: its own prefs.js.
    testenv::WriteText(profile + "/prefs.js", "user_pref(\"network.proxy.type\", 0);\n");
    GetRegistry().proxy = "other.example";
    CLumoThread::UpdateProfileAndStopBrowser();
    int status = 0;
    // WNOHANG returns the pid only once the child has ended. The stop must have ended our wrapper
    // and left the decoy, which returns 0, running.
    EXPECT_EQ(::waitpid(ours, &status, WNOHANG), ours);
    EXPECT_EQ(::waitpid(decoy, &status, WNOHANG), 0);
    // The lines written after the stop, each now with its blank.
    std::string rewritten = ProxyLines("3120", "\"other.example\"", "1");
    // The stop rewrites every line with a blank after each quoted name's comma. The loop inserts
    // that blank, and the step of 3 moves past the inserted text so no spot is handled twice.
    for (size_t at = 0; (at = rewritten.find("\",", at)) != std::string::npos; at += 3)
        rewritten.replace(at, 2, "\", ");
    EXPECT_EQ(Prefs(), rewritten);

    // The factory reset: stop, then the shipped copy.
    ::setenv("PELMO_ARGV_STAY", "1", 1);
    const pid_t again = proc::Spawn({wrapper});
    ::unsetenv("PELMO_ARGV_STAY");
    ASSERT_TRUE(RunsRecorder(again));
    {
        CLumoThread thread(nullptr, BROWSE_OFFLINE);
        // FactoryDefaults must stop the running wrapper and put back the shipped prefs.js alone.
        thread.FactoryDefaults();
    }
    EXPECT_EQ(::waitpid(again, &status, WNOHANG), again);
    EXPECT_EQ(Prefs(), "// shipped\n");
    ::kill(decoy, SIGKILL);
    ::waitpid(decoy, &status, 0);
}

// A dial service that only counts what the links ask of it.
class CountingDialService : public DialServiceBackend {
public:
    // Every backend call adds one, so any use of the dial service during the short-lived uses
    // shows up as a non-zero count.
    int calls = 0;
    bool Dial(CIPGlue&) override { return ++calls, true; }
    bool HangUp() override { return ++calls, true; }
    bool IsRemembered() override { return ++calls, true; }
    void Forget() override { ++calls; }
    bool IsConnected() override { return ++calls, true; }
    void LinkDestroyed(CIPGlue&) override { ++calls; }
};

// With a gateway simulator running and a dial-up link configured, updating the profile, resetting
// it and applying a gateway account must not touch the dial service. They must also raise no
// signal and open no connection to the simulator.
TEST_F(BrowserProfile, ShortLivedUsesOpenNoLinkAndHangUpNothing)
{
    gwsim::GatewaySim sim(testenv::Home() + "/gateway");
    sim.AddAccount("captain", "s3cret");
    ASSERT_TRUE(sim.Start());
    linktest::WriteNetIni();
    linktest::LinkSettings settings;
    settings.port = sim.Port();
    settings.type = 3; // a dial-up: a link going away would hang it up
    linktest::Apply(settings);
    testenv::Context().resourcesDir = wxString::FromUTF8(std::string(PELMO_SOURCE_DIR) + "/resources");
    CountingDialService dial;
    SetDialService(&dial);
    // Clearing here means only signals raised by the calls below are checked.
    testenv::Context().ClearSignals();

    CLumoThread::UpdateProfileAndStopBrowser();
    {
        CLumoThread thread(nullptr, BROWSE_OFFLINE);
        thread.FactoryDefaults();
    }
    InstallMailClientAccountHook();
    ApplyGatewayAccount("captain", "mate", "pw", "Mate");
    SetMailClientAccountHook(nullptr);
    SetDialService(nullptr);

    EXPECT_EQ(dial.calls, 0);
    EXPECT_TRUE(testenv::Context().Signals().empty());
    // The pause lets a connection started late reach the simulator before its count is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(sim.Connections(), 0);
}

} // namespace
