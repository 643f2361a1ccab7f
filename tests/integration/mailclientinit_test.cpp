// The facade over both mail programs: i.Scribe before Thunderbird, the
// launch index, and the account change installed as the settings hook.
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "integration/mailclientinit.h"
#include "platform/launcher.h"
#include "platform/process.h"
#include "profiles.h"
#include "settings/gatewayaccount.h"
#include "support/fakelauncher.h"

using namespace profiles;

namespace {

class MailClients : public ::testing::Test {
protected:
    // Both mail programs get a program directory recorded in the registry. The test then uses the
    // paths of their two profile files.
    void SetUp() override
    {
        CleanDataFolder();
        m_tb = FakeProgramDir("thunderbird", "thunderbird-bin");
        m_scribe = FakeProgramDir("Scribe.app/Contents/MacOS", "Scribe");
        GetRegistry().WriteString("Misc", "thunderbirddir", wxString::FromUTF8(m_tb));
        GetRegistry().WriteString("Misc", "scribedir", wxString::FromUTF8(m_scribe));
        m_prefs = testenv::DataDir() + "/profile.DEzaz/prefs.js";
        m_options = testenv::DataDir() + "/ScribeOptions.xml";
    }
    void TearDown() override
    {
        // The launcher and both hooks are process-wide, so they are cleared to keep them from
        // leaking into later tests.
        SetLauncher(nullptr);
        SetMailClientAccountHook(nullptr);
        SetMailClientPortsHook(nullptr);
    }
    std::string m_tb, m_scribe, m_prefs, m_options;
};

TEST_F(MailClients, EveryOperationReachesIScribeFirst)
{
    CMailClientInit clients;
    // With both profiles gone and nothing to restore them from, each writer
    // logs its failure: the order of the lines is the order of the calls.
    const std::string empty = testenv::DataDir() + "/programs/no-resources";
    // An empty resources folder leaves the writers nothing to rebuild the profiles from, so each
    // of them logs a failure.
    fs::create_directories(empty);
    testenv::Context().resourcesDir = wxString::FromUTF8(empty);
    // The four operations of the facade; each must reach both profile writers.
    const std::function<void()> ops[] = {
        [&] { clients.SetAccount("bob", "pw"); },
        [&] { clients.UpdateProfiles("bob", "Bob", "Pelmo"); },
        [&] { clients.InitProfiles("/opt/pelmo/pelmo", "bob", "Bob", "Pelmo"); },
        [&] { clients.SetPorts(1100, 2500); },
    };
    int n = 0;
    for (const auto& op : ops) {
        // Both files are removed before each operation, so that each writer fails and logs a line
        // naming its file.
        fs::remove(m_options);
        fs::remove(m_prefs);
        CaptureLog log;
        op();
        // The list size acts as "not found", so a writer that logged nothing fails the first two
        // checks.
        size_t firstScribe = log.lines.size(), lastScribe = 0, firstPrefs = log.lines.size();
        for (size_t i = 0; i < log.lines.size(); ++i) {
            if (log.lines[i].find("ScribeOptions.xml") != std::string::npos) {
                firstScribe = std::min(firstScribe, i);
                lastScribe = i;
            }
            if (log.lines[i].find("prefs.js") != std::string::npos)
                firstPrefs = std::min(firstPrefs, i);
        }
        EXPECT_LT(firstScribe, log.lines.size()) << "operation " << n;
        EXPECT_LT(firstPrefs, log.lines.size()) << "operation " << n;
        // Every options-file line must come before the first prefs line. For example, lines
        // [options, options, prefs] give 1 < 2.
        EXPECT_LT(lastScribe, firstPrefs) << "operation " << n;
        ++n;
    }
}

TEST_F(MailClients, LaunchClientStartsOnlyIndexZeroAndOne)
{
    testenv::FakeLauncher launcher;
    SetLauncher(&launcher);
    CMailClientInit clients;
    // Only 0 and 1 reach the launcher; the other indexes are ignored. Since 0 is asked before 1,
    // the calls come in that order.
    for (int index : {2, -1, 0, 7, 1})
        clients.LaunchClient(index);
    const auto calls = launcher.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].target, m_scribe + "/Scribe");
    // Index 1 starts through a launcher in the data folder, not straight from the program
    // directory.
    EXPECT_EQ(calls[1].target, testenv::DataDir() + "/launchers/thunderbird-bin");
}

TEST_F(MailClients, AccountChangeStopsThenRewritesBothProfiles)
{
    InstallMailClientAccountHook();
    {
        // The block writes the profiles under the name "alice", which the account change then
        // replaces.
        CMailClientInit clients;
        clients.SetAccount("alice", "secret");
    }
    ::setenv("PELMO_ARGV_STAY", "1", 1);
    const pid_t tb = proc::Spawn({testenv::DataDir() + "/launchers/thunderbird-bin"});
    const pid_t scribe = proc::Spawn({m_scribe + "/Scribe", "-o" + m_options});
    ::unsetenv("PELMO_ARGV_STAY");
    // Both processes must be running before the change, or the stop check below would prove
    // nothing.
    ASSERT_TRUE(RunsRecorder(tb) && RunsRecorder(scribe));

    ApplyGatewayAccount("alice", "bob", "pw2", "Bob Builder");

    int status = 0;
    // WNOHANG returns the pid only if the process has already ended. That shows the account change
    // stopped both programs before it returned.
    EXPECT_EQ(::waitpid(tb, &status, WNOHANG), tb);
    EXPECT_EQ(::waitpid(scribe, &status, WNOHANG), scribe);
    const std::string prefs = testenv::ReadText(m_prefs);
    // Both profiles carry the new user name and full name after the change.
    EXPECT_NE(prefs.find("user_pref(\"mail.server.server2.userName\", \"bob\");"), std::string::npos);
    EXPECT_NE(prefs.find("user_pref(\"mail.identity.id1.fullName\", \"Bob Builder\");"), std::string::npos);
    const std::string options = testenv::ReadText(m_options);
    EXPECT_NE(options.find("Name=\"bob\""), std::string::npos);
    EXPECT_NE(options.find("UserName=\"Bob Builder\""), std::string::npos);
    // An account change does not write the toolbar script.
    EXPECT_FALSE(testenv::Exists(testenv::DataDir() + "/programs/Scribe.app/Contents/Resources/Scripts/pelmo.script"));
}

// New local server ports take the path of the E-Mail page: the settings
// hook. Thunderbird's prefs and i.Scribe's options (read back with
// xml.etree) both follow once the hook is installed.
TEST_F(MailClients, PortChangeThroughTheHookReachesBothProfiles)
{
    {
        // The block sets both profiles up with ports 1100 and 2500 before any hook exists.
        CMailClientInit clients;
        clients.InitProfiles("/opt/pelmo/pelmo", "bob", "Bob", "Pelmo");
        clients.SetPorts(1100, 2500);
    }
    auto scribeOptions = [&] {
        // The script prints one "path@attribute=value" line per attribute of the options file.
        auto r = testenv::Python("integration/scribe_options.py", {m_options});
        EXPECT_EQ(r.status, 0) << r.out;
        return r.out;
    };
    auto has = [](const std::string& text, const std::string& line) {
        // Requiring the trailing newline matches whole lines only, so a port of 1100 cannot match
        // 11000.
        return text.find(line + "\n") != std::string::npos;
    };
    SetMailClientPorts(1234, 2345); // nothing installed yet: nothing changes
    EXPECT_TRUE(has(testenv::ReadText(m_prefs), "user_pref(\"mail.server.server2.port\", 1100);"));
    EXPECT_TRUE(has(scribeOptions(), "Options/Accounts/Account-0/Receive@Port=1100"));

    // Once the hook is installed, the same call reaches both writers.
    InstallMailClientPortsHook();
    SetMailClientPorts(1234, 2345);
    const std::string prefs = testenv::ReadText(m_prefs);
    EXPECT_TRUE(has(prefs, "user_pref(\"mail.server.server2.port\", 1234);")) << prefs;
    EXPECT_TRUE(has(prefs, "user_pref(\"mail.smtpserver.smtp1.port\", 2345);")) << prefs;
    const std::string options = scribeOptions();
    EXPECT_TRUE(has(options, "Options/Accounts/Account-0/Receive@Port=1234")) << options;
    // The send port is written into the server attribute as host:port, not as a separate port
    // attribute.
    EXPECT_TRUE(has(options, "Options/Accounts/Account-0/Send@Server=127.0.0.1:2345")) << options;
}

} // namespace
