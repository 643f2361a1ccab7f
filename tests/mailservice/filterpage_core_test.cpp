// The outgoing whitelist without a window: its file against Python's
// struct, and the recipient test.
#include <gtest/gtest.h>

#include "mailservice/filterpage_core.h"
#include "support/testenv.h"

namespace {

std::string WhitelistFile() { return std::string(CFilterPageCore::DataFilePath().utf8_str()); }

TEST(OutgoingWhitelist, Matching)
{
    struct Case {
        std::vector<wxString> list;
        const char* recipients;
        bool admitted;
    };
    const Case cases[] = {
        {{}, "anyone@anywhere.example,", false},
        {{"@HOME.example"}, "<Mum@home.EXAMPLE>", true},                  // case ignored both ways
        {{"office.example"}, "<a@far.example>,<b@office.example>", true}, // one is enough
        {{"office.example"}, "<a@far.example>,", false},
        {{"mum@"}, "<Mum@home.example>", true},    // any fragment
        {{""}, "anyone@anywhere.example,", false}, // empty ignored
        {{"", "x.example"}, "a@x.example,", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recipients);
        CFilterPageCore page;
        page.m_whitelist = c.list;
        std::string recipients = c.recipients;
        EXPECT_EQ(page.MatchesWhitelist(recipients), c.admitted);
        EXPECT_EQ(recipients, c.recipients); // the caller's text is not changed
    }
}

TEST(OutgoingWhitelist, FileAsPythonWritesAndReadsIt)
{
    {
        CFilterPageCore page; // no file: empty
        EXPECT_TRUE(page.m_whitelist.empty());
        EXPECT_FALSE(page.LoadWhitelist());
        ASSERT_TRUE(page.SaveWhitelist());
        EXPECT_EQ(testenv::ReadText(WhitelistFile()), std::string("\0\0\0\0\0\0\0\1\x69\x04\0\0\0\0", 14));
    }
    // Written by Python; the count promises one more than there is.
    auto w = testenv::Python("mailservice/whitelist_file.py",
                             {"write", WhitelistFile(), "3", "home.example", "Caf\u00e9.example"});
    ASSERT_EQ(w.status, 0) << w.out;
    CFilterPageCore page;
    ASSERT_EQ(page.m_whitelist.size(), 2u);
    EXPECT_EQ(page.m_whitelist[0], "home.example");
    EXPECT_EQ(page.m_whitelist[1], wxString::FromUTF8("Caf\u00e9.example"));
    EXPECT_TRUE(page.MatchesWhitelist("<ann@HOME.example>"));

    page.m_whitelist.push_back("office.example");
    ASSERT_TRUE(page.SaveWhitelist());
    auto r = testenv::Python("mailservice/whitelist_file.py", {"read", WhitelistFile()});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "3\nhome.example\nCaf\\xc3\\xa9.example\noffice.example\n");
}

} // namespace
