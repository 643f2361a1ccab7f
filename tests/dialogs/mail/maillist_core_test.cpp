/*
 * Tests the mail viewer's file logic against a seeded data folder. It covers walking a folder tree
 * for mail rows, ordering rows by column, the prompted delete, composing and checking a new mail,
 * picking the folder to show for a user choice, and copying dropped files. Each test first resets
 * the data folder, and most of them run a table of rows, each failure labelled with the inputs or
 * the row's name.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fileutil.h"
#include "dialogs/mail/maillist_core.h"
#include "dialogs/mail/mailseed.h"

namespace fs = std::filesystem;
using maillist::DeleteAnswer;

namespace {

// These convert between UTF-8 std::string and wxString, so paths with non-ASCII letters survive
// the round trip.
wxString W(const std::string& s) { return fileutil::FromUtf8(s); }
std::string U(const wxString& s) { return fileutil::ToUtf8(s); }

// Builds a minimal mail whose body is bodyBytes copies of 'b', so tests can make files of chosen
// sizes.
std::string Mail(const std::string& from, const std::string& subject, size_t bodyBytes = 10)
{
    return "From: " + from + "\nTo: x@y.example\nSubject: " + subject + "\nDate: Mon, 01 Jun 2026 10:00:00 -0000\n\n" +
        std::string(bodyBytes, 'b') + "\n";
}

// The data folder of the viewer's tests: an outbox with two mails, one
// without a sender and a text file; bob with a mail, a hidden mail and a
// sub-account folder; an empty alice.
void SeedTree()
{
    mailseed::Reset();
    const std::string d = testenv::DataDir();
    // The checks below show that files ending .Mail, .mail and .Xail are collected, a hidden file
    // is collected too, and notes.txt is not.
    testenv::WriteText(d + "/OutBox/one.Mail", Mail("bob@boat.example", "first"));
    testenv::WriteText(d + "/OutBox/two.mail", Mail("bob@boat.example", "second"));
    testenv::WriteText(d + "/OutBox/nofrom.Mail", "To: a@b.example\nSubject: no sender\n\nx\n");
    testenv::WriteText(d + "/OutBox/notes.txt", Mail("bob@boat.example", "text file"));
    testenv::WriteText(d + "/bob/in.Mail", Mail("alice@boat.example", "in bob"));
    testenv::WriteText(d + "/bob/.x.mail", Mail("carol@boat.example", "hidden"));
    testenv::WriteText(d + "/bob/crew1/sub.Xail", Mail("dave@boat.example", "sub"));
    fs::create_directories(d + "/alice");
    // A link back to its own folder must not make the walk endless.
    fs::create_directory_symlink(d + "/bob", d + "/bob/loop");
}

// The subjects are sorted so the comparison does not depend on the order of the walk.
std::vector<std::string> SubjectsIn(const std::string& folder)
{
    std::vector<std::string> out;
    for (const auto& row : maillist::ReadFolder(W(folder)))
        out.push_back(row.subject);
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST(MailListCore, CollectsMailFilesOfTheFolderAndBelowWithASender)
{
    SeedTree();
    const std::string d = testenv::DataDir();
    EXPECT_EQ(SubjectsIn(d + "/OutBox"), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(SubjectsIn(d + "/bob"), (std::vector<std::string>{"hidden", "in bob", "sub"}));
    EXPECT_TRUE(SubjectsIn(d + "/alice").empty());
    // A folder that does not exist gives no rows rather than an error.
    EXPECT_TRUE(SubjectsIn(d + "/missing").empty());
    // The total is 5: two mails in the outbox, three under the mailbox folder including its
    // sub-account, and none added by the loop link.
    EXPECT_EQ(SubjectsIn(d).size(), 5u) << "the whole data folder, the link not followed";

    // The file without a sender exists but is not a row.
    EXPECT_EQ(maillist::CollectMailFiles(W(d + "/OutBox")).size(), 3u);

    // size is the file's byte count written as decimal text, and path is the path that was passed
    // in.
    const CMailInfo row = maillist::ReadMailInfo(W(d + "/OutBox/one.Mail"));
    EXPECT_EQ(row.from, "bob@boat.example");
    EXPECT_EQ(row.to, "x@y.example");
    EXPECT_EQ(row.date, "Mon, 01 Jun 2026 10:00:00 -0000");
    EXPECT_EQ(row.size, std::to_string(fs::file_size(d + "/OutBox/one.Mail")));
    EXPECT_EQ(U(row.path), d + "/OutBox/one.Mail");
    // A file that does not exist yields an empty sender rather than an error.
    EXPECT_TRUE(maillist::ReadMailInfo(W(d + "/OutBox/gone.Mail")).from.empty());
}

TEST(MailListCore, CompareRowsTable)
{
    auto row = [](const char* from, const char* size, const char* date) {
        CMailInfo r;
        r.from = from;
        r.size = size;
        r.date = date;
        r.path = W(std::string("/m/") + from);
        return r;
    };
    const CMailInfo small = row("b", "900", "Mon, 01 Jun 2026 10:00:00 -0000");
    const CMailInfo large = row("a", "1200", "Tue, 02 Jun 2026 10:00:00 +0200");
    // This row has a non-ASCII sender, a size with no digits and a date that does not parse. The
    // prefix row has size 0 and an empty date.
    const CMailInfo bad = row("\xc3\xa9", "x", "not a date");
    const CMailInfo prefix = row("ab", "0", "");
    struct Case {
        const CMailInfo& a;
        const CMailInfo& b;
        // In these rows, column 3 compares sizes as numbers, 4 compares dates and 0 compares
        // senders byte by byte. An ascending value of 0 flips the sign: 900 against 1200 gives -1
        // ascending and 1 descending.
        int column, ascending, expected;
    } cases[] = {
        {small, large, 3, 1, -1}, // 900 before 1200: numbers, not text
        {small, large, 3, 0, 1},   {large, large, 3, 0, 0}, {bad, prefix, 3, 1, 0}, // no digits is 0
        {bad, small, 4, 1, -1},                                                     // unparsable is oldest
        {small, large, 4, 1, -1},  {small, large, 4, 0, 1}, {bad, prefix, 4, 1, 0}, {large, small, 0, 1, -1},
        {large, small, 0, 0, 1},   {prefix, bad, 0, 1, -1}, // bytes compare unsigned: 0xc3 after 'a'
        {large, prefix, 0, 1, -1},                          // the shorter text first
        {small, large, 5, 1, 1},   {small, large, 9, 1, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(maillist::CompareRows(c.a, c.b, c.column, c.ascending), c.expected)
            << c.a.from << " vs " << c.b.from << " column " << c.column << " flag " << c.ascending;
}

TEST(MailListCore, DeleteWalkFollowsTheAnswers)
{
    // answers are returned in order for each prompt. expected is the count DeleteFiles returns,
    // asked is how many prompts were made, and left says which files still exist.
    struct Case {
        const char* name;
        std::vector<DeleteAnswer> answers;
        int files;
        int expected;
        size_t asked;
        std::vector<bool> left;
    } cases[] = {
        {"cancel first", {DeleteAnswer::Cancel}, 2, 0, 1, {true, true}},
        {"skip then delete", {DeleteAnswer::Keep, DeleteAnswer::Delete}, 2, 1, 2, {true, false}},
        {"no more prompts", {DeleteAnswer::DeleteAll}, 3, 3, 1, {false, false, false}},
        {"delete then cancel", {DeleteAnswer::Delete, DeleteAnswer::Cancel}, 3, 1, 2, {false, true, true}},
        {"nothing selected", {}, 0, -1, 0, {}},
    };
    for (const auto& c : cases) {
        mailseed::Reset();
        std::vector<wxString> paths;
        for (int i = 0; i < c.files; ++i)
            paths.push_back(
                W(testenv::WriteText(testenv::DataDir() + "/OutBox/" + std::to_string(i) + ".Mail", Mail("a@b", "s"))));
        size_t asked = 0;
        // The callback checks that files are asked about in the given order. Using at() makes an
        // unexpected extra prompt throw, which fails the test. For example, "delete then cancel"
        // removes file 0, stops at file 1 and returns 1.
        const int n = maillist::DeleteFiles(paths, [&](const wxString& path) {
            EXPECT_EQ(path, paths[asked]) << c.name;
            return c.answers.at(asked++);
        });
        EXPECT_EQ(n, c.expected) << c.name;
        EXPECT_EQ(asked, c.asked) << c.name;
        for (int i = 0; i < c.files; ++i)
            EXPECT_EQ(testenv::Exists(U(paths[i])), c.left[i]) << c.name << " file " << i;
    }

    // A file that is already gone is not counted.
    mailseed::Reset();
    std::vector<wxString> gone = {W(testenv::DataDir() + "/OutBox/none.Mail")};
    // The only file does not exist, so deleting it counts 0, although a row with no files at all
    // returns -1.
    EXPECT_EQ(maillist::DeleteFiles(gone, [](const wxString&) { return DeleteAnswer::Delete; }), 0);
}

TEST(MailListCore, ComposedTextTable)
{
    // 00:30 on 1 March 2026 two hours east of UTC.
    const char* oldTz = std::getenv("TZ");
    // The value is copied because setenv may invalidate the pointer that getenv returned.
    const std::string saved = oldTz ? oldTz : "";
    ::setenv("TZ", "UTC-2", 1);
    ::tzset();
    // TZ "UTC-2" puts local time two hours east of UTC, so half past midnight on the first of the
    // month is 22:30 UTC on the previous day. That is the Date the expected head carries with
    // -0000.
    std::tm local{};
    local.tm_year = 126;
    local.tm_mon = 2;
    local.tm_mday = 1;
    local.tm_hour = 0;
    local.tm_min = 30;
    // A value of -1 lets mktime decide whether daylight saving applies.
    local.tm_isdst = -1;
    const std::time_t when = std::mktime(&local);
    // The old zone is restored before the calls, so the expected text depends on ComposeText
    // writing the date in UTC and not in the process's zone.
    if (oldTz)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();

    const std::string head = "To: a@b.example\nFrom: me@boat.example\nDate: Sat, 28 Feb 2026 22:30:00 -0000\n";
    struct Case {
        const char* subject;
        const char* body;
        std::string expected;
    } cases[] = {
        {"Hi", "line one\nline two", head + "Subject: Hi\n\nline one\nline two\n"},
        {"", "x", head + "Subject: \n\nx\n"},
        {"Hi", "", head + "Subject: Hi\n\n\n"},
        {"Hi", "ends\n", head + "Subject: Hi\n\nends\n\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(maillist::ComposeText("a@b.example", "me@boat.example", c.subject, c.body, when), c.expected);

    struct Check {
        const char* to;
        const char* from;
        const char* message;
    } checks[] = {
        {"a@b", "c@d", ""},
        {"", "", "Invalid TO email address."},
        {"a b", "c@d", "Invalid TO email address."},
        {"a@b", "me", "Invalid FROM email address"},
        {" @ ", "@", ""},
    };
    // The TO check comes first, so two empty addresses report only TO. As the rows show, any value
    // that contains '@' passes, even with spaces around it.
    for (const auto& c : checks)
        EXPECT_EQ(maillist::CheckAddresses(c.to, c.from), c.message) << c.to << " / " << c.from;
}

TEST(MailListCore, ShownFolderStaysInsideTheMailPath)
{
    mailseed::Reset();
    const std::string d = testenv::DataDir();
    // An absent folder is created with mode 0700.
    EXPECT_EQ(U(maillist::ShownFolder(W(d), "carol", false)), d + "/carol");
    EXPECT_TRUE(mailseed::IsFolder(d + "/carol"));
    EXPECT_EQ(mailseed::ModeOf(d + "/carol"), 0700);
    // Each of these choices gives an empty path, whatever the outbox flag, and creates nothing,
    // not even the folder "a" from "a/b".
    for (const char* hostile : {"..", "../x", "a/b", ".hidden", ""}) {
        EXPECT_TRUE(maillist::ShownFolder(W(d), hostile, false).empty()) << hostile;
        EXPECT_TRUE(maillist::ShownFolder(W(d), hostile, true).empty()) << hostile;
    }
    EXPECT_FALSE(testenv::Exists(d + "/a"));
}

TEST(MailListCore, UserFolderIsTheMailboxFolderAndTheOutboxKeepsItsName)
{
    mailseed::Reset();
    const std::string d = testenv::DataDir();
    struct Case {
        const char* choice;
        bool isOutbox;
        std::string folder;
    };
    const Case cases[] = {
        {"Carol", false, "carol"},
        {"ÄRZTE", false, "Ärzte"},
        {"OutBox", true, "OutBox"},
    };
    // Each choice maps to the folder in the last column, which must exist afterwards; with
    // isOutbox set, the outbox keeps its exact spelling.
    for (const Case& c : cases) {
        EXPECT_EQ(U(maillist::ShownFolder(W(d), W(c.choice), c.isOutbox)), d + "/" + c.folder) << c.choice;
        EXPECT_TRUE(mailseed::IsFolder(d + "/" + c.folder)) << c.choice;
    }
    // No folder is made under the spelling of the choice itself.
    EXPECT_FALSE(testenv::Exists(d + "/Carol"));
}

TEST(MailListCore, DropTable)
{
    mailseed::Reset();
    const std::string d = testenv::DataDir();
    const std::string out = d + "/OutBox", alice = d + "/alice";
    fs::create_directories(alice);
    const std::string a = testenv::WriteText(out + "/a.Mail", Mail("x@y", "a", 900));
    const std::string b = testenv::WriteText(out + "/b.Mail", Mail("x@y", "b", 1200));
    testenv::WriteText(alice + "/b.Mail", "old");

    // No item, or the folder being shown: refused, nothing copied.
    EXPECT_FALSE(maillist::DropFiles({W(a)}, "", W(out)));
    // A target equal to the shown folder is refused even when the shown folder has a trailing
    // slash.
    EXPECT_FALSE(maillist::DropFiles({W(a)}, W(alice), W(alice + "/")));
    EXPECT_FALSE(testenv::Exists(alice + "/a.Mail"));

    // Copies in, overwriting a same-named file.
    EXPECT_TRUE(maillist::DropFiles({W(a), W(b)}, W(alice), W(out)));
    EXPECT_EQ(testenv::ReadText(alice + "/a.Mail"), testenv::ReadText(a));
    EXPECT_EQ(testenv::ReadText(alice + "/b.Mail"), testenv::ReadText(b));
    // No temporary files are left in the target after the copies.
    EXPECT_TRUE(testenv::NoTempFiles(alice));
    // From these checks, a source counts as moved only when a same-named file of the same size
    // lies in the target folder and that folder is not the source's own.
    EXPECT_EQ(maillist::MovedSources({W(a), W(b)}, W(alice)).size(), 2u);

    // A file dropped on the folder it lies in: neither copied nor removed.
    EXPECT_TRUE(maillist::CopyIntoFolder(W(a), W(out)));
    EXPECT_TRUE(maillist::MovedSources({W(a)}, W(out)).empty());
    EXPECT_EQ(testenv::ReadText(a), Mail("x@y", "a", 900));

    // A copy that differs in size is not a moved source.
    testenv::WriteText(alice + "/a.Mail", "short");
    EXPECT_TRUE(maillist::MovedSources({W(a)}, W(alice)).empty());

    // A failed copy refuses the drop and keeps both the source and the old
    // file in the target whole.
    const std::string locked = d + "/locked";
    fs::create_directories(locked);
    testenv::WriteText(locked + "/a.Mail", "previous");
    ::chmod(locked.c_str(), 0500);
    // This part runs only if the process is not root, since root ignores permission bits, and only
    // if no file named x exists in the read-only folder.
    if (::access((locked + "/x").c_str(), F_OK) != 0 && ::geteuid() != 0) {
        EXPECT_FALSE(maillist::DropFiles({W(a)}, W(locked), W(out)));
        EXPECT_EQ(testenv::ReadText(locked + "/a.Mail"), "previous");
        EXPECT_TRUE(maillist::MovedSources({W(a)}, W(locked)).empty());
    }
    ::chmod(locked.c_str(), 0700);
    const std::string missing = d + "/OutBox/missing.Mail";
    // One missing source is enough to refuse the whole drop, and the existing source is still
    // there afterwards.
    EXPECT_FALSE(maillist::DropFiles({W(a), W(missing)}, W(alice), W(out))) << "one failed copy refuses the drop";
    EXPECT_TRUE(testenv::Exists(a));
}
