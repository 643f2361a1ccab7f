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
    Store({Entry("bob", "M12-1-1", "900"), Entry("alice", "M12-2-1", "1200"), Entry("bob", "M12-3-1", "50")});
    CMailBot dialogs; // the dialog's copy, loaded at opening
    dialogs.LoadList();
    {
        CMailBot transfer; // a transfer adds an entry meanwhile
        transfer.LockList();
        transfer.LoadList();
        transfer.GetBigMailArray().push_back(Entry("alice", "M12-4-1", "7"));
        transfer.SaveList();
        transfer.UnlockList();
    }
    const CMapStringToString selection = {{"M12-1-1", "bob"}, {"M12-2-1", "alice"}};

    // An outbox that is a file: nothing is written, nothing dropped.
    fs::remove_all(testenv::DataDir() + "/OutBox");
    testenv::WriteText(testenv::DataDir() + "/OutBox", "not a folder");
    EXPECT_FALSE(bigmail::CarryOut(bigmail::ServerDelete, selection, dialogs));
    EXPECT_EQ(StoredIds(), "M12-1-1;M12-2-1;M12-3-1;M12-4-1;");

    fs::remove(testenv::DataDir() + "/OutBox");
    fs::create_directories(testenv::DataDir() + "/OutBox");
    EXPECT_TRUE(bigmail::CarryOut(bigmail::ServerDelete, selection, dialogs));
    EXPECT_EQ(StoredIds(), "M12-3-1;M12-4-1;");
    EXPECT_EQ(OutboxCount(), 2u);

    EXPECT_TRUE(bigmail::CarryOut(bigmail::DropFromList, {{"M12-3-1", "bob"}}, dialogs));
    EXPECT_EQ(StoredIds(), "M12-4-1;");
    EXPECT_EQ(OutboxCount(), 2u) << "dropping from the list writes no mail";
}

// An entry of a list file an earlier build wrote, whose id is not one the
// server gives (a forged notice listed then): Server Delete and Retrieve
// write no request for it, say so, and keep it in the list; the good entry
// beside it is requested from its own account with its id alone.
TEST(BigMailCore, AnOldEntryWhoseIdIsNotOneIsRefused)
{
    for (const int action : {bigmail::ServerDelete, bigmail::Retrieve}) {
        SCOPED_TRACE(action);
        mailseed::Reset();
        testenv::Notices().Clear();
        fs::create_directories(testenv::DataDir() + "/OutBox");
        Store({Entry("othership", "ID1-../../etc-9", "900"), Entry("othership", "M12-2-1", "1200")});
        CMailBot dialogs;
        dialogs.LoadList();
        EXPECT_FALSE(bigmail::CarryOut(action, {{"ID1-../../etc-9", "othership"}, {"M12-2-1", "othership"}}, dialogs));
        EXPECT_EQ(StoredIds(), "ID1-../../etc-9;");
        const auto files = testenv::ListFiles(testenv::DataDir() + "/OutBox");
        ASSERT_EQ(files.size(), 1u);
        const std::string request = testenv::ReadText(testenv::DataDir() + "/OutBox/" + files[0]);
        EXPECT_NE(request.find("\nSubject: M12-2-1\n"), std::string::npos) << request;
        EXPECT_EQ(request.find("othership"), std::string::npos) << request;
        EXPECT_EQ(request.find("etc"), std::string::npos) << request;
        ASSERT_EQ(testenv::Notices().Boxes().size(), 1u);
        EXPECT_NE(testenv::Notices().Boxes()[0].text.find("not one the server gives"), std::string::npos);
    }
}
