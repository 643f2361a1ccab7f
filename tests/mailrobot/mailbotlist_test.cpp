// The large-message list "xmailbot.dat": its bytes read by Python's struct,
// a file written by Python read back, expiry, the list changes that follow
// requests and removals, and the list lock.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "mailrobot/mailbot.h"
#include "settings/registry.h"
#include "support/testenv.h"

namespace fs = std::filesystem;
using testenv::DataDir;

namespace {

// Builds an entry with a fixed sender, date and subject. m_idPart is the id without its first
// three characters, so "BM-17-a-9" gives "17-a-9", which is the third field Python prints. The
// default time of 1700000000000 ms is printed as 1700000000 seconds.
BigMailEntry Entry(const wxString& to, const wxString& id, const wxString& size, std::int64_t timeMs = 1700000000000LL)
{
    BigMailEntry e;
    e.m_time = timeMs;
    e.m_id = id;
    e.m_idPart = id.Mid(3);
    e.m_to = to;
    e.m_from = "sender@far.example";
    e.m_size = size;
    e.m_date = "Tue, 5 Mar 2024 10:00:00 +0000";
    e.m_subject = "Pictures; part " + id;
    return e;
}

// The name is converted to UTF-8 once here so that the Python runner and the file helpers get a
// std::string path.
std::string ListFile() { return std::string(CMailBot::GetListFileName().utf8_str()); }

// Joins the ids with single spaces and no leading space, so an empty list gives "". A repeated id
// shows each time, which lets the expected strings check both order and duplicates, as in "A B C D
// A E".
std::string Ids(const BigMailArray& list)
{
    std::string out;
    for (const auto& e : list)
        out += (out.empty() ? "" : " ") + std::string(e.m_id.utf8_str());
    return out;
}

// Reads the file through a fresh object, so the check sees what was saved and not what the
// changing object still holds in memory.
std::string StoredIds()
{
    CMailBot bot;
    bot.LoadList();
    return Ids(bot.GetBigMailArray());
}

TEST(BigMailList, EmptyListIsFourteenBytes)
{
    CMailBot bot;
    // LoadList returns false when the file does not exist yet, and saving the empty list still
    // writes a file.
    EXPECT_FALSE(bot.LoadList()); // no file yet
    ASSERT_TRUE(bot.SaveList());
    // The length of 14 is passed explicitly because the expected bytes contain NULs, which would
    // otherwise end the literal early.
    EXPECT_EQ(testenv::ReadText(ListFile()), std::string("\0\0\0\0\0\0\0\1\x69\x04\0\0\0\0", 14));
    auto r = testenv::Python("mailrobot/bigmail_list.py", {"read", ListFile()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "count 0\n");
}

// Times are stored as seconds. A normal time prints as 1700000000, while kNoDate, a time before
// 1970 and 0x7FFFFFFF seconds (2147483647000 ms) all print as 4294967295. Non-ASCII subject bytes
// appear in Python's escaped form.
TEST(BigMailList, BytesAsPythonReadsThem)
{
    CMailBot bot;
    auto& list = bot.GetBigMailArray();
    list.push_back(Entry("skipper", "BM-17-a-9", "204800"));
    BigMailEntry noDate = Entry("crew", "BM-18", "5");
    noDate.m_time = BigMailEntry::kNoDate;
    list.push_back(noDate);
    // Before 1970 and too far ahead are stored as "no date".
    list.push_back(Entry("crew", "BM-19", "6", -86400000LL));
    list.push_back(Entry("crew", "BM-20", "7", 0x7FFFFFFFLL * 1000));
    list.back().m_subject = wxString::FromUTF8("Caf\u00e9 \u2014 menu"); // bytes above 0x7F
    ASSERT_TRUE(bot.SaveList());

    auto r = testenv::Python("mailrobot/bigmail_list.py", {"read", ListFile()});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out,
              "count 4\n"
              "1700000000\tBM-17-a-9\t17-a-9\tskipper\tsender@far.example\t204800\t"
              "Tue, 5 Mar 2024 10:00:00 +0000\tPictures; part BM-17-a-9\n"
              "4294967295\tBM-18\t18\tcrew\tsender@far.example\t5\t"
              "Tue, 5 Mar 2024 10:00:00 +0000\tPictures; part BM-18\n"
              "4294967295\tBM-19\t19\tcrew\tsender@far.example\t6\t"
              "Tue, 5 Mar 2024 10:00:00 +0000\tPictures; part BM-19\n"
              "4294967295\tBM-20\t20\tcrew\tsender@far.example\t7\t"
              "Tue, 5 Mar 2024 10:00:00 +0000\tCaf\\xc3\\xa9 \\xe2\\x80\\x94 menu\n");

    // A second object reads the file, so each value is checked after a full save and load. For
    // example, 1700000000 seconds comes back as exactly 1700000000000 ms.
    CMailBot reader;
    ASSERT_TRUE(reader.LoadList());
    const auto& back = reader.GetBigMailArray();
    ASSERT_EQ(back.size(), 4u);
    EXPECT_EQ(back[0].m_time, 1700000000000LL);
    EXPECT_FALSE(back[1].HasDate());
    EXPECT_FALSE(back[2].HasDate());
    EXPECT_EQ(back[3].m_subject, wxString::FromUTF8("Caf\u00e9 \u2014 menu"));
    EXPECT_EQ(back[0].m_idPart, "17-a-9");
}

// The file's count says 3, but only two entries are written. The second entry's 4294967294 is
// traced to m_time -2000 ms.
TEST(BigMailList, ShortFileWrittenByPython)
{
    // The count says three; two entries follow. 0xFFFFFFFE stands for two
    // seconds before 1970.
    auto w = testenv::Python(
        "mailrobot/bigmail_list.py",
        {"write", ListFile(), "3", "4294967295,ID-1,1,skipper,a@b,10,d1,s1", "4294967294,ID-2,2,crew,c@d,20,d2,s2"});
    ASSERT_EQ(w.status, 0) << w.out;
    CMailBot bot;
    // The load reports failure, yet the two entries read before the data ran out are kept.
    EXPECT_FALSE(bot.LoadList());
    const auto& list = bot.GetBigMailArray();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_FALSE(list[0].HasDate());
    EXPECT_EQ(list[1].m_time, -2000);
    EXPECT_EQ(list[1].m_to, "crew");
    EXPECT_EQ(list[1].m_subject, "s2");
}

// The clock is fixed at 1700000000 s. The value 2592000000 ms is 30 × 86400 × 1000, so an entry
// exactly 30 days old stays and one a second older goes; an entry with no date is dropped as well.
TEST(BigMailList, ExpiryAtThirtyDays)
{
    const std::time_t now = 1700000000;
    CMailBot::SetClock([now] { return now; });
    const std::int64_t nowMs = static_cast<std::int64_t>(now) * 1000;
    {
        CMailBot bot;
        auto& list = bot.GetBigMailArray();
        list.push_back(Entry("u", "exactly-30-days", "1", nowMs - 2592000000LL));
        list.push_back(Entry("u", "one-second-more", "1", nowMs - 2592001000LL));
        list.push_back(Entry("u", "no-date", "1", BigMailEntry::kNoDate));
        list.push_back(Entry("u", "today", "1", nowMs));
        ASSERT_TRUE(bot.SaveList());
    }
    CMailBot bot;
    // This object never called LoadList, yet ExpireList works on the stored entries, so it reads
    // the file itself.
    bot.ExpireList();
    EXPECT_EQ(Ids(bot.GetBigMailArray()), "exactly-30-days today");
    // Expiry does not save.
    EXPECT_EQ(StoredIds(), "exactly-30-days one-second-more no-date today");

    // An unreadable file is not expired: what was read stays.
    testenv::PythonCode("import sys; d=open(sys.argv[1],'rb').read(); "
                        "open(sys.argv[1],'wb').write(d[:-3])",
                        {ListFile()});
    // Cutting 3 bytes damages only the last entry ("today"). The three entries before it load, and
    // because the load failed none of them is expired.
    CMailBot damaged;
    damaged.ExpireList();
    EXPECT_EQ(Ids(damaged.GetBigMailArray()), "exactly-30-days one-second-more no-date");
    // The clock is reset so that later tests use the real time again.
    CMailBot::SetClock(nullptr);
}

// Seed writes two "A" entries for skipper (sizes "102400" and " +5"), a "C" for crew, a "D" with
// the size "abc", and an "E" for "Skipper" in other capitals.
class BigMailListChanges : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::SeedPelmoIni();
        fs::create_directories(DataDir() + "/OutBox");
        GetRegistry().domain = "boat.example";
    }
    void Seed()
    {
        CMailBot bot;
        auto& list = bot.GetBigMailArray();
        // With PurgeLarger("skipper", "100"), only B (102401) goes: A at 102400 stays, as do the
        // sizes "abc" and " +5". E survives every skipper operation, so the recipient is matched
        // with its capitals.
        list = {Entry("skipper", "A", "102400"), Entry("skipper", "B", "102401"), Entry("crew", "C", "999999"),
                Entry("skipper", "D", "abc"),    Entry("skipper", "A", " +5"),    Entry("Skipper", "E", "999999")};
        ASSERT_TRUE(bot.SaveList());
    }
};

TEST_F(BigMailListChanges, RequestsAndRemovalsChangeTheStoredList)
{
    struct Case {
        const char* name;
        std::function<void(CMailBot&)> op;
        const char* remaining;
    };
    const Case cases[] = {
        {"purge bigmail", [](CMailBot& b) { b.PurgeBigMail("skipper"); }, "C E"},
        {"sync", [](CMailBot& b) { b.RequestSync("skipper"); }, "C E"},
        {"purge 100", [](CMailBot& b) { b.PurgeLarger("skipper", "100"); }, "A C D A E"},
        {"purge not a number", [](CMailBot& b) { b.PurgeLarger("skipper", "x"); }, "C D E"},
        {"remove selected",
         [](CMailBot& b) {
             // Entries are matched by id and recipient together. ("A", "skipper") removes both A
             // entries, while ("C", "skipper") matches nothing because C is for crew.
             b.RemoveSelected({{"A", "skipper"}, {"C", "skipper"}});
         },
         "B C D E"},
        {"remove nothing", [](CMailBot& b) { b.RemoveSelected({}); }, "A B C D A E"},
    };
    // Each case reseeds the file, and the object is destroyed before StoredIds reads, so every
    // operation must load and save the list by itself.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seed();
        {
            CMailBot bot;
            c.op(bot);
        }
        EXPECT_EQ(StoredIds(), c.remaining);
    }
}

// Each request fails and the list keeps all six entries, so entries are removed only after their
// request is written.
TEST_F(BigMailListChanges, AnUnwrittenRequestKeepsTheListAndSaysSo)
{
    struct Case {
        const char* name;
        std::function<void(CMailBot&)> op;
        const char* remaining;
    };
    // An outbox that is a file: no request can be written.
    fs::remove_all(DataDir() + "/OutBox");
    testenv::WriteText(DataDir() + "/OutBox", "not a folder");
    const Case cases[] = {
        {"purge bigmail", [](CMailBot& b) { EXPECT_FALSE(b.PurgeBigMail("skipper")); }, "A B C D A E"},
        {"sync", [](CMailBot& b) { EXPECT_FALSE(b.RequestSync("skipper")); }, "A B C D A E"},
        {"purge 100", [](CMailBot& b) { EXPECT_FALSE(b.PurgeLarger("skipper", "100")); }, "A B C D A E"},
        {"delete",
         [](CMailBot& b) {
             CMapStringToString written;
             EXPECT_FALSE(b.RequestDeleteSelected({{"AAA-1-1", "skipper"}, {"CCC-1-1", "crew"}}, &written));
             // On failure, written stays empty: no request is reported that was not written.
             EXPECT_TRUE(written.empty());
             EXPECT_FALSE(b.PurgeInbox("skipper"));
         },
         "A B C D A E"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seed();
        {
            CMailBot bot;
            c.op(bot);
        }
        EXPECT_EQ(StoredIds(), c.remaining);
    }
    fs::remove(DataDir() + "/OutBox");
    fs::create_directories(DataDir() + "/OutBox");
    CMailBot bot;
    CMapStringToString written;
    // Once the outbox is a folder again, one request is written for each pair, and both are
    // reported in written.
    EXPECT_TRUE(bot.RequestRetrieveSelected({{"AAA-1-1", "skipper"}, {"CCC-1-1", "crew"}}, &written));
    EXPECT_EQ(written.size(), 2u);
}

TEST_F(BigMailListChanges, RemoveEntryDropsAllDuplicates)
{
    Seed();
    CMailBot bot;
    bot.LoadList();
    // No entry matches ("crew", "A"), so the call returns false and the list is unchanged. The
    // next call removes both A entries.
    EXPECT_FALSE(bot.RemoveEntry("crew", "A"));
    EXPECT_EQ(Ids(bot.GetBigMailArray()), "A B C D A E");
    EXPECT_TRUE(bot.RemoveEntry("skipper", "A"));
    EXPECT_EQ(Ids(bot.GetBigMailArray()), "B C D E");
}

TEST_F(BigMailListChanges, LockIsHeldAcrossNestedObjects)
{
    Seed();
    std::atomic<bool> otherGotIt{false};
    std::thread other;
    {
        CMailBot outer;
        ASSERT_TRUE(outer.LockList());
        // A second LockList on the object that already holds the lock returns false instead of
        // locking twice.
        EXPECT_FALSE(outer.LockList()); // already ours: not taken twice
        {
            // A change on the same thread goes on without waiting and
            // leaves the lock with the object that took it.
            CMailBot inner;
            // Here the lock follows the thread: the inner object changes and saves the list
            // without blocking and without releasing the outer lock.
            inner.RemoveSelected({{"B", "skipper"}});
        }
        other = std::thread([&] {
            CMailBot bot;
            bot.LockList();
            otherGotIt = true;
            bot.UnlockList();
        });
        // After 200 ms the other thread should still be waiting in LockList, so otherGotIt stays
        // false while outer lives.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(otherGotIt.load());
        // `outer` goes without UnlockList: its destructor releases the lock.
    }
    other.join();
    EXPECT_TRUE(otherGotIt.load());
    // The removal of B by the inner object was saved, and the other thread changed nothing.
    EXPECT_EQ(StoredIds(), "A C D A E");
}

} // namespace
