// The private Mozilla profile: the one-line preference editor, the quoting
// of string values, the restore from the factory copy and the launcher
// wrapper run with a recording program.
#include <gtest/gtest.h>

#include "integration/mozillabase.h"
#include "profiles.h"

using namespace profiles;

namespace {

// One row of the editor table: a name for the failure report, the input text, the key, the new
// value and the text expected back.
struct EditCase {
    const char* name;
    std::string text, key, value, expected;
};

TEST(PrefsEditor, EditsLinesAsTheTableSays)
{
    // The key runs through the comma, so "a.bc" and "A.B" never match it.
    const std::string k = "user_pref(\"a.b\",";
    // A matching line, even a commented one, keeps the text up to the key and gets " value);"
    // after it. A missing key is appended as key, value and ");" with no space. Every line end
    // comes out as LF, including a final one the input lacked.
    const EditCase cases[] = {
        {"both lines holding the key", "// user_pref(\"a.b\", old) once\nuser_pref(\"a.b\", 1);\nx\n", k, "2",
         "// user_pref(\"a.b\", 2);\nuser_pref(\"a.b\", 2);\nx\n"},
        {"CR LF and CR ends become LF", "x\r\nuser_pref(\"a.b\", 1);\ry\r\n", k, "7", "x\nuser_pref(\"a.b\", 7);\ny\n"},
        {"last line without its end", "x\nuser_pref(\"a.b\", 1);", k, "3", "x\nuser_pref(\"a.b\", 3);\n"},
        {"last line kept without a match", "x\ny", k, "3", "x\ny\nuser_pref(\"a.b\",3);\n"},
        {"empty file", "", k, "true", "user_pref(\"a.b\",true);\n"},
        {"absent key appended without a blank", "user_pref(\"a.c\", 1);\n", k, "\"v\"",
         "user_pref(\"a.c\", 1);\nuser_pref(\"a.b\",\"v\");\n"},
        {"longer value replaces all after the comma", "user_pref(\"a.b\", 1); // note\n", k, "\"a long text\"",
         "user_pref(\"a.b\", \"a long text\");\n"},
        {"shorter value", "user_pref(\"a.b\", \"a long, text\");\n", k, "0", "user_pref(\"a.b\", 0);\n"},
        {"case matters", "user_pref(\"A.B\", 1);\n", k, "0", "user_pref(\"A.B\", 1);\nuser_pref(\"a.b\",0);\n"},
        {"a longer name is not the key", "user_pref(\"a.bc\", 1);\n", k, "0",
         "user_pref(\"a.bc\", 1);\nuser_pref(\"a.b\",0);\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CMozillaBase::EditPrefs(c.text, c.key, c.value), c.expected) << c.name;
}

TEST(PrefsEditor, QuotesStringValuesSafely)
{
    // Quotes and backslashes are escaped and other bytes are kept. A newline, tab or NUL yields an
    // empty result, which cannot be confused with the two quote characters that an empty input
    // gives.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "\"plain\""},
        {"", "\"\""},
        {"Ann \"Skipper\" O'Neil", "\"Ann \\\"Skipper\\\" O'Neil\""},
        {"C:\\mail\\", "\"C:\\\\mail\\\\\""},
        {"\"", "\"\\\"\""},
        {"Zoë", "\"Zoë\""},
        {"two\nlines", ""},
        {"tab\there", ""},
        {std::string("nul\0x", 5), ""},
    };
    for (const auto& [text, quoted] : cases)
        EXPECT_EQ(CMozillaBase::QuotePrefString(text), quoted) << text;
}

// Each test gets a fake program folder and its own factory copy of profile.Test.prefs.js, with
// resourcesDir pointing at that copy.
class MozillaProfile : public ::testing::Test {
protected:
    void SetUp() override
    {
        CleanDataFolder();
        m_programDir = FakeProgramDir("mozilla", "fake-bin");
        m_factory = testenv::DataDir() + "/programs/resources";
        fs::create_directories(m_factory);
        testenv::WriteText(m_factory + "/profile.Test.prefs.js", "user_pref(\"shipped\", 1);\n");
        testenv::Context().resourcesDir = wxString::FromUTF8(m_factory);
    }
    std::string m_programDir, m_factory;
};

TEST_F(MozillaProfile, MissingProfileIsMadeFromTheFactoryCopy)
{
    // profile.Test is the folder name under the data folder; "-Profile" is the option the wrapper
    // puts before the profile path.
    CMozillaBase app(wxString::FromUTF8(m_programDir), "fake-bin", "", "profile.Test", "-Profile");
    const std::string profile = testenv::DataDir() + "/profile.Test";
    EXPECT_EQ(app.GetProfileDir().utf8_string(), profile);
    EXPECT_EQ(Mode(profile), 0700);
    EXPECT_EQ(Mode(profile + "/prefs.js"), 0600);

    ASSERT_TRUE(app.SetStringPref("user_pref(\"name\",", "Ann \"A\" \\"));
    EXPECT_EQ(testenv::ReadText(profile + "/prefs.js"),
              "user_pref(\"shipped\", 1);\nuser_pref(\"name\",\"Ann \\\"A\\\" \\\\\");\n");
    EXPECT_EQ(Mode(profile + "/prefs.js"), 0600);
    // The edit leaves no temporary file in the profile.
    EXPECT_TRUE(testenv::NoTempFiles(profile));

    // A deleted prefs.js comes back from the factory copy before the edit.
    fs::remove(profile + "/prefs.js");
    // The missing file is first copied back from the factory copy, which holds shipped = 1, and
    // that line is then edited to 5.
    ASSERT_TRUE(app.SetIntPref("user_pref(\"shipped\",", 5));
    EXPECT_EQ(testenv::ReadText(profile + "/prefs.js"), "user_pref(\"shipped\", 5);\n");

    // A control character is refused and the file stays.
    EXPECT_FALSE(app.SetStringPref("user_pref(\"name\",", "a\nuser_pref(\"evil\", 1);"));
    EXPECT_EQ(testenv::ReadText(profile + "/prefs.js"), "user_pref(\"shipped\", 5);\n");
}

TEST_F(MozillaProfile, NoFactoryCopyMeansNoEditAndOneLogLine)
{
    CMozillaBase app(wxString::FromUTF8(m_programDir), "fake-bin", "", "profile.Test", "-Profile");
    const std::string profile = testenv::DataDir() + "/profile.Test";
    fs::remove(profile + "/prefs.js");
    fs::remove(m_factory + "/profile.Test.prefs.js");
    CaptureLog log;
    // Without a factory copy the edit fails and logs one error naming both paths.
    EXPECT_FALSE(app.SetBoolPref("user_pref(\"x\",", true));
    EXPECT_TRUE(log.Has("Error: Unable to restore profile = " + profile + "/prefs.js from " + m_factory +
                        "/profile.Test.prefs.js"));
    EXPECT_FALSE(testenv::Exists(profile + "/prefs.js"));
}

TEST_F(MozillaProfile, WrapperStartsTheProgramOnOurProfileWhateverTheDataPath)
{
    const wxString oldData = testenv::Context().dataDir;
    // A space, quotes, $HOME and backticks test that the wrapper passes the profile path through
    // without shell expansion.
    const std::string odd = testenv::Home() + "/my data 'q' $HOME `id`";
    fs::create_directories(odd);
    testenv::Context().dataDir = wxString::FromUTF8(odd);
    const std::string program = testenv::ReadText(m_programDir + "/fake-bin");

    std::string wrapper, offline;
    {
        CMozillaBase first(wxString::FromUTF8(m_programDir), "fake-bin", "", "profile.Test", "-Profile");
        // A second object on the same profile meets the profile and wrapper the first one made.
        CMozillaBase app(wxString::FromUTF8(m_programDir), "fake-bin", "", "profile.Test", "-Profile");
        wrapper = app.GetLaunchBundle().utf8_string();
        // The variant adds "-offline" after the profile arguments; the call returns the variant's
        // path.
        offline = app.WriteLauncherVariant("offline", "-offline").utf8_string();
    }
    EXPECT_EQ(wrapper, odd + "/launchers/fake-bin");
    EXPECT_EQ(Mode(wrapper), 0755);
    EXPECT_EQ(Mode(odd + "/launchers"), 0700);
    EXPECT_EQ(testenv::ReadText(m_programDir + "/fake-bin"), program) << "the program itself is never changed";

    const std::string record = testenv::Home() + "/argv.txt";
    // Removed so that the record holds only the two runs below.
    fs::remove(record);
    auto r = testenv::Run("PELMO_ARGV_RECORD=" + testenv::ShellQuote(record) + " " + testenv::ShellQuote(wrapper) +
                          " 'a b' '$c' && PELMO_ARGV_RECORD=" + testenv::ShellQuote(record) + " " +
                          testenv::ShellQuote(offline) + " http://x.invalid/");
    EXPECT_EQ(r.status, 0) << r.out;
    // Recorded splits the file into one argument vector per run at each "--end--" line.
    const auto runs = Recorded(record);
    ASSERT_EQ(runs.size(), 2u);
    const std::string profile = odd + "/profile.Test";
    // The profile path under the odd folder arrives as one argument, and the caller's arguments "a
    // b" and "$c" arrive unchanged.
    EXPECT_EQ(runs[0], (std::vector<std::string>{wrapper, "-Profile", profile, "a b", "$c"}));
    EXPECT_EQ(runs[1], (std::vector<std::string>{offline, "-Profile", profile, "-offline", "http://x.invalid/"}));
    testenv::Context().dataDir = oldData;
}

} // namespace
