#include <gtest/gtest.h>

#include <filesystem>

#include "dialogs/mail/bigmail_core.h"
#include "dialogs/mail/mailseed.h"

namespace fs = std::filesystem;

namespace {

BigMailEntry Entry(const char* to, const char* id, const char* size)
{
    BigMailEntry e;
    e.SetArrival(1700000000);
    e.m_id = id;
    e.m_idPart = wxString(id).AfterFirst('-');
    e.m_to = to;
    e.m_from = "far@away.example";
    e.m_size = size;
    e.m_date = "Tue, 5 Mar 2024 10:00:00 +0000";
    e.m_subject = wxString("about ") + id;
    return e;
}

void Store(const BigMailArray& list)
{
    CMailBot bot;
    bot.GetBigMailArray() = list;
    ASSERT_TRUE(bot.SaveList());
}

std::string StoredIds()
{
    CMailBot bot;
    bot.LoadList();
    std::string out;
    for (const auto& e : bot.GetBigMailArray())
        out += e.m_id.utf8_string() + ";";
    return out;
}

size_t OutboxCount()
{
    return fs::is_directory(testenv::DataDir() + "/OutBox") ? testenv::ListFiles(testenv::DataDir() + "/OutBox").size()
                                                            : 0;
}

} // namespace

TEST(BigMailCore, CompareTable)
{
    const BigMailEntry small = Entry("bob", "M-10", "900"), large = Entry("alice", "M-9", "10000");
    const BigMailEntry odd = Entry("Bob", "M-x", "abc");
    struct Case {
        const BigMailEntry &a, &b;
        int column, ascending, expected;
    } cases[] = {
        {small, large, 0, 1, -1}, // 900 before 10000: numbers, not text
        {small, large, 0, 0, 1},  {odd, odd, 0, 1, 0},
        {small, large, 3, 1, 1},                            // by the id part: 10 after 9, whatever the date says
        {odd, large, 3, 1, -1},                             // no digits is 0
        {odd, small, 1, 1, -1},                             // upper case before lower case
        {odd, small, 1, 0, 1},    {small, large, 4, 1, -1}, // "about M-10" before "about M-9": subjects are text
        {small, large, 7, 1, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bigmail::CompareEntries(c.a, c.b, c.column, c.ascending), c.expected)
            << c.a.m_id << " " << c.b.m_id << " column " << c.column;
}

TEST(BigMailCore, OkDropsOnlyWhatWasRequestedAndKeepsConcurrentAdditions)
{
    mailseed::Reset();
    fs::create_directories(testenv::DataDir() + "/OutBox");
    Store({Entry("bob", "M-1", "900"), Entry("alice", "M-2", "1200"), Entry("bob", "M-3", "50")});
    CMailBot dialogs; // the dialog's copy, loaded at opening
    dialogs.LoadList();
    {
        CMailBot transfer; // a transfer adds an entry meanwhile
        transfer.LockList();
        transfer.LoadList();
        transfer.GetBigMailArray().push_back(Entry("alice", "M-4", "7"));
        transfer.SaveList();
        transfer.UnlockList();
    }
    const CMapStringToString selection = {{"M-1", "bob"}, {"M-2", "alice"}};

    // An outbox that is a file: nothing is written, nothing dropped.
    fs::remove_all(testenv::DataDir() + "/OutBox");
    testenv::WriteText(testenv::DataDir() + "/OutBox", "not a folder");
    EXPECT_FALSE(bigmail::CarryOut(bigmail::ServerDelete, selection, dialogs));
    EXPECT_EQ(StoredIds(), "M-1;M-2;M-3;M-4;");

    fs::remove(testenv::DataDir() + "/OutBox");
    fs::create_directories(testenv::DataDir() + "/OutBox");
    EXPECT_TRUE(bigmail::CarryOut(bigmail::ServerDelete, selection, dialogs));
    EXPECT_EQ(StoredIds(), "M-3;M-4;");
    EXPECT_EQ(OutboxCount(), 2u);

    EXPECT_TRUE(bigmail::CarryOut(bigmail::DropFromList, {{"M-3", "bob"}}, dialogs));
    EXPECT_EQ(StoredIds(), "M-4;");
    EXPECT_EQ(OutboxCount(), 2u) << "dropping from the list writes no mail";
}
