/*
 * Tests opening URLs, documents and programs. The fixture puts a copy of a recording script first
 * on PATH as xdg-open, and also as a program named viewer in folders with and without a blank in
 * their names. Each launch is expected to leave exactly one record in the folder named by
 * PELMO_RECORD_DIR, which RecordOf polls and returns for comparison. The other tests check that
 * started children are reaped, how a command line is split, and that failures through a fake
 * launcher are reported with no launcher call made.
 */
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/launch.h"
#include "support/fakelauncher.h"
#include "support/testenv.h"

namespace fs = std::filesystem;

namespace {

// Puts a recording "xdg-open" first on PATH and a recording program in a
// folder with a blank in its name.
class LaunchTest : public ::testing::Test {
protected:
    // PATH is prepended, not replaced, so this xdg-open is found before any system one while other
    // tools stay reachable.
    void SetUp() override
    {
        home = testenv::Home();
        records = home + "/records";
        fs::create_directories(records);
        fs::create_directories(home + "/bin");
        fs::create_directories(home + "/my tools");
        fs::create_directories(home + "/tools");
        fs::create_directories(home + "/work dir");
        const std::string recorder = PELMO_TEST_DIR "/settings/recorder.sh";
        fs::copy_file(recorder, home + "/bin/xdg-open", fs::copy_options::overwrite_existing);
        fs::copy_file(recorder, home + "/my tools/viewer", fs::copy_options::overwrite_existing);
        fs::copy_file(recorder, home + "/tools/viewer", fs::copy_options::overwrite_existing);
        ::setenv("PELMO_RECORD_DIR", records.c_str(), 1);
        ::setenv("PATH", (home + "/bin:" + std::getenv("PATH")).c_str(), 1);
    }

    // Runs `launch`, then waits for the one record it leads to.
    std::string RecordOf(const std::function<bool()>& launch)
    {
        // Old records are cleared first, so the single-file check below can only match the record
        // of this launch.
        for (auto& e : fs::directory_iterator(records))
            fs::remove(e.path());
        EXPECT_TRUE(launch());
        for (int i = 0; i < 3000; ++i) { // at most 30 s
            auto files = testenv::ListFiles(records);
            // A name containing .tmp counts as a record still being written, so the loop keeps
            // waiting; more than one file also keeps it waiting until time runs out.
            if (files.size() == 1 && files[0].find(".tmp") == std::string::npos)
                return testenv::ReadText(records + "/" + files[0]);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // A plain text result makes a launch that never arrived show up in the EXPECT_EQ message.
        return "(nothing was launched)";
    }

    std::string home, records;
};

std::string Cwd()
{
    char buf[4096];
    // Gives an empty string when getcwd fails, for example on a path longer than the buffer.
    return ::getcwd(buf, sizeof buf) ? buf : "";
}

} // namespace

TEST_F(LaunchTest, UrlsDocumentsAndProgramsReachTheDesktopAsIntended)
{
    testenv::WriteText(home + "/my pages/index.html", "<html></html>");
    testenv::WriteText(home + "/Report.kml", "<kml/>");
    testenv::WriteText(home + "/my data/Report.trk", "1|x");
    const std::string cwd = Cwd();
    // Each record holds the program's name, its working folder, then each argument in brackets;
    // here is the test's own folder, expected wherever no working folder is given.
    const std::string here = cwd + "\n";

    struct Case {
        const char* what;
        std::function<bool()> launch;
        std::string expected;
    } cases[] = {
        {"http URL", [] { return OpenUrl("http://example.org/a?b=1&c=2"); },
         "xdg-open\n" + here + "[http://example.org/a?b=1&c=2]\n"},
        {"https URL", [] { return OpenUrl("https://example.org/x y"); },
         "xdg-open\n" + here + "[https://example.org/x y]\n"},
        {"mailto URL", [] { return OpenUrl("mailto:support@pelmo.example"); },
         "xdg-open\n" + here + "[mailto:support@pelmo.example]\n"},
        {"HTML file with a blank in its path",
         [&] { return OpenFile(wxString::FromUTF8(home + "/my pages/index.html")); },
         "xdg-open\n" + here + "[file://" + home + "/my%20pages/index.html]\n"},
        {"KML document", [&] { return OpenFile(wxString::FromUTF8(home + "/sub/../Report.kml")); },
         "xdg-open\n" + here + "[" + home + "/Report.kml]\n"},
        {"program with an argument, in its working folder",
         [&] {
             // Program path and argument are passed as one command line; the expected record keeps
             // the argument with its blank as a single bracketed item.
             return OpenFile(wxString::FromUTF8(home + "/tools/viewer " + home + "/my data/Report.trk"),
                             OpenAs::Program, wxString::FromUTF8(home + "/work dir"));
         },
         "viewer\n" + home + "/work dir\n[" + home + "/my data/Report.trk]\n"},
        {"program with a blank in its path",
         [&] { return OpenFile(wxString::FromUTF8(home + "/my tools/viewer"), OpenAs::Program); }, "viewer\n" + here},
        {"extension-less file named as a document is not run",
         [&] { return OpenFile(wxString::FromUTF8(home + "/my tools/viewer")); },
         "xdg-open\n" + here + "[" + home + "/my tools/viewer]\n"},
    };
    for (auto& c : cases)
        EXPECT_EQ(RecordOf(c.launch), c.expected) << c.what;
    // Starting a program in another working folder must not move the test process's own folder.
    EXPECT_EQ(Cwd(), cwd) << "the current folder of the process must not change";
}

TEST_F(LaunchTest, StartedProcessesAreReaped)
{
    RecordOf([] { return OpenUrl("http://example.org/"); });
    const std::string me = std::to_string(::getpid());
    std::string children = "?";
    // Polls for up to about 3 s for children whose ps state begins with Z; the || true stops
    // grep's no-match exit status from counting as a failure.
    for (int i = 0; i < 300 && !children.empty(); ++i) {
        children = testenv::Run("ps -o stat=,comm= --ppid " + me + " | grep '^Z' || true").out;
        if (!children.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(children, "") << "zombie children left";
}

TEST(Launch, SplitCommandLineTakesTheFirstWordOnlyWhenItIsAFile)
{
    const std::string home = testenv::Home();
    testenv::WriteText(home + "/prog", "");
    struct Case {
        std::string text, program, arguments;
    } cases[] = {
        {home + "/prog", home + "/prog", ""},
        {home + "/prog -x a b", home + "/prog", "-x a b"},
        {home + "/no such/prog -x", home + "/no such/prog -x", ""},
        {"", "", ""},
    };
    for (auto& c : cases) {
        // Both outputs start as junk, so each case, the empty text included, shows they are always
        // overwritten.
        wxString program = "junk", arguments = "junk";
        EXPECT_TRUE(SplitCommandLine(wxString::FromUTF8(c.text), program, arguments));
        EXPECT_EQ(program.utf8_string(), c.program) << c.text;
        EXPECT_EQ(arguments.utf8_string(), c.arguments) << c.text;
    }
}

TEST(Launch, FailuresAreReportedAndNothingIsOpened)
{
    testenv::FakeLauncher fake;
    SetLauncher(&fake);
    const std::string home = testenv::Home();
    testenv::WriteText(home + "/a.kml", "");

    // A missing file, zero documents, or a list with one missing file fails before the fake
    // launcher sees any call.
    EXPECT_FALSE(OpenFile(wxString::FromUTF8(home + "/missing.kml")));
    EXPECT_EQ(FinderOpenDocuments(0, nullptr), kOpenDocumentsParamErr);
    wxString two[] = {wxString::FromUTF8(home + "/a.kml"), wxString::FromUTF8(home + "/gone.kml")};
    EXPECT_EQ(FinderOpenDocuments(2, two), kOpenDocumentsNotFound);
    EXPECT_TRUE(fake.Calls().empty());

    // From here the fake launcher reports failure for every call it gets.
    fake.result = false;
    EXPECT_FALSE(OpenUrl("https://example.org/"));
    EXPECT_FALSE(OpenFile(wxString::FromUTF8(home + "/a.kml")));
    // A page goes to the browser; its result is not looked at.
    EXPECT_TRUE(OpenFile(wxString::FromUTF8(home + "/page.htm")));
    SetLauncher(nullptr);
}
