/*
 * Checks CIniBase, which is opened by path. Lookups ignore case, and a string read is cut to fit
 * the caller's buffer and returns the copied length. A null key lists a section's key names, and
 * writes reach the disk only when the object is destroyed. Writing an unchanged value leaves the
 * file byte for byte, comments survive a rewrite, and environment references are expanded unless
 * NoExpansion is passed. A damaged line is logged with the file's quoted path, and the lines after
 * it still load.
 */
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "settings/inibase.h"
#include "support/logcapture.h"
#include "support/testenv.h"

namespace {

// Joins the data folder and a bare file name with '/'. The same result is used to write a fixture
// and then to open it.
std::string IniPath(const char* name) { return testenv::DataDir() + "/" + name; }

} // namespace

TEST(IniBase, ReadsValuesWithDefaultsCutToTheBuffer)
{
    auto path = testenv::WriteText(IniPath("a.ini"),
                                   "[Mixed Case]\nlower=value\nempty=\nten=0123456789\n"
                                   "num= -42 \nbad=12abc\n");
    CIniBase ini(wxString::FromUTF8(path));
    struct Case {
        const char* section;
        const char* key;
        const char* def;
        int size;
        const char* want;
    };
    // Each row gives a section, a key, a default, the size handed to the reader and the expected
    // text. The return value must equal that text's length, so for "ten" a size of 10 yields 9
    // characters and a size of 11 yields all 10.
    const Case cases[] = {
        {"MIXED CASE", "LOWER", "d", 100, "value"}, // names match without case
        {"Mixed Case", "missing", "dflt", 100, "dflt"},
        {"Mixed Case", "empty", "dflt", 100, ""},   // present but empty is not the default
        {"Mixed Case", "ten", "", 10, "012345678"}, // cut to size - 1
        {"Mixed Case", "ten", "", 11, "0123456789"},
        {"Nowhere", "x", "", 100, ""},
    };
    for (const Case& c : cases) {
        char buf[128];
        // buf holds 128 bytes, but only c.size is passed, so the reader may use at most that many
        // bytes, the terminator included.
        int n = ini.ReadIniString(c.section, c.key, c.def, buf, c.size);
        EXPECT_STREQ(buf, c.want) << c.section << "/" << c.key;
        EXPECT_EQ(n, (int)strlen(c.want));
    }
    // " -42 " has blanks around it and still reads as -42. "12abc" has trailing letters, so it
    // falls back to the default 7, as a missing key does.
    EXPECT_EQ(ini.ReadIniInt("Mixed Case", "num", 7), -42);
    EXPECT_EQ(ini.ReadIniInt("Mixed Case", "bad", 7), 7);
    EXPECT_EQ(ini.ReadIniInt("Mixed Case", "missing", 7), 7);
    // Unlike ReadIniString, which substitutes the default, ReadIniValue gives an empty optional
    // for a missing key.
    EXPECT_FALSE(ini.ReadIniValue("Mixed Case", "missing").has_value());

    // The wxString overload returns 4095 for a 5000-character value, so it is capped too.
    wxString big(wxUniChar('x'), 5000);
    testenv::WriteText(IniPath("b.ini"), "[S]\nk=" + std::string(big.utf8_str()) + "\n");
    CIniBase b(wxString::FromUTF8(IniPath("b.ini")));
    wxString out;
    EXPECT_EQ(b.ReadIniString("S", "k", "", out), 4095);
}

TEST(IniBase, ListsKeyNamesInFileOrderWhileTheyFit)
{
    auto path = testenv::WriteText(IniPath("l.ini"), "[S]\nzeta=1\nalpha=2\nmid=3\n[T]\nx=1\n");
    CIniBase ini(wxString::FromUTF8(path));
    char buf[64];
    // "s" matches "[S]" without case, and no keys from [T] are listed. Each name ends with a NUL:
    // 5 + 6 + 4 = 15 bytes.
    int used = ini.ReadIniString("s", nullptr, "", buf, sizeof buf);
    EXPECT_EQ(used, 5 + 6 + 4);
    EXPECT_EQ(std::string(buf, used), std::string("zeta\0alpha\0mid\0", 15));
    // "zeta\0" takes 5 bytes; "alpha" is taken only while 5 + 5 < size.
    used = ini.ReadIniString("S", nullptr, "", buf, 10);
    EXPECT_EQ(used, 5);
    // An unknown section lists nothing and returns 0.
    EXPECT_EQ(ini.ReadIniString("None", nullptr, "", buf, sizeof buf), 0);
}

TEST(IniBase, WritesAtDestructionAndDeletesEmptiedSections)
{
    const std::string path = IniPath("w.ini");
    {
        CIniBase ini(wxString::FromUTF8(path));
        ini.WriteIniString("Only", "key", "v");
        ini.WriteIniString("Keep", "a", "1");
        // Writes are held in memory, and the file first appears when the object leaves scope at
        // the closing brace.
        EXPECT_FALSE(testenv::Exists(path)); // nothing before destruction
    }
    EXPECT_NE(testenv::ReadText(path).find("[Only]"), std::string::npos);
    {
        CIniBase ini(wxString::FromUTF8(path));
        // Removing the only key of [Only] drops its heading at the next save, while [Keep] stays.
        // Case is ignored for both the section and the key.
        EXPECT_TRUE(ini.DeleteIniKey("ONLY", "KEY"));
    }
    std::string text = testenv::ReadText(path);
    EXPECT_EQ(text.find("[Only]"), std::string::npos) << text;
    EXPECT_NE(text.find("a=1"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The saved file is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(IniBase, ReaderNeverWritesAndValuesAreStoredAsWritten)
{
    const std::string path = testenv::WriteText(IniPath("r.ini"), "; comment\n[S]\nk=v\n");
    {
        CIniBase ini(wxString::FromUTF8(path));
        ini.ReadIniValue("S", "k");
        // A read, plus a write of the value already stored, leave nothing to save, so the comment
        // line and layout stay exactly as seeded.
        ini.WriteIniString("S", "k", "v"); // same value: no change
    }
    EXPECT_EQ(testenv::ReadText(path), "; comment\n[S]\nk=v\n");
    {
        CIniBase ini(wxString::FromUTF8(path));
        // Backslashes and quotes are stored and read back verbatim, with no escaping. The leading
        // comment outlives the rewrite.
        ini.WriteIniString("S", "q", "a\\b \"c\"");
    }
    CIniBase again(wxString::FromUTF8(path));
    EXPECT_EQ(*again.ReadIniValue("S", "q"), "a\\b \"c\"");
    EXPECT_NE(testenv::ReadText(path).find("; comment"), std::string::npos);
}

TEST(IniBase, EnvironmentExpansionOnlyWhenAsked)
{
    ::setenv("PELMO_TEST_VAR", "/opt/x", 1);
    const std::string path =
        testenv::WriteText(IniPath("e.ini"), "[S]\nset=$PELMO_TEST_VAR/y\nunset=$PELMO_NO_SUCH_VAR/y\n");
    CIniBase expanding(wxString::FromUTF8(path));
    EXPECT_EQ(*expanding.ReadIniValue("S", "set"), "/opt/x/y");
    // An unset variable is left as written and is not replaced by empty text.
    EXPECT_EQ(*expanding.ReadIniValue("S", "unset"), "$PELMO_NO_SUCH_VAR/y");
    CIniBase plain(wxString::FromUTF8(path), CIniBase::NoExpansion);
    EXPECT_EQ(*plain.ReadIniValue("S", "set"), "$PELMO_TEST_VAR/y");
}

// What the toolkit says of a damaged line of a file in the data folder (read
// through the folder looked at) names the file by its path.
TEST(IniBase, WhatIsSaidOfADamagedLineNamesTheFile)
{
    const std::string path = testenv::DataDir() + "/damaged.ini";
    testenv::WriteText(path, "[S]\nkey\nkept=1\n");
    // The capture starts before construction, because the message about the line without '=' is
    // already logged once the constructor returns.
    testenv::CaptureLog log;
    CIniBase ini(wxString::FromUTF8(path));
    const std::string text = log.Text();
    EXPECT_NE(text.find("'" + path + "'"), std::string::npos) << text;
    // The damaged line is skipped, but the key after it is still read.
    EXPECT_EQ(ini.ReadIniValue("S", "kept").value_or("").ToStdString(), "1");
}
