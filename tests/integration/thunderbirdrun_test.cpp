// The real Thunderbird on the profile we write: it logs in to a recording
// POP3 listener as our user, is stopped by an account change and comes
// back as the new user; its own rewrite of prefs.js keeps our values.
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

#include "integration/mailclientinit.h"
#include "netns.h"
#include "platform/process.h"
#include "profiles.h"
#include "settings/gatewayaccount.h"

using namespace profiles;

namespace {

// Thunderbird logs in once, at its start. A start on a fresh profile takes
// about ten seconds of a core, stretched to minutes on a loaded machine;
// the bound only ends a login that never comes.
constexpr int kLoginWaitSeconds = 300;

// Waits until the file holds `text`, at most `seconds`.
bool WaitFor(const std::string& file, const std::string& text, int seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (testenv::ReadText(file).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

TEST(RealThunderbird, LogsInAsOurUserAndFollowsAnAccountChange)
{
    if (!testenv::Exists("/usr/lib/thunderbird/thunderbird-bin"))
        GTEST_SKIP() << "Thunderbird is not installed (/usr/lib/thunderbird/thunderbird-bin)";
    PELMO_IN_PRIVATE_NETWORK();

    CleanDataFolder();
    const std::string record = testenv::Home() + "/pop3.txt", portFile = testenv::Home() + "/pop3.port";
    const pid_t listener =
        proc::Spawn({kPython, std::string(PELMO_TEST_DIR) + "/peers/pop3_recorder.py", record, portFile});
    ASSERT_GT(listener, 0);
    for (int i = 0; i < 300 && testenv::ReadText(portFile).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int pop3 = std::atoi(testenv::ReadText(portFile).c_str());
    ASSERT_GT(pop3, 0);
    const int smtp = 2599;
    const wxString fullName = "Ann \"Skipper\" O'Neil \\ Lee";

    ::setenv("MOZ_HEADLESS", "1", 1);
    {
        CMailClientInit clients;
        clients.StopClients();
        clients.SetAccount("alice", "pw");
        clients.InitProfiles(nullptr, "alice", fullName, "Pelmo");
        clients.SetPorts(pop3, smtp);
        clients.LaunchClient(1);
    }
    EXPECT_TRUE(WaitFor(record, "USER alice\n", kLoginWaitSeconds)) << testenv::ReadText(record);

    InstallMailClientAccountHook();
    ApplyGatewayAccount("alice", "bob", "pw", fullName);
    SetMailClientAccountHook(nullptr);
    {
        CThunderbird tb;
        EXPECT_TRUE(tb.FindRunning().empty()) << "stopped before its profile was rewritten";
    }
    const std::string prefs = testenv::ReadText(testenv::DataDir() + "/profile.DEzaz/prefs.js");
    EXPECT_EQ(prefs.rfind("// Mozilla User Preferences", 0), 0u) << "Thunderbird has written the file itself";
    for (const std::string& line : std::vector<std::string>{
             "user_pref(\"mail.identity.id1.fullName\", \"Ann \\\"Skipper\\\" O'Neil \\\\ Lee\");",
             "user_pref(\"mail.smtpserver.smtp1.port\", " + std::to_string(smtp) + ");",
             "user_pref(\"mail.server.server2.port\", " + std::to_string(pop3) + ");",
             "user_pref(\"mail.server.server2.userName\", \"bob\");",
         })
        EXPECT_NE(prefs.find("\n" + line + "\n"), std::string::npos) << line << "\n" << prefs;

    {
        CMailClientInit clients;
        clients.LaunchClient(1);
    }
    EXPECT_TRUE(WaitFor(record, "USER bob\n", kLoginWaitSeconds)) << testenv::ReadText(record);
    {
        CMailClientInit clients;
        clients.StopClients();
    }
    ::unsetenv("MOZ_HEADLESS");
    ::kill(listener, SIGTERM);
}

} // namespace
