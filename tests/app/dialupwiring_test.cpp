// The operating system's dial-up as the program installs it: the paths of
// pppd, the peers folder, the PPP log and the private folder from the
// settings, a server link of a dial-up connection type reaching pppd (a
// recording stand-in) through Connect, and the PPP log followed into the
// application log for as long as that link exists.
#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/startup.h"
#include "platform/helpertool.h"
#include "support/fakehelpertool.h"
#include "support/pppdstandin.h"
#include "support/testenv.h"
#include "transfer/ipglue.h"
#include "transfer/linkfixture.h"

namespace fs = std::filesystem;

namespace {

// A listening socket on a free loopback port, standing in for the gateway
// server (the connection completes in the backlog).
using Listener = testenv::SilentGateway;

void Append(const std::string& path, const std::string& text)
{
    testenv::WriteText(path, testenv::ReadText(path) + text);
}

bool WaitForText(const std::string& needle)
{
    for (int i = 0; i < 1500; ++i) { // at most 30 s
        if (linktest::AppLog().find(needle) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::vector<std::string> SplitNul(const std::string& all)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t nul = all.find('\0', start);
        out.push_back(all.substr(start, nul == std::string::npos ? std::string::npos : nul - start));
        if (nul == std::string::npos)
            return out;
        start = nul + 1;
    }
}

} // namespace

TEST(DialUpWiring, PathsComeFromTheSettingsWithDefaults)
{
    const std::string data = testenv::DataDir();
    struct Case {
        std::string settings;
        PppdPaths expected;
    };
    PppdPaths defaults;
    defaults.program = "/usr/sbin/pppd";
    defaults.peersDir = "/etc/ppp/peers";
    defaults.logFile = "/var/log/ppp.log";
    defaults.privateDir = data + "/ppp-private";
    PppdPaths set = defaults;
    set.program = "/opt/ppp/pppd";
    set.peersDir = "/srv/peers";
    set.logFile = "/srv/log/ppp.log";
    set.privateDir = "/srv/private";
    const std::vector<Case> cases = {
        {"[Misc]\nminimal=0\n", defaults},
        {"[Misc]\npppd=/opt/ppp/pppd\nppppeers=/srv/peers\nppplog=/srv/log/ppp.log\npppprivate=/srv/private\n", set},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        testenv::LoadSettingsFile(c.settings);
        const PppdPaths p = ReadDialUpPaths(wxString::FromUTF8(data));
        EXPECT_EQ(p.program, c.expected.program);
        EXPECT_EQ(p.peersDir, c.expected.peersDir);
        EXPECT_EQ(p.logFile, c.expected.logFile);
        EXPECT_EQ(p.privateDir, c.expected.privateDir);
        // What is not a setting keeps the system's places.
        EXPECT_EQ(p.runDir, "/run");
        EXPECT_EQ(p.netDir, "/sys/class/net");
    }
}

TEST(DialUpWiring, ConnectDialsThroughPppdAndFollowsItsLogWhileTheLinkExists)
{
    const std::string home = testenv::Home();
    for (const char* dir : {"/records", "/bin", "/peers", "/run", "/net"})
        fs::create_directories(home + dir);
    const std::string records = home + "/records";
    PppdPaths paths = ReadDialUpPaths(wxString::FromUTF8(testenv::DataDir()));
    paths.program = home + "/bin/pppd";
    paths.peersDir = home + "/peers";
    paths.logFile = home + "/ppp.log";
    paths.runDir = home + "/run";
    paths.netDir = home + "/net";
    paths.chatScriptsDir = home + "/chatscripts";
    testenv::InstallPppdStandIn(home);
    testenv::WriteText(records + "/script",
                       "{\"exit\": 0, \"delay\": 0.3, \"daemon\": true, \"rundir\": \"" + paths.runDir +
                           "\", \"netdir\": \"" + paths.netDir + "\"}");
    testenv::WriteText(paths.logFile, "Dec 12 10:00:00 host pppd[7]: written before the dial\n");

    Listener server;
    ASSERT_GT(server.port, 0);
    linktest::WriteNetIni();
    linktest::LinkSettings s;
    s.type = 3; // a dial-up whose profile dials 8816
    s.port = server.port;
    linktest::Apply(s);
    CRegistry& r = GetRegistry();
    r.Assign(r.m_DUNInfo.connection, wxString("satphone"));
    r.Assign(r.m_DUNInfo.username, wxString("sailor"));
    r.Assign(r.m_DUNInfo.password, wxString::FromUTF8("p\"w \\x"));
    r.SaveConnection();
    std::remove((testenv::DataDir() + "/pelmo.log").c_str());

    testenv::FakeHelperTool helper;
    SetHelperTool(&helper);
    {
        OSDialUp dialUp(paths);
        {
            CIPGlue link(nullptr, false);
            ASSERT_NO_THROW(link.Connect()) << linktest::AppLog();
            EXPECT_TRUE(link.Socket().IsOpen());
            EXPECT_TRUE(dialUp.Service().IsConnected());
            EXPECT_EQ(helper.Calls(), std::vector<std::string>{"stop"});

            // pppd got the peers file of the connection, the private file
            // with the account and the profile's number, and the log.
            const std::vector<std::string> argv = SplitNul(testenv::ReadText(records + "/argv"));
            ASSERT_EQ(argv.size(), 7u);
            EXPECT_EQ(argv[1], paths.peersDir + "/satphone");
            EXPECT_EQ(fs::path(argv[3]).parent_path().string(), paths.privateDir);
            EXPECT_EQ(argv[5], "logfile");
            EXPECT_EQ(argv[6], paths.logFile);
            const std::string privateFile = testenv::ReadText(records + "/private");
            EXPECT_NE(privateFile.find("user \"sailor\"\npassword \"p\\\"w \\\\x\"\n"), std::string::npos)
                << privateFile;
            EXPECT_NE(privateFile.find(" -T '8816'\"\n"), std::string::npos) << privateFile;
            EXPECT_EQ(testenv::ReadText(records + "/modes"), "600 700");

            // While the link exists, what pppd writes reaches the
            // application log.
            Append(paths.logFile, "Dec 12 10:00:05 host pppd[7]: local  IP address 10.64.0.2\n");
            EXPECT_TRUE(WaitForText("     PPP local  IP address 10.64.0.2\n")) << linktest::AppLog();
        }
        // The link went: it hung up (the daemon is gone) and stopped
        // following the log.
        EXPECT_FALSE(dialUp.Service().IsRemembered());
        EXPECT_FALSE(testenv::Exists(paths.runDir + "/ppp0.pid"));
        EXPECT_EQ(helper.Calls(), (std::vector<std::string>{"stop", "stop", "start"}));
        Append(paths.logFile, "Dec 12 10:00:09 host pppd[9]: written after the link went\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    SetHelperTool(nullptr);
    const std::string log = linktest::AppLog();
    EXPECT_NE(log.find("Dialing satphone using 8816"), std::string::npos) << log;
    EXPECT_EQ(log.find("written before the dial"), std::string::npos) << log;
    EXPECT_EQ(log.find("written after the link went"), std::string::npos) << log;
}

TEST(DialUpWiring, AMissingPppLogIsReportedAndTheDialGoesOn)
{
    // No log file at all: one line says so, and the dial is not affected.
    PppdPaths paths = ReadDialUpPaths(wxString::FromUTF8(testenv::DataDir()));
    paths.program = testenv::Home() + "/no-such-pppd";
    paths.logFile = testenv::Home() + "/missing/ppp.log";
    linktest::WriteNetIni();
    linktest::LinkSettings s;
    s.type = 3;
    linktest::Apply(s);
    std::remove((testenv::DataDir() + "/pelmo.log").c_str());
    {
        OSDialUp dialUp(paths);
        CIPGlue link(nullptr, false);
        link.KeepLink();
        std::string failure;
        try {
            link.Dial();
        } catch (const CBlockingSocketException& e) {
            failure = e.Message();
        }
        // There is no pppd here either: the dial fails, and says so.
        EXPECT_FALSE(failure.empty());
    }
    const std::string log = linktest::AppLog();
    EXPECT_NE(log.find("Can find or open pppd log file \"" + paths.logFile + "\""), std::string::npos) << log;
}
