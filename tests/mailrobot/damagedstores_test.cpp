// Damaged private stores: a record count far beyond what the file holds,
// followed by an item of another kind, must end every loader at once with
// the failure reported, nothing invented and nothing held in memory.
#include <gtest/gtest.h>

#include <functional>

#include <wx/log.h>

#include "mailrobot/filetransferaccounts.h"
#include "mailrobot/mailbot.h"
#include "mailrobot/remotemailaccounts.h"
#include "mailservice/filterpage_core.h"
#include "mailservice/subaccounts.h"
#include "support/testenv.h"

namespace {

const std::string kHead("\0\0\0\0\0\0\0\1", 8); // empty header, version 1
const std::string kIntMax("i\x04\x7F\xFF\xFF\xFF", 6);
const std::string kUintMax("l\x7F\xFF\xFF\xFF", 5);
const std::string kMagic("l\x43\x21\x12\x34", 5);
const std::string kVersion2("l\0\0\0\2", 5);

std::string Fixture(const std::string& name)
{
    return testenv::ReadText(std::string(PELMO_SOURCE_DIR) + "/fuzz/regressions/archive/" + name);
}

TEST(DamagedStores, RunawayCountOfTheLargeMessageList)
{
    wxLogNull quiet;
    const std::string bytes = Fixture("xmailbot-runaway-count.dat");
    ASSERT_EQ(bytes.size(), 15u);
    testenv::WriteText(std::string(CMailBot::GetListFileName().utf8_str()), bytes);
    CMailBot bot;
    EXPECT_FALSE(bot.LoadList());
    EXPECT_TRUE(bot.GetBigMailArray().empty());

    // A received mail still goes through, and the list is written anew.
    const std::string mail =
        testenv::WriteText(testenv::Home() + "/in/1.Mail", "From: someone@far.example\r\nSubject: hi\r\n\r\nbody\r\n");
    EXPECT_EQ(bot.ScanReceivedMail(wxString::FromUTF8(mail)), CMailBot::kDeliverToAll);
    CMailBot after;
    EXPECT_TRUE(after.LoadList());
    EXPECT_TRUE(after.GetBigMailArray().empty());
}

// Every store: its head with the largest count, then a lone "<" or the
// first record cut short.
TEST(DamagedStores, EveryLoaderStopsAtTheFirstBrokenRecord)
{
    wxLogNull quiet;
    struct Case {
        const char* what;
        std::string file;
        std::string head; // everything before the first record
        std::function<std::pair<bool, size_t>()> load;
    };
    const std::string data = testenv::DataDir();
    const std::vector<Case> cases = {
        {"large messages", data + "/xmailbot.dat", kIntMax,
         [] {
             CMailBot b;
             const bool ok = b.LoadList();
             return std::make_pair(ok, b.GetBigMailArray().size());
         }},
        {"sub-accounts", data + "/xsubacc.dat", kUintMax,
         [] {
             CSubAccounts s;
             const bool ok = s.Load();
             return std::make_pair(ok, s.GetCount());
         }},
        {"whitelist", data + "/xmailfilt.dat", kIntMax,
         [] {
             CFilterPageCore f;
             return std::make_pair(f.LoadWhitelist(), f.m_whitelist.size());
         }},
        {"file-transfer accounts", data + "/xfile.dat", kMagic + kVersion2 + kUintMax,
         [] {
             CFileTransferAccounts f;
             f.Load();
             CMapStringToFileInfo m;
             f.CopyTo(m);
             return std::make_pair(false, m.size());
         }},
        {"remote mailboxes", data + "/fetchmail.dat",
         kMagic + kVersion2 + kUintMax + std::string("b\1b\0b\0i\x04\0\0\0\x0A", 13),
         [] {
             CRemoteMailAccounts r;
             r.Load();
             return std::make_pair(false, r.GetCount());
         }},
    };
    for (const Case& c : cases) {
        for (const std::string& tail :
             {std::string("<"), std::string(">s\0\0\0\1\0a", 9), std::string("s\0\0\0\5\0a", 7)}) {
            SCOPED_TRACE(std::string(c.what) + " / " + testenv::Hex(tail));
            testenv::WriteText(c.file, kHead + c.head + tail);
            const auto [ok, count] = c.load();
            EXPECT_FALSE(ok);
            EXPECT_EQ(count, 0u);
        }
    }
}

} // namespace
