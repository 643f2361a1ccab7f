// The connection table's own reader: what it makes of each kind of line,
// what counts as not reading cleanly, and the tables the provider's server
// has been seen to send read as far as they go.
#include <gtest/gtest.h>

#include "settings/netini.h"
#include "support/testenv.h"

namespace {

// Returns the value as UTF-8, or "<missing>" when the section or key is absent. This keeps absent
// values distinct from empty ones in the expectations.
std::string Value(const CNetIni& t, const char* section, const char* key)
{
    const std::optional<wxString> v = t.ReadIniValue(section, key);
    return v ? std::string(v->utf8_str()) : "<missing>";
}

// Loads a saved input from the source tree's fuzz regression folder.
std::string Regression(const std::string& name)
{
    return testenv::ReadText(std::string(PELMO_SOURCE_DIR) + "/fuzz/regressions/netini/" + name);
}

} // namespace

TEST(NetIni, WhatEachLineReadsAs)
{
    struct Case {
        std::string name, text;
        const char *section, *key, *value;
        bool clean;
        std::string problem; // part of the first problem
    };
    // Keys are trimmed on both sides, but values only on the left, so "  v a l  " reads as "v a l
    // ". The byte E9, which is not valid UTF-8, is taken as Latin-1 and returned as its UTF-8
    // form. Lines before the first section are dropped without counting as a problem.
    const std::vector<Case> cases = {
        {"plain", "[S]\nk=v\n", "S", "k", "v", true, ""},
        {"names without case", "[Sat Phone]\nDialNo=1\n", "SAT PHONE", "dialno", "1", true, ""},
        {"blanks around the key and after '='", "[S]\n  k e y \t=  v a l  \n", "S", "k e y", "v a l  ", true, ""},
        {"value as written", "[S]\nk=a\"b\\c $HOME;x\n", "S", "k", "a\"b\\c $HOME;x", true, ""},
        {"comments and blank lines", "; c\n# c\n\n[S]\n  ;k=1\nk=2\n", "S", "k", "2", true, ""},
        {"CR LF and lone CR", "[S]\r\nk=1\r\n[T]\rj=2\r", "T", "j", "2", true, ""},
        {"byte-order mark", "\xEF\xBB\xBF[S]\nk=1\n", "S", "k", "1", true, ""},
        {"escaped '=' in a key", "[S]\na\\=b=c\n", "S", "a=b", "c", true, ""},
        {"Latin-1", "[S]\nk=caf\xE9\n", "S", "k", "caf\xC3\xA9", true, ""},
        {"empty value", "[S]\nk=\n", "S", "k", "", true, ""},
        {"repeated section adds to the first", "[S]\na=1\n[T]\n[s]\nb=2\n", "S", "b", "2", false,
         "line 4: section [s] appears again"},
        {"key without a name is skipped", "[S]\n=x\nk=1\n", "S", "k", "1", false, "line 2: a key without a name"},
        {"line without '='", "[S]\nword\nk=1\n", "S", "k", "1", false, "line 2: '=' expected"},
        {"repeated key keeps its last value", "[S]\nk=1\nK=2\n", "S", "k", "2", false,
         "line 3: key 'K' appears again in [S]"},
        {"section without ']' is skipped", "[S]\n[T\nk=1\n", "S", "k", "1", false, "line 2: ']' expected"},
        {"text after the section name", "[S] x\nk=1\n", "S", "k", "1", false, "text after the section name"},
        {"NUL byte", std::string("[S]\nk=1\0junk\n", 13), "S", "k", "1", false, "a NUL byte"},
        {"entries before any section are not in a section", "k=1\n[S]\n", "S", "k", "<missing>", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CNetIni t = CNetIni::Parse(c.text);
        EXPECT_EQ(Value(t, c.section, c.key), c.value);
        // ReadsCleanly and an empty DescribeProblems must agree for every case.
        EXPECT_EQ(t.ReadsCleanly(), c.clean);
        EXPECT_EQ(t.DescribeProblems().empty(), c.clean);
        if (!c.problem.empty()) {
            ASSERT_FALSE(t.Problems().empty());
            // Only the first problem is checked, as a substring, so the message may carry more
            // text, such as the line number, around it.
            EXPECT_NE(t.Problems()[0].find(c.problem), wxString::npos) << t.Problems()[0];
        }
    }
}

// A name that appears again is read as the toolkit's reader always read
// it; only a line that cannot be read at all makes the table unreadable.
TEST(NetIni, RepeatedNamesAloneLeaveEveryLineReadable)
{
    struct Case {
        std::string name, text;
        bool everyLineReads;
    };
    const std::vector<Case> cases = {
        {"clean", "[S]\nk=1\n", true},
        {"repeated section", "[S]\na=1\n[S]\nb=2\n", true},
        {"repeated key", "[S]\nk=1\nk=2\n", true},
        {"both, many times", "[S]\nk=1\nk=2\n[s]\nK=3\n[S]\n", true},
        {"repeated key and a line without '='", "[S]\nk=1\nk=2\nword\n", false},
        {"key without a name", "[S]\n=x\n", false},
        {"section without ']'", "[S\nk=1\n", false},
        {"NUL byte", std::string("[S]\nk=1\0\n", 9), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CNetIni t = CNetIni::Parse(c.text);
        // EveryLineReads is looser than ReadsCleanly. Repeated sections and keys leave it true. A
        // line without '=', a nameless key, an unclosed section or a NUL byte make it false.
        EXPECT_EQ(t.EveryLineReads(), c.everyLineReads);
    }
}

TEST(NetIni, KeyNamesInFileOrderAcrossRepeatedSections)
{
    const CNetIni t = CNetIni::Parse("[HOSTS]\nZulu=a\nalpha=b\n[LUMO]\nx=1\n[hosts]\nMike=c\nZULU=d\n");
    // Names from [HOSTS] and [hosts] merge in first-seen order. "ZULU" repeats "Zulu", so the
    // first spelling and position stay while the value becomes the last one, "d".
    EXPECT_EQ(t.GetKeyNames("Hosts"), (std::vector<wxString>{"Zulu", "alpha", "Mike"}));
    EXPECT_EQ(Value(t, "HOSTS", "zulu"), "d");
    EXPECT_TRUE(t.HasSection("lumo"));
    EXPECT_FALSE(t.HasSection("PORTS"));
    EXPECT_TRUE(t.GetKeyNames("PORTS").empty());
    // The two problems are the repeated section and the repeated key.
    EXPECT_EQ(t.ProblemCount(), 2u);
}

TEST(NetIni, ManyProblemsAreCountedAndTheFirstFewKept)
{
    std::string text = "[S]\n";
    for (int i = 0; i < 1000; ++i)
        text += "=x\n";
    const CNetIni t = CNetIni::Parse(text);
    // All 1000 nameless keys are counted, but only kProblemsKept messages are stored. The summary
    // gives the rest as a count: 1000 − 995 leaves 5 listed.
    EXPECT_EQ(t.ProblemCount(), 1000u);
    EXPECT_EQ(t.Problems().size(), CNetIni::kProblemsKept);
    EXPECT_NE(t.DescribeProblems().find("and 995 more"), wxString::npos) << t.DescribeProblems();
}

TEST(NetIni, TablesTheServerSent)
{
    // A repeated section and a key without a name: not clean, but what
    // they hold is read.
    const CNetIni dup = CNetIni::Parse(Regression("netini-duplicate-section.ini"));
    EXPECT_FALSE(dup.ReadsCleanly());
    EXPECT_EQ(Value(dup, "HOSTS", "mail"), "127.0.0.1");
    EXPECT_EQ(Value(dup, "HOSTS", "web"), "127.0.0.1");
    EXPECT_EQ(Value(dup, "Ship Network", "ipproto"), "network");

    const CNetIni empty = CNetIni::Parse(Regression("netini-empty-key.ini"));
    EXPECT_FALSE(empty.ReadsCleanly());
    // Key "8" under [ISPS] still resolves despite the nameless key in the table.
    EXPECT_EQ(Value(empty, "ISPS", "8"), "Ship Network");
    EXPECT_EQ(Value(empty, "Ship Network", "ipproto"), "network");

    // Clean: its timeout is held to range by the readers, not here.
    const CNetIni overflow = CNetIni::Parse(Regression("netini-xferto-overflow.ini"));
    EXPECT_TRUE(overflow.ReadsCleanly());
    // The oversized timeout stays as its text. This reader applies no numeric range.
    EXPECT_EQ(Value(overflow, "Ship Network", "ipxferto"), "3000000");
}

TEST(NetIni, MissingFileIsAnEmptyTable)
{
    // Opening a missing path gives an empty table that reads cleanly, not an error.
    const CNetIni t = CNetIni::Open(wxString::FromUTF8(testenv::Home() + "/no/such/Net.Ini"));
    EXPECT_TRUE(t.ReadsCleanly());
    EXPECT_FALSE(t.HasSection("ISPS"));
}
