// The mail-program launcher as one table: launch type, settings and
// command line against what the recording launcher is asked to start.
#include <cstdlib>
#include <gtest/gtest.h>

#include "integration/launchmail.h"
#include "platform/launcher.h"
#include "profiles.h"
#include "support/fakelauncher.h"

using namespace profiles;

namespace {

using Argv = std::vector<std::string>;

// The fixture registers fake Thunderbird and Scribe folders and a desktop mailto handler, and puts
// the recording FakeLauncher in place of the real launcher. TearDown clears it and resets the
// three settings the table changes.
class MailLauncher : public ::testing::Test {
protected:
    void SetUp() override
    {
        CleanDataFolder();
        const std::string tb = FakeProgramDir("thunderbird", "thunderbird-bin");
        m_scribe = FakeProgramDir("Scribe.app/Contents/MacOS", "Scribe");
        GetRegistry().WriteString("Misc", "thunderbirddir", wxString::FromUTF8(tb));
        GetRegistry().WriteString("Misc", "scribedir", wxString::FromUTF8(m_scribe));
        // The desktop's mail program, as xdg-mime finds it.
        testenv::WriteText(testenv::Home() + "/.config/mimeapps.list",
                           "[Default Applications]\nx-scheme-handler/mailto=pelmotest-mail.desktop\n");
        // The handler's Exec line checks the field handling. %u is dropped, "two words" stays one
        // argument and 100%% becomes 100%. The New action's Exec must not be the one used.
        testenv::WriteText(testenv::Home() + "/.local/share/applications/pelmotest-mail.desktop",
                           "[Desktop Entry]\nType=Application\nName=Mail\nExec=" + kRecorder +
                               " --compose %u \"two words\" 100%%\n[Desktop Action New]\nExec=/bin/false\n");
        SetLauncher(&m_launcher);
        testenv::Notices().Clear();
    }
    void TearDown() override
    {
        SetLauncher(nullptr);
        auto& reg = GetRegistry();
        reg.transread = false;
        reg.runapptype = 0;
        reg.mailapp = "";
    }

    testenv::FakeLauncher m_launcher;
    std::string m_scribe;
};

struct LaunchCase {
    int type;
    const char* command;
    bool transread;
    int runapptype;
    const char* mailapp;
    const char* expected; // "tb", "scribe", "mailto", "cmd", "app" or "" for nothing
};

TEST_F(MailLauncher, StartsWhatTypeAndSettingsSay)
{
    const std::string data = testenv::DataDir();
    // Scribe gets an -o option naming ScribeOptions.xml in the data folder. A command is split as
    // a shell would split it, so '$HOME' stays literal and "a b" stays one argument.
    const std::map<std::string, Argv> programs = {
        {"tb", {data + "/launchers/thunderbird-bin"}},
        {"scribe", {m_scribe + "/Scribe", "-o" + data + "/ScribeOptions.xml"}},
        {"mailto", {kRecorder, "--compose", "two words", "100%"}},
        {"cmd", {"my mail", "-x", "a b", "$HOME"}},
        {"app", {"/usr/bin/mutt", "-f", "~/box"}},
    };
    // Types 0 to 3 ignore the settings: 0 starts Scribe, 1 Thunderbird, 2 the desktop handler and
    // 3 the command, with an empty command starting nothing. Types 4 and 9 start nothing. Type -1
    // follows runapptype: 1 is the handler, 2 is mailapp split into words, 3 is Scribe and 4 is
    // Thunderbird. Runapptype 0 or 5, or transread set, starts nothing.
    const LaunchCase cases[] = {
        {0, "", false, 4, "", "scribe"},
        {1, "", false, 3, "", "tb"},
        {2, "'my mail' -x", false, 0, "", "mailto"},
        {3, "'my mail' -x \"a b\" '$HOME'", true, 4, "/usr/bin/mutt", "cmd"},
        {3, "", false, 0, "", ""},
        {4, "'my mail'", false, 4, "", ""},
        {9, "", false, 3, "", ""},
        {-1, "'my mail'", true, 4, "", ""},
        {-1, "", false, 0, "/usr/bin/mutt", ""},
        {-1, "", false, 1, "", "mailto"},
        {-1, "'my mail'", false, 2, "/usr/bin/mutt -f ~/box", "app"},
        {-1, "", false, 3, "", "scribe"},
        {-1, "", false, 4, "", "tb"},
        {-1, "", false, 5, "/usr/bin/mutt", ""},
    };
    for (const auto& c : cases) {
        auto& reg = GetRegistry();
        reg.transread = c.transread;
        reg.runapptype = c.runapptype;
        reg.mailapp = c.mailapp;
        m_launcher.Clear();
        CLaunchMail launch(c.type, c.command);
        const auto calls = m_launcher.Calls();
        const std::string name = std::to_string(c.type) + "/" + std::to_string(c.runapptype);
        // An empty expectation means the launcher must not have been called at all.
        if (*c.expected == '\0') {
            EXPECT_TRUE(calls.empty()) << name;
            continue;
        }
        ASSERT_EQ(calls.size(), 1u) << name;
        EXPECT_EQ(calls[0].argv, programs.at(c.expected)) << name;
    }
    // Across every row, no message box may have been shown.
    EXPECT_TRUE(testenv::Notices().Boxes().empty());
}

// A desktop slow to name its mail program (seconds, on a busy computer) is
// waited for: its program starts, and nothing says there is none.
TEST_F(MailLauncher, SlowDesktopIsWaitedFor)
{
    // This xdg-mime comes first on PATH and takes 12 seconds to name the handler. The launch must
    // wait for it, start the handler and log nothing.
    const std::string bin = testenv::Home() + "/slow-desktop";
    const std::string xdgMime = testenv::WriteText(bin + "/xdg-mime",
                                                   "#!/bin/sh\nsleep 12\n"
                                                   "echo pelmotest-mail.desktop\n");
    fs::permissions(xdgMime, fs::perms::owner_all);
    const std::string path = std::getenv("PATH");
    ::setenv("PATH", (bin + ":" + path).c_str(), 1);
    CaptureLog log;
    CLaunchMail launch(2, "");
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(log.Text(), "");
    const auto calls = m_launcher.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv, (Argv{kRecorder, "--compose", "two words", "100%"}));
}

TEST_F(MailLauncher, NoDesktopMailProgramStartsNothing)
{
    // Without mimeapps.list, and with XDG_DATA_DIRS naming an empty folder, no handler can be
    // found. Nothing starts and exactly one log line reports it.
    fs::remove(testenv::Home() + "/.config/mimeapps.list");
    const std::string empty = testenv::Home() + "/no-apps";
    fs::create_directories(empty);
    ::setenv("XDG_DATA_DIRS", empty.c_str(), 1);
    CaptureLog log;
    CLaunchMail launch(2, "");
    ::unsetenv("XDG_DATA_DIRS");
    EXPECT_TRUE(m_launcher.Calls().empty());
    EXPECT_EQ(log.lines.size(), 1u);
    EXPECT_TRUE(log.Has("No mail program"));
}

} // namespace
