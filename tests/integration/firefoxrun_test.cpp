// The real Firefox ESR on the profile we write: through the recording
// proxy at compression 1, directly at compression 3, and nowhere offline.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>

#include "integration/firefox.h"
#include "integration/lumothread.h"
#include "netns.h"
#include "platform/process.h"
#include "profiles.h"

using namespace profiles;

namespace {

void WaitForFile(const std::string& path)
{
    for (int i = 0; i < 300 && !testenv::Exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// Runs a wrapper with the arguments, headless, at most `seconds`. A first
// start on a fresh profile takes seconds alone and minutes on a loaded
// machine: the default bound only ends a run that never ends.
int RunBrowser(const std::string& wrapper, const std::vector<std::string>& args, int seconds = 300)
{
    std::vector<std::string> argv{"timeout", std::to_string(seconds), wrapper};
    argv.insert(argv.end(), args.begin(), args.end());
    return proc::SpawnAndWait(argv);
}

TEST(RealFirefox, BrowsesThroughTheProxyDirectlyOrNotAtAll)
{
    if (!testenv::Exists("/usr/lib/firefox-esr/firefox-bin"))
        GTEST_SKIP() << "Firefox ESR is not installed (/usr/lib/firefox-esr/firefox-bin)";
    PELMO_IN_PRIVATE_NETWORK();

    CleanDataFolder();
    const std::string home = testenv::Home();
    const std::string proxyLog = home + "/proxy.txt", directLog = home + "/direct.txt";
    const std::string peer = std::string(PELMO_TEST_DIR) + "/peers/http_recorder.py";
    const pid_t proxy = proc::Spawn({kPython, peer, "127.0.0.7", "3120", proxyLog, home + "/proxy.ready"});
    const pid_t direct = proc::Spawn({kPython, peer, "127.0.0.8", "8080", directLog, home + "/direct.ready"});
    WaitForFile(home + "/proxy.ready");
    WaitForFile(home + "/direct.ready");

    testenv::WriteText(testenv::DataDir() + "/Net.Ini", "[LUMO]\ntest=127.0.0.7\n");
    auto& reg = GetRegistry();
    reg.proxy = "test";
    reg.compression = 1;
    ::setenv("MOZ_HEADLESS", "1", 1);
    const std::string shots = std::string(PELMO_BINARY_DIR) + "/test-output";
    fs::create_directories(shots);

    std::string wrapper, offline;
    {
        CLumoThread thread(nullptr, BROWSE_OFFLINE);
        wrapper = thread.Browser().GetLaunchBundle().utf8_string();
        offline = thread.Browser().OfflineLauncher().utf8_string();
    }
    fs::remove(shots + "/browse.png");
    EXPECT_EQ(RunBrowser(wrapper, {"--screenshot", shots + "/browse.png", "http://pelmo-test.invalid/"}), 0);
    EXPECT_NE(testenv::ReadText(proxyLog).find("GET http://pelmo-test.invalid/ HTTP/1.1\n"), std::string::npos)
        << testenv::ReadText(proxyLog);
    auto pixel = testenv::Python("integration/png_pixel.py", {shots + "/browse.png"});
    EXPECT_EQ(pixel.out, "0 255 0\n") << "the proxy's green page";

    // Compression 3: no proxy, the older proxy lines stay in the profile.
    reg.compression = 3;
    {
        CLumoThread thread(nullptr, BROWSE_OFFLINE);
    }
    fs::remove(proxyLog);
    EXPECT_EQ(RunBrowser(wrapper, {"--screenshot", home + "/direct.png", "http://127.0.0.8:8080/direct"}), 0);
    EXPECT_FALSE(testenv::Exists(proxyLog)) << testenv::ReadText(proxyLog);
    EXPECT_NE(testenv::ReadText(directLog).find("GET /direct HTTP/1.1\n"), std::string::npos)
        << testenv::ReadText(directLog);

    // Offline: the page never loads (the screenshot waits for it until the
    // time limit), and neither listener hears of it.
    reg.compression = 1;
    {
        CLumoThread thread(nullptr, BROWSE_OFFLINE);
        thread.Browser().SetOnline(false);
    }
    fs::remove(proxyLog);
    fs::remove(directLog);
    RunBrowser(offline, {"--screenshot", home + "/offline.png", "http://pelmo-test.invalid/offline"}, 15);
    EXPECT_EQ(testenv::ReadText(proxyLog).find("offline"), std::string::npos) << testenv::ReadText(proxyLog);
    EXPECT_EQ(testenv::ReadText(directLog).find("offline"), std::string::npos) << testenv::ReadText(directLog);

    ::unsetenv("MOZ_HEADLESS");
    for (pid_t pid : {proxy, direct}) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
}

} // namespace
