// The record of outbox files that left but could not be removed
// ("sent.dat"), as the listing of the outbox reads, keeps and forgets it:
// what is not seen stays until it is seen again or its time is past, the
// record stays within its bound, and a record that does not read whole
// holds the outbox back, named with why, so that no mail goes twice.
#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/md5.h"
#include "linkfixture.h"
#include "mailservice/localservers.h"
#include "mailservice/sentrecord.h"
#include "support/testenv.h"
#include "transfer/mailpro.h"
#include "transfer/outbox.h"

namespace fs = std::filesystem;
using namespace mailtest;

namespace {

class SentRecordListing : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::error_code ec;
        for (const char* d : {"OutBox", "tmp", "xfer-out"})
            fs::remove_all(Data() + "/" + d, ec);
        fs::remove(Data() + "/pelmo.log", ec);
        SeedConfig();
        GetRegistry().SaveMail();
        fs::create_directories(Data() + "/tmp/transfer");
    }

    static std::string Record() { return Data() + "/tmp/transfer/sent.dat"; }
    static std::string Mail(const std::string& name)
    {
        return testenv::WriteText(OutBox() + "/" + name,
                                  "From: anna@ship.example\nTo: far@far.example\nSubject: " + name + "\n\nBody of " +
                                      name + "\n");
    }

    // The names the outbox listing would send.
    static std::vector<std::string> Listed()
    {
        CMailPro mail(nullptr, false);
        mail.ListOutbox();
        std::vector<std::string> names;
        for (const wxString& path : mail.SendList())
            names.push_back(fs::path(path.utf8_string()).filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The record's entries by path: "[refused:]<digest>" each.
std::map<std::string, std::string> Remembered(const std::string& text)
{
    std::map<std::string, std::string> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t blank = line.find(' ');
        out[line.substr(blank + 1)] = line.substr(0, std::min(line.find('@'), blank));
    }
    return out;
}

// "<digest>@<seconds> <path>" of an entry noted `age` seconds ago.
std::string Aged(const std::string& digest, const std::string& path, std::int64_t age)
{
    return digest + "@" + std::to_string(static_cast<std::int64_t>(::time(nullptr)) - age) + " " + path + "\n";
}

// A file the record remembers is never forgotten because a listing did not
// see it (removed by hand, its folder away or an empty folder where a stick
// was, behind a link loop): an empty folder cannot be told from an emptied
// one. It is forgotten once it is seen again (and removed), or once it was
// noted longer ago than the record keeps anything; a record of an earlier
// version, without times, reads as noted now.
TEST_F(SentRecordListing, KeepsWhatIsNotSeenUntilSeenAgainOrPastItsTime)
{
    const std::string fresh = Mail("fresh.Mail");
    const std::string loop = Data() + "/xfer-out/loop";
    fs::create_directories(Data() + "/xfer-out");
    fs::create_symlink(loop, loop);
    const std::string digest(32, 'a');
    const std::int64_t keep = CSentRecord::kKeepSeconds;
    const std::string back = Mail("back.Mail"), late = Mail("late.Mail");
    std::map<std::string, std::string> stays{
        {OutBox() + "/gone.Mail", digest},
        {OutBox() + "/refused.Mail", "refused:" + digest},
        {Data() + "/xfer-out/folder-gone/f.txt", digest},
        {loop + "/behind.Mail", "refused:" + digest},
        {fresh + "/not-a-folder", digest},
        {OutBox() + "/old-version.Mail", digest},
        {OutBox() + "/noted-ahead.Mail", digest},
    };
    const std::string record = Aged(digest, OutBox() + "/gone.Mail", keep - 3600) +
        "refused:" + Aged(digest, OutBox() + "/refused.Mail", 0) +
        Aged(digest, Data() + "/xfer-out/folder-gone/f.txt", 3600) +
        "refused:" + Aged(digest, loop + "/behind.Mail", 60) + Aged(digest, fresh + "/not-a-folder", 0) + digest + " " +
        OutBox() + "/old-version.Mail\n" + Aged(digest, OutBox() + "/noted-ahead.Mail", -10 * keep) +
        // Back within the time: removed, not sent. Back past it: sent.
        Aged(Md5OfFile(back), back, keep - 3600) + Aged(Md5OfFile(late), late, keep + 3600) +
        Aged(digest, OutBox() + "/long-gone.Mail", keep + 3600);
    testenv::WriteText(Record(), record);

    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE("listing " + std::to_string(i));
        EXPECT_EQ(Listed(), (std::vector<std::string>{"fresh.Mail", "late.Mail"}));
        EXPECT_FALSE(fs::exists(back));
        EXPECT_EQ(Remembered(testenv::ReadText(Record())), stays);
    }
    // Each line now holds the time it was noted; the earlier version's
    // entry the time it was read, the one noted ahead of the clock now.
    std::istringstream lines(testenv::ReadText(Record()));
    const std::int64_t now = ::time(nullptr);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find('@');
        ASSERT_NE(at, std::string::npos) << line;
        const std::int64_t noted = std::stoll(line.substr(at + 1));
        EXPECT_LE(noted, now) << line;
        if (line.ends_with("old-version.Mail") || line.ends_with("noted-ahead.Mail")) {
            EXPECT_GE(noted, now - 600) << line;
        }
    }
}

// A record of an earlier version holds no times: its entries get the time
// of the first reading, written down at once, so that they age from then
// even where no transfer changes anything; each is kept no longer than the
// weeks from then. Forgotten for their age (the clock put weeks ahead ages
// them all at once), they are counted in the log, with why.
TEST_F(SentRecordListing, AnEarlierVersionsEntriesAgeOnceAndTheirForgettingIsSaid)
{
    const std::string digest(32, 'c');
    std::string earlier;
    for (const char* name : {"a.Mail", "b.Mail", "c.Mail"})
        earlier += digest + " " + OutBox() + "/" + name + "\n";
    testenv::WriteText(Record(), earlier);
    fs::create_directories(OutBox());

    EXPECT_EQ(Listed(), std::vector<std::string>{});
    const std::string timed = testenv::ReadText(Record());
    std::map<std::string, std::int64_t> noted; // path -> when
    std::istringstream lines(timed);
    const std::int64_t now = ::time(nullptr);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find('@'), blank = line.find(' ');
        ASSERT_TRUE(at != std::string::npos && at < blank) << timed;
        noted[line.substr(blank + 1)] = std::stoll(line.substr(at + 1, blank - at - 1));
        EXPECT_LE(noted[line.substr(blank + 1)], now) << line;
    }
    ASSERT_EQ(noted.size(), 3U) << timed;
    // Read again, they keep the time they got.
    EXPECT_EQ(Listed(), std::vector<std::string>{});
    EXPECT_EQ(testenv::ReadText(Record()), timed);

    // Nine weeks on, as the clock reads: each past its weeks.
    std::string aged;
    for (const auto& [path, when] : noted)
        aged += digest + "@" + std::to_string(when - 9 * 7 * 24 * 3600) + " " + path + "\n";
    testenv::WriteText(Record(), aged);
    fs::remove(Data() + "/pelmo.log");
    EXPECT_EQ(Listed(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(Record())) << testenv::ReadText(Record());
    const std::string log = linktest::AppLog();
    EXPECT_EQ(linktest::Count(log, Record() + " forgot 3 file(s) not seen for 8 weeks"), 1) << log;
}

// An entry known by what its file is stays readable to an earlier version,
// which knows a file by its path alone: every line is
// "[refused:]<digest>[@<seconds>] <path>", the entry's own path line
// unchanged. Read back, the identity is the file's; a line of what a file
// is whose path an earlier version forgot (it removed the file) is dropped.
TEST_F(SentRecordListing, WhatAFileIsIsWrittenSoThatAnEarlierVersionReadsTheRecord)
{
    const std::string file = Mail("kept.Mail"), other = Mail("other.Mail");
    const std::optional<CSentRecord::Identity> identity = CSentRecord::IdentityAt(file);
    ASSERT_TRUE(identity);
    const std::string digest = Md5OfFile(file), gone = OutBox() + "/gone.Mail";
    {
        CSentRecord record(wxString::FromUTF8(Data() + "/tmp/transfer"));
        std::string why;
        ASSERT_TRUE(record.Load(why)) << why;
        record.Add(gone, digest, CSentRecord::Fate::kSent, identity);
        record.Add(other, Md5OfFile(other), CSentRecord::Fate::kRefused);
        ASSERT_TRUE(record.Save(why)) << why;
    }
    const std::string text = testenv::ReadText(Record());
    std::istringstream lines(text);
    std::vector<std::string> paths;
    for (std::string line; std::getline(lines, line);) {
        // What an earlier version takes as an entry.
        const size_t blank = line.find(' ');
        ASSERT_NE(blank, std::string::npos) << text;
        std::string head = line.substr(0, blank);
        if (head.starts_with("refused:"))
            head.erase(0, 8);
        const size_t at = head.find('@');
        EXPECT_EQ(head.substr(0, at).find_first_not_of("0123456789abcdef"), std::string::npos) << line;
        EXPECT_EQ(head.substr(0, at).size(), 32U) << line;
        if (at != std::string::npos) {
            EXPECT_EQ(head.substr(at + 1).find_first_not_of("0123456789"), std::string::npos) << line;
        }
        paths.push_back(line.substr(blank + 1));
    }
    EXPECT_NE(std::find(paths.begin(), paths.end(), gone), paths.end()) << text;
    EXPECT_NE(std::find(paths.begin(), paths.end(), other), paths.end()) << text;
    EXPECT_EQ(paths.size(), 3U) << text;

    CSentRecord record(wxString::FromUTF8(Data() + "/tmp/transfer"));
    std::string why;
    ASSERT_TRUE(record.Load(why)) << why;
    EXPECT_EQ(record.Entries().size(), 2U);
    EXPECT_EQ(record.PathOf(*identity), gone);
    EXPECT_EQ(record.Entries().at(gone).identity, identity);

    // An earlier version forgot the path, and kept the line of what it was.
    std::string forgotten;
    std::istringstream again(text);
    for (std::string line; std::getline(again, line);)
        if (!line.ends_with(" " + gone) || line.find("#identity") != std::string::npos)
            forgotten += line + "\n";
    testenv::WriteText(Record(), forgotten);
    ASSERT_TRUE(record.Load(why)) << why;
    EXPECT_EQ(record.Entries().size(), 1U);
    EXPECT_EQ(record.PathOf(*identity), "");
}

// A mail remembered by what it is, renamed since it went: the outbox's
// waiting count takes it for one sent already, and the listing removes it
// and does not send it; a copy of its bytes (another file) is sent.
TEST_F(SentRecordListing, AMailRememberedByWhatItIsIsKnownUnderAnotherName)
{
    const std::string mail = Mail("renamed.Mail");
    const std::string copy = OutBox() + "/copy.Mail";
    fs::copy_file(mail, copy);
    const std::optional<CSentRecord::Identity> identity = CSentRecord::IdentityAt(mail);
    ASSERT_TRUE(identity);
    if (!identity->lasting)
        GTEST_SKIP() << "the test folder's disk does not keep what a file is";
    {
        CSentRecord record(wxString::FromUTF8(Data() + "/tmp/transfer"));
        std::string why;
        ASSERT_TRUE(record.Load(why)) << why;
        record.Add(OutBox() + "/went.Mail", Md5OfFile(mail), CSentRecord::Fate::kSent, identity);
        ASSERT_TRUE(record.Save(why)) << why;
    }
    COutbox outbox(wxString::FromUTF8(OutBox()), wxString::FromUTF8(Data() + "/tmp/transfer"),
                   {[](const wxString&) {}, [](const wxString&) {}});
    EXPECT_EQ(outbox.Waiting().utf8_string(),
              "1 mail(s) in the outbox, 1 mail(s) sent already, to be removed from the outbox");
    EXPECT_EQ(Listed(), std::vector<std::string>{"copy.Mail"});
    EXPECT_FALSE(fs::exists(mail));
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_FALSE(fs::exists(Record())) << testenv::ReadText(Record());
    const std::string log = linktest::AppLog();
    EXPECT_EQ(linktest::Count(log, mail + " is " + OutBox() + "/went.Mail, which went with an earlier transfer, "
                                          "renamed since; removed now"),
              1)
        << log;
}

// A mail remembered by what it is, renamed since it went, that cannot be
// removed when the listing meets it stays known by what it is under its
// new name: renamed once more and removable, the next listing removes it
// and does not send it.
TEST_F(SentRecordListing, ARenamedMailThatCannotBeRemovedStaysKnownByWhatItIs)
{
    const std::string mail = Mail("renamed.Mail");
    const std::optional<CSentRecord::Identity> identity = CSentRecord::IdentityAt(mail);
    ASSERT_TRUE(identity);
    if (!identity->lasting)
        GTEST_SKIP() << "the test folder's disk does not keep what a file is";
    {
        CSentRecord record(wxString::FromUTF8(Data() + "/tmp/transfer"));
        std::string why;
        ASSERT_TRUE(record.Load(why)) << why;
        record.Add(OutBox() + "/went.Mail", Md5OfFile(mail), CSentRecord::Fate::kSent, identity);
        ASSERT_TRUE(record.Save(why)) << why;
    }
    if (testenv::Run("chattr +i " + testenv::ShellQuote(mail) + " 2>&1").status != 0)
        GTEST_SKIP() << "this file system takes no chattr +i";
    const std::vector<std::string> first = Listed();
    testenv::Run("chattr -i " + testenv::ShellQuote(mail));
    EXPECT_EQ(first, std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(mail));
    EXPECT_EQ(linktest::Count(testenv::ReadText(Record()), "#identity " + identity->Text() + " " + mail), 1)
        << testenv::ReadText(Record());

    const std::string again = OutBox() + "/again.Mail";
    fs::rename(mail, again);
    EXPECT_EQ(Listed(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(again));
    const std::string log = linktest::AppLog();
    EXPECT_EQ(linktest::Count(log, again + " is " + mail + ", which went with an earlier transfer, renamed since; "
                                           "removed now"),
              1)
        << log;
}

// What a kill left in the outbox or in a folder of it, alone there, is
// settled by the listing: a mail written aside that no writer holds, and
// each piece of a placing a kill broke off. The mail beside it goes.
struct Leftover {
    const char* name;
    // The files a kill left (name, content), relative to their folder; a
    // "%" stands for the folder.
    std::vector<std::pair<std::string, std::string>> files;
};

const std::string kDigest = "0123456789abcdef0123456789abcdef";

// The note of a placing of `name` by a writer long gone.
std::pair<std::string, std::string> NoteOfAGoneWriter(const std::string& name, const std::string& written)
{
    CMD5 md5;
    md5.Update(name);
    md5.Final();
    return {".placing-" + md5.GetHexDigest().utf8_string(), "999999999\n" + name + "\n4\n%/" + written + "\n"};
}

const Leftover kLeftovers[] = {
    {"AMailWrittenAsideNoWriterHolds", {{"5F00000100A000001.Mail.In", "Subject: half"}}},
    {"APlacingBrokenOffBeforeItsRename",
     {NoteOfAGoneWriter("x.Mail", "x.Mail.In"), {"x.Mail", ""}, {"x.Mail.In", "Subject: x\n\nx\n"}}},
    {"ANoteWhoseWriteWasBrokenOff", {{".placing-" + kDigest + ".999999999-0.tmp", "999999999\n"}}},
    {"AnEmptyNameASettlingTookAside", {{".placing-" + kDigest + ".999999999-0.aside", ""}}},
    {"ANoteASettlingTookAside", {{".placing-" + kDigest + ".999999999-0.gone", "999999999\n"}}},
};

void PrintTo(const Leftover& l, std::ostream* os) { *os << l.name; }

class LeftByAKill : public SentRecordListing, public ::testing::WithParamInterface<std::tuple<Leftover, bool>> {};

TEST_P(LeftByAKill, IsSettledByTheListing)
{
    const auto& [leftover, inFolder] = GetParam();
    const std::string folder = inFolder ? OutBox() + "/kept" : OutBox();
    fs::create_directories(folder);
    Mail("a.Mail");
    std::vector<std::string> left;
    for (auto [name, text] : leftover.files) {
        for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%'))
            text.replace(at, 1, folder);
        left.push_back(testenv::WriteText(folder + "/" + name, text));
    }
    EXPECT_EQ(Listed(), std::vector<std::string>{"a.Mail"});
    for (const std::string& path : left)
        EXPECT_FALSE(fs::exists(path)) << path;
}

INSTANTIATE_TEST_SUITE_P(Kills, LeftByAKill, ::testing::Combine(::testing::ValuesIn(kLeftovers), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                 (std::get<1>(info.param) ? "InAFolder" : "AtTheTop");
                         });

// The record holds at most its bound of entries: one more pushes out the
// oldest, and a longer record on disk reads as its newest.
TEST_F(SentRecordListing, HoldsAtMostItsBoundPushingOutTheOldest)
{
    const std::string digest(32, 'b');
    const auto path = [](size_t i) { return OutBox() + "/m" + std::to_string(i) + ".Mail"; };
    std::string text;
    // m0 the newest, m<bound + 4> the oldest.
    for (size_t i = 0; i < CSentRecord::kMaxEntries + 5; ++i)
        text += Aged(digest, path(i), static_cast<std::int64_t>(i) + 10);
    testenv::WriteText(Record(), text);
    {
        CSentRecord record(wxString::FromUTF8(Data() + "/tmp/transfer"));
        std::string why;
        ASSERT_TRUE(record.Load(why)) << why;
        EXPECT_EQ(record.Entries().size(), CSentRecord::kMaxEntries);
        EXPECT_TRUE(record.HoldsPath(path(CSentRecord::kMaxEntries - 1)));
        EXPECT_FALSE(record.HoldsPath(path(CSentRecord::kMaxEntries)));
        record.Add(OutBox() + "/new.Mail", digest);
        ASSERT_TRUE(record.Save(why)) << why;
    }
    CSentRecord record(wxString::FromUTF8(Data() + "/tmp/transfer"));
    std::string why;
    ASSERT_TRUE(record.Load(why)) << why;
    EXPECT_EQ(record.Entries().size(), CSentRecord::kMaxEntries);
    EXPECT_TRUE(record.HoldsPath(OutBox() + "/new.Mail"));
    EXPECT_TRUE(record.HoldsPath(path(0)));
    EXPECT_FALSE(record.HoldsPath(path(CSentRecord::kMaxEntries - 1)));
    EXPECT_TRUE(record.HoldsPath(path(CSentRecord::kMaxEntries - 2)));
}

// Entries known by what their files are take two lines each: the record
// holds at most its bound of lines, so that a reader of paths alone keeps
// every entry; what is pushed out goes whole, the oldest first.
TEST_F(SentRecordListing, ItsBoundCountsTheLinesOfWhatAFileIs)
{
    const std::string digest(32, 'c');
    const auto path = [](size_t i) { return OutBox() + "/m" + std::to_string(i) + ".Mail"; };
    const std::int64_t now = static_cast<std::int64_t>(::time(nullptr));
    std::string text;
    // m0 the newest; the ten newest known by what they are.
    for (size_t i = 0; i < CSentRecord::kMaxEntries; ++i) {
        const std::string noted = digest + "@" + std::to_string(now - 10 - static_cast<std::int64_t>(i));
        text += noted + " " + path(i) + "\n";
        if (i < 10)
            text += noted + " #identity 1:" + std::to_string(100 + i) + ":5.0 " + path(i) + "\n";
    }
    testenv::WriteText(Record(), text);
    {
        CSentRecord record(wxString::FromUTF8(Data() + "/tmp/transfer"));
        std::string why;
        ASSERT_TRUE(record.Load(why)) << why;
        EXPECT_EQ(record.PushedOut(), 10U);
        ASSERT_TRUE(record.Save(why)) << why;
    }
    const std::string saved = testenv::ReadText(Record());
    EXPECT_EQ(static_cast<size_t>(std::count(saved.begin(), saved.end(), '\n')), CSentRecord::kMaxEntries);
    CSentRecord record(wxString::FromUTF8(Data() + "/tmp/transfer"));
    std::string why;
    ASSERT_TRUE(record.Load(why)) << why;
    EXPECT_EQ(record.PushedOut(), 0U);
    EXPECT_EQ(record.Entries().size(), CSentRecord::kMaxEntries - 10);
    for (size_t i = 0; i < 10; ++i)
        EXPECT_EQ(record.PathOf(*CSentRecord::Identity::FromText("1:" + std::to_string(100 + i) + ":5.0")), path(i));
    EXPECT_TRUE(record.HoldsPath(path(CSentRecord::kMaxEntries - 11)));
    EXPECT_FALSE(record.HoldsPath(path(CSentRecord::kMaxEntries - 10)));
}

// A listing that pushes entries out past the bound says what the record
// keeps: lines, of which an entry known by what its file is takes two; the
// record on disk then holds just that many lines.
TEST_F(SentRecordListing, TheWordsOfThePushSayWhatIsKept)
{
    const std::string digest(32, 'd');
    const std::int64_t now = static_cast<std::int64_t>(::time(nullptr));
    std::string text;
    for (size_t i = 0; i < CSentRecord::kMaxEntries / 2 + 3; ++i) {
        const std::string noted = digest + "@" + std::to_string(now - 10 - static_cast<std::int64_t>(i));
        const std::string path = OutBox() + "/gone/m" + std::to_string(i) + ".Mail";
        text += noted + " " + path + "\n" + noted + " #identity 1:" + std::to_string(100 + i) + ":5.0 " + path + "\n";
    }
    testenv::WriteText(Record(), text);
    Mail("fresh.Mail");
    EXPECT_EQ(Listed(), std::vector<std::string>{"fresh.Mail"});
    const std::string saved = testenv::ReadText(Record());
    EXPECT_EQ(static_cast<size_t>(std::count(saved.begin(), saved.end(), '\n')), CSentRecord::kMaxEntries);
    const std::string log = linktest::AppLog();
    EXPECT_EQ(linktest::Count(log, "forgot the 3 file(s) noted longest ago, to keep at most 10000 lines (a file also "
                                   "known by what it is takes 2)"),
              1)
        << log;
}

// A file remembered by its disk's number alone, without its birth (a disk
// that does not tell it, or a line edited by hand): a new file given that
// number again with the same bytes is another file, and goes.
TEST_F(SentRecordListing, ANumberWithoutItsBirthIsNotTakenForTheFileThatWent)
{
    const std::string copy = Mail("copy.Mail");
    const std::optional<CSentRecord::Identity> identity = CSentRecord::IdentityAt(copy);
    ASSERT_TRUE(identity);
    CSentRecord::Identity bare = *identity;
    bare.birthSeconds = -1;
    const std::string went = OutBox() + "/went.Mail";
    const std::string noted = Md5OfFile(copy) + "@" + std::to_string(::time(nullptr) - 60);
    testenv::WriteText(Record(), noted + " " + went + "\n" + noted + " #identity " + bare.Text() + " " + went + "\n");
    EXPECT_EQ(Listed(), std::vector<std::string>{"copy.Mail"});
    EXPECT_TRUE(fs::exists(copy));
    {
        CSentRecord record(wxString::FromUTF8(Data() + "/tmp/transfer"));
        std::string why;
        ASSERT_TRUE(record.Load(why)) << why;
        record.Add(went, Md5OfFile(copy), CSentRecord::Fate::kSent, bare);
        ASSERT_TRUE(record.Save(why)) << why;
    }
    EXPECT_EQ(Listed(), std::vector<std::string>{"copy.Mail"});
    EXPECT_TRUE(fs::exists(copy));
}

// A record of a.Mail and b.Mail (the server took both, neither could be
// removed then), damaged: its text from their paths, and the reason the
// log gives.
struct Damaged {
    const char* name;
    std::string (*record)(const std::string& a, const std::string& b);
    const char* why;
};

std::string Line(const std::string& path) { return Md5OfFile(path) + " " + path + "\n"; }

const Damaged kDamaged[] = {
    {"Empty", [](const std::string&, const std::string&) { return std::string(); }, "it is empty"},
    {"CutInsideAPath",
     [](const std::string& a, const std::string& b) {
         const std::string text = Line(a) + Line(b);
         return text.substr(0, text.size() - 4);
     },
     "it is cut short"},
    {"CutInsideADigest", [](const std::string& a, const std::string& b) { return Line(a) + Line(b).substr(0, 10); },
     "it is cut short"},
    {"LineOfGarbage",
     [](const std::string& a, const std::string& b) { return Line(a) + "not an entry at all\n" + Line(b); },
     "it is damaged: line 2 is no entry"},
    {"BinaryGarbage",
     [](const std::string&, const std::string&) { return std::string("\x00\x01\xff\xfe garbage\x00\n", 14); },
     "it is damaged: line 1 is no entry"},
    {"DigestWithoutPath", [](const std::string& a, const std::string& b) { return Line(a) + Md5OfFile(b) + " \n"; },
     "it is damaged: line 2 is no entry"},
    {"TimeThatIsNoNumber",
     [](const std::string& a, const std::string& b) { return Line(a) + Md5OfFile(b) + "@1x0 " + b + "\n"; },
     "it is damaged: line 2 is no entry"},
    {"MarkWithoutDigest", [](const std::string& a, const std::string& b) { return "refused: " + a + "\n" + Line(b); },
     "it is damaged: line 1 is no entry"},
};

void PrintTo(const Damaged& d, std::ostream* os) { *os << d.name; }

class DamagedRecord : public SentRecordListing, public ::testing::WithParamInterface<Damaged> {};

TEST_P(DamagedRecord, HoldsTheOutboxBackNamedWithWhy)
{
    // The server took both; neither could be removed then.
    const std::string a = Mail("a.Mail"), b = Mail("b.Mail");
    const std::string record = GetParam().record(a, b);
    testenv::WriteText(Record(), record);

    EXPECT_EQ(Listed(), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(a));
    EXPECT_TRUE(fs::exists(b));
    EXPECT_EQ(testenv::ReadText(Record()), record);
    const std::string log = linktest::AppLog();
    std::istringstream lines(log);
    bool named = false;
    for (std::string line; std::getline(lines, line);)
        named = named || (line.find(Record()) != std::string::npos && line.find(GetParam().why) != std::string::npos);
    EXPECT_TRUE(named) << log;
}

INSTANTIATE_TEST_SUITE_P(Records, DamagedRecord, ::testing::ValuesIn(kDamaged),
                         [](const ::testing::TestParamInfo<Damaged>& info) { return std::string(info.param.name); });

} // namespace
