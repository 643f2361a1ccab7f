// The Thunderbird profile writer: its preference lines, the signature
// written once, the stop before a restore (only our profile's program) and
// the launch with its messages.
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "integration/mailclientbasethunderbird.h"
#include "platform/launcher.h"
#include "platform/process.h"
#include "profiles.h"
#include "support/fakelauncher.h"

using namespace profiles;

namespace {

class ThunderbirdWriter : public ::testing::Test {
protected:
    void SetUp() override
    {
        CleanDataFolder();
        m_programDir = FakeProgramDir("thunderbird", "thunderbird-bin");
        GetRegistry().WriteString("Misc", "thunderbirddir", wxString::FromUTF8(m_programDir));
        // Cleared so the launch test counts only its own message boxes.
        testenv::Notices().Clear();
    }
    // Puts the default launcher back, so a FakeLauncher that dies with its test is never left
    // installed.
    void TearDown() override { SetLauncher(nullptr); }

    std::string Prefs() { return testenv::ReadText(testenv::DataDir() + "/profile.DEzaz/prefs.js"); }

    std::string m_programDir;
};

// A line counts only when a newline stands on both sides of it, so a partial match inside a longer
// line is rejected; the file's first line, having no newline before it, is never found.
bool HasLine(const std::string& text, const std::string& line)
{
    return text.find("\n" + line + "\n") != std::string::npos;
}

TEST_F(ThunderbirdWriter, WritesNamesPortsAndAccount)
{
    CMailClientBaseThunderbird writer;
    writer.InitProfile("/opt/pelmo/pelmo", "ignored", "Ann \"Skipper\" C:\\", "Pelmo Mail");
    // The first port goes to the POP3 server (server2.port 1101), the second to SMTP (smtp1.port
    // 2501).
    writer.SetPorts(1101, 2501);
    writer.SetAccount("bob", "hunter2");
    const std::string prefs = Prefs();
    for (const char* line : {
             "user_pref(\"mail.identity.id1.fullName\", \"Ann \\\"Skipper\\\" C:\\\\\");",
             "user_pref(\"mail.server.server2.name\", \"Pelmo Mail\");",
             "user_pref(\"mail.smtpserver.smtp1.description\", \"Pelmo Mail\");",
             "user_pref(\"mail.smtpserver.smtp1.port\", 2501);",
             "user_pref(\"mail.server.server2.port\", 1101);",
             "user_pref(\"mail.server.server2.userName\", \"bob\");",
             "user_pref(\"mail.identity.id1.reply_to\", \"bob@pelmo.example\");",
             "user_pref(\"mail.identity.id1.useremail\", \"bob@pelmo.example\");",
         })
        EXPECT_TRUE(HasLine(prefs, line)) << line;
    EXPECT_EQ(prefs.find("hunter2"), std::string::npos) << "Thunderbird gets no password";
    EXPECT_EQ(prefs.find("ignored"), std::string::npos);
    EXPECT_EQ(prefs.find("/opt/pelmo"), std::string::npos);
}

TEST_F(ThunderbirdWriter, SignatureIsWrittenOnceAndNeverReplaced)
{
    // With an empty app name, the signature below keeps a double space between "Orbitane's" and
    // "software".
    GetRegistry().m_Agent.AppName = "";
    const std::string signature = testenv::DataDir() + "/profile.DEzaz/signature";
    {
        CMailClientBaseThunderbird writer;
        writer.SetAccount("bob", "x");
    }
    EXPECT_EQ(testenv::ReadText(signature),
              "\n\n\n----\nThis e-mail was delivered via satellite phone using "
              "Orbitane's  software.\nPlease be kind and keep your replies short.\n\n\n");
    EXPECT_EQ(Mode(signature), 0600);

    // A user's own signature must survive a later account change, while prefs.js still takes the
    // new address.
    testenv::WriteText(signature, "mine\n");
    CMailClientBaseThunderbird writer;
    writer.SetAccount("carol", "x");
    EXPECT_EQ(testenv::ReadText(signature), "mine\n");
    EXPECT_TRUE(HasLine(Prefs(), "user_pref(\"mail.identity.id1.useremail\", \"carol@pelmo.example\");"));
}

TEST_F(ThunderbirdWriter, FactoryDefaultsStopsOnlyOurThunderbirdThenRestores)
{
    CMailClientBaseThunderbird writer;
    writer.SetAccount("bob", "x");
    const std::string profile = testenv::DataDir() + "/profile.DEzaz";
    // Lets the test check that the restore leaves the signature alone.
    testenv::WriteText(profile + "/signature", "kept\n");

    ::setenv("PELMO_ARGV_STAY", "1", 1);
    // Our instance is started through the launch wrapper, which puts our profile on its command
    // line.
    const pid_t ours = proc::Spawn({writer.Program().GetLaunchBundle().utf8_string(), "-mail"});
    // The decoy is the same binary on a different profile, so a match on the program path alone
    // would catch it too.
    const pid_t decoy = proc::Spawn({m_programDir + "/thunderbird-bin", "-Profile", testenv::Home() + "/other"});
    ::unsetenv("PELMO_ARGV_STAY");
    ASSERT_GT(ours, 0);
    ASSERT_GT(decoy, 0);
    // Wait until the wrapper has become the program on our profile.
    for (int i = 0; i < 1500 && writer.Program().FindRunning().empty(); ++i)
        ::usleep(20000);
    // The wait above is bounded at 1500 × 20 ms, or 30 s. FindRunning must return our instance and
    // not the decoy.
    ASSERT_EQ(writer.Program().FindRunning(), std::vector<pid_t>{ours});

    writer.FactoryDefaults();
    int status = 0;
    // WNOHANG returns the pid only if the process has already ended, so the stop must finish
    // before FactoryDefaults returns.
    EXPECT_EQ(::waitpid(ours, &status, WNOHANG), ours) << "stopped before the restore returned";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    // A return of 0 means the decoy is still running; it is then killed and reaped so it does not
    // outlive the test.
    EXPECT_EQ(::waitpid(decoy, &status, WNOHANG), 0) << "a program on another profile survives";
    ::kill(decoy, SIGKILL);
    ::waitpid(decoy, &status, 0);

    // The restored prefs.js must equal the shipped copy in the resources folder that
    // CleanDataFolder selected.
    EXPECT_EQ(Prefs(), testenv::ReadText(std::string(PELMO_SOURCE_DIR) + "/resources/profile.DEzaz.prefs.js"));
    EXPECT_EQ(testenv::ReadText(profile + "/signature"), "kept\n");
}

TEST_F(ThunderbirdWriter, LaunchStartsTheWrapperOrSaysWhy)
{
    testenv::FakeLauncher launcher;
    SetLauncher(&launcher);
    {
        CMailClientBaseThunderbird writer;
        writer.Launch();
        const auto calls = launcher.Calls();
        ASSERT_EQ(calls.size(), 1u);
        // The launcher receives only the wrapper in the data folder's launchers, with no arguments
        // of its own.
        EXPECT_EQ(calls[0].argv, std::vector<std::string>{testenv::DataDir() + "/launchers/thunderbird-bin"});
        EXPECT_TRUE(testenv::Notices().Boxes().empty());
    }
    // A launcher failure must produce a "could not be started" box.
    launcher.result = false;
    {
        CMailClientBaseThunderbird writer;
        writer.Launch();
    }
    // With the program gone, Launch reports that it is not installed and never calls the launcher.
    fs::remove(m_programDir + "/thunderbird-bin");
    {
        CMailClientBaseThunderbird writer;
        writer.Launch();
    }
    const auto boxes = testenv::Notices().Boxes();
    // The first launch succeeded and produced no box, so the two boxes come from the failed launch
    // and the missing program, in that order.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, "Message");
    EXPECT_NE(boxes[0].text.find("Thunderbird could not be started"), std::string::npos) << boxes[0].text;
    // rfind with position 0 is true only when the text begins with this message.
    EXPECT_EQ(boxes[1].text.rfind("Tunderbird is not installed. Please install Thunderbird and try again.", 0), 0u);
    // Only the first two launches reached the launcher.
    EXPECT_EQ(launcher.Calls().size(), 2u);
}

} // namespace
