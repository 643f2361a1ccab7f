/*
 * Checks FindApplicationDir, which picks the program's folder from an environment variable, argv0,
 * the working folder, an app name and PATH. The test builds files under the test home and sets
 * PATH, then runs a table where each case sets or clears MYAPPDIR before one call.
 */
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "base/appdir.h"
#include "support/testenv.h"

namespace fs = std::filesystem;

TEST(AppDir, FirstRuleThatAppliesGivesTheFolder)
{
    const std::string home = testenv::Home();
    testenv::WriteText(home + "/X", "");
    testenv::WriteText(home + "/bin/sub", "");
    // There is no file named Y in home, so a bare "Y" resolves into Y.app/Contents/MacOS when the
    // app name is "Y", and to an empty folder when it is empty.
    fs::create_directories(home + "/Y.app/Contents/MacOS");
    testenv::WriteText(home + "/path2/onpath", "");
    // path2 and path3 both hold onpath and path1 holds none, so that case shows the first PATH
    // folder holding the name wins.
    testenv::WriteText(home + "/path3/onpath", "");
    ::setenv("PATH", (home + "/path1:" + home + "/path2:" + home + "/path3").c_str(), 1);

    const char* unset = nullptr;
    struct Case {
        const char* env; // value of MYAPPDIR, or unset
        std::string argv0, cwd, app, expected;
    } cases[] = {
        {"/some/where/", "/usr/bin/pelmo", home, "Y", "/some/where/"},
        {"relative", "X", home, "X", "relative"},
        {"", "/Applications/X.app/Contents/MacOS/X", home, "X", "/Applications/X.app/Contents/MacOS"},
        {unset, "/opt/pelmo/bin/pelmo", "", "", "/opt/pelmo/bin"},
        {unset, "X", home, "X", home},
        {unset, "X", home + "/", "X", home},
        {unset, "bin/sub", home, "", home + "/bin"},
        {unset, "Y", home, "Y", home + "/Y.app/Contents/MacOS"},
        {unset, "Y", home, "", ""},
        {unset, "onpath", "", "", home + "/path2"},
        {unset, "X", "", "X", ""},
        {unset, "nowhere", home, "nowhere", ""},
    };
    for (auto& c : cases) {
        // A set MYAPPDIR is returned as given, even when it is relative.
        if (c.env)
            ::setenv("MYAPPDIR", c.env, 1);
        else
            ::unsetenv("MYAPPDIR");
        wxString got = FindApplicationDir(wxString::FromUTF8(c.argv0), wxString::FromUTF8(c.cwd), "MYAPPDIR",
                                          wxString::FromUTF8(c.app));
        EXPECT_EQ(got.utf8_string(), c.expected)
            << "MYAPPDIR=" << (c.env ? c.env : "(unset)") << " argv0=" << c.argv0 << " cwd=" << c.cwd;
    }
    ::unsetenv("MYAPPDIR");
}
