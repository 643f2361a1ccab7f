// The refusal rule without a server: each row the refusals noted so far and
// the content refused now, and the verdict; what noting and acknowledging
// leave in the record; the notice put into the mailbox, and what it can
// read of kept content.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/testenv.h"
#include "transfer/refused.h"

using namespace refusal;

namespace {

// A batch of anna's whose index holds these lines.
Content Batch(const std::vector<std::string>& lines, const std::string& identity = "anna")
{
    return ByIndex(identity, lines);
}

TEST(Refusal, Verdict)
{
    struct Case {
        std::string name;
        std::vector<Content> noted;
        Content now;
        Verdict verdict;
    };
    const Content bad = Batch({"x0 101", "x1 80"});
    const Content bytes = ByBytes("anna", kBatch, "0123456789abcdef0123456789abcdef", 473);
    const Content file = ByBytes("anna", "m2.bz2", "0123456789abcdef0123456789abcdef", 400);
    const std::vector<Case> cases = {
        {"first refusal", {}, bad, Verdict::kRefuse},
        {"the same batch again", {bad}, bad, Verdict::kSettle},
        // The server built the batch anew with the mail that arrived since:
        // other bytes, the same bad mail in it.
        {"rebuilt with new mail after", {bad}, Batch({"x0 101", "x1 80", "y0 50"}), Verdict::kSettle},
        {"rebuilt with new mail before", {bad}, Batch({"a0 20", "x0 101", "x1 80"}), Verdict::kSettle},
        {"identity named in another case", {bad}, Batch({"x0 101", "x1 80"}, "Anna"), Verdict::kSettle},
        // What was refused is no longer all there (mail taken off the
        // server some other way): refused as if first.
        {"part of it gone", {bad}, Batch({"x0 101", "y0 50"}), Verdict::kRefuse},
        {"another identity", {bad}, Batch({"x0 101", "x1 80"}, "bob"), Verdict::kRefuse},
        {"a size that changed", {bad}, Batch({"x0 100", "x1 80"}), Verdict::kRefuse},
        // Bytes that may have been damaged on the way: only the very same.
        {"the same bytes", {bytes}, bytes, Verdict::kSettle},
        {"other bytes", {bytes}, ByBytes("anna", kBatch, "fedcba9876543210fedcba9876543210", 473), Verdict::kRefuse},
        {"the same digest, another size",
         {bytes},
         ByBytes("anna", kBatch, "0123456789abcdef0123456789abcdef", 474),
         Verdict::kRefuse},
        // A damaged batch and a batch read whole are never one content.
        {"read whole after damaged", {bytes}, bad, Verdict::kRefuse},
        {"a file, the same bytes", {file}, file, Verdict::kSettle},
        {"a file under another name",
         {file},
         ByBytes("anna", "m3.bz2", "0123456789abcdef0123456789abcdef", 400),
         Verdict::kRefuse},
        {"a batch is no file",
         {file},
         ByBytes("anna", kBatch, "0123456789abcdef0123456789abcdef", 400),
         Verdict::kRefuse},
        // Nothing read: never settled, whatever was noted.
        {"nothing to tell it by", {Batch({})}, Batch({}), Verdict::kRefuse},
        {"unreadable bytes", {bytes}, ByBytes("anna", kBatch, "", 473), Verdict::kRefuse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Judge(c.noted, c.now), c.verdict);
    }
}

TEST(Refusal, NotedAndForgotten)
{
    const Content bad = Batch({"x0 101", "x1 80"});
    std::vector<Content> record = Note({}, bad);
    ASSERT_EQ(record.size(), 1u);
    // Noting the same again keeps one.
    record = Note(record, bad);
    EXPECT_EQ(record.size(), 1u);
    // Nothing to tell it by is not noted.
    EXPECT_EQ(Note(record, Batch({})).size(), 1u);
    // A batch acknowledged whole that held it: forgotten. One that did not
    // hold all of it, or another identity's, leaves it.
    EXPECT_EQ(Forget(record, Batch({"x0 101"})).size(), 1u);
    EXPECT_EQ(Forget(record, Batch({"x0 101", "x1 80"}, "bob")).size(), 1u);
    EXPECT_TRUE(Forget(record, Batch({"a 1", "x0 101", "x1 80"})).empty());

    // A batch of many messages keeps a sample of its marks, and the same
    // batch with more mail is still told by it.
    std::vector<std::string> many, more;
    for (int i = 0; i < 1000; ++i)
        many.push_back("m" + std::to_string(i) + " " + std::to_string(100 + i));
    more = many;
    more.push_back("late 5");
    record = Note({}, Batch(many));
    ASSERT_EQ(record.size(), 1u);
    EXPECT_EQ(record[0].marks.size(), kMaxMarks);
    EXPECT_EQ(Judge(record, Batch(more)), Verdict::kSettle);
    EXPECT_TRUE(Forget(record, Batch(more)).empty());

    // The oldest go first.
    record.clear();
    for (size_t i = 0; i < kMaxNoted + 3; ++i)
        record = Note(record, Batch({"n" + std::to_string(i) + " 1"}));
    EXPECT_EQ(record.size(), kMaxNoted);
    EXPECT_EQ(Judge(record, Batch({"n0 1"})), Verdict::kRefuse);
    EXPECT_EQ(Judge(record, Batch({"n3 1"})), Verdict::kSettle);
}

TEST(Refusal, RecordKeptOnDisk)
{
    const wxString dir = wxString::FromUTF8(testenv::Home());
    CRefusedContent record(dir);
    const Content bad = Batch({"x0 101", "x1 80"});
    EXPECT_EQ(record.Judge(bad), Verdict::kRefuse);
    ASSERT_TRUE(record.Note(bad));
    EXPECT_EQ(CRefusedContent(dir).Judge(Batch({"x0 101", "x1 80", "new 9"})), Verdict::kSettle);
    CRefusedContent(dir).Forget(Batch({"x0 101", "x1 80", "new 9"}));
    EXPECT_EQ(CRefusedContent(dir).Judge(bad), Verdict::kRefuse);
}

TEST(Refusal, NoticeSaysWhatWhyWhereAndWhatItHeld)
{
    Notice n;
    n.identity = "anna";
    n.address = "anna@ship.example";
    n.what = "the download batch";
    n.why = "Corrupt download batch: its index does not match its messages";
    n.kept = "/data/Refused/anna/server.x.bz2";
    n.date = MailDate(86400 * 365);
    n.messageId = "kept-aside.1@localhost";
    n.messages = std::vector<Held>{{"Someone <a@far.example>", "Hello", true}, {"", "", false}};
    const std::string mail = NoticeMail(n);
    for (const std::string& part : {
             std::string("Date: Fri, 01 Jan 1971 00:00:00 +0000\n"),
             std::string("To: anna@ship.example\n"),
             std::string("Subject: Mail kept aside: the download batch was refused twice\n"),
             std::string("\n\nThe mail server sent the download batch for anna"),
             std::string("refused it twice: Corrupt download batch: its index does not match its messages."),
             std::string("\n    /data/Refused/anna/server.x.bz2\n"),
             std::string("It held 2 messages:\n  1. From: Someone <a@far.example>\n     Subject: Hello\n"),
             std::string("  2. (its header could not be read)\n"),
         })
        EXPECT_NE(mail.find(part), std::string::npos) << part << "\n" << mail;

    n.messages.reset();
    EXPECT_NE(NoticeMail(n).find("Its content could not be read"), std::string::npos);
    // A header value from the server never breaks the notice's own lines.
    n.what = "m2.bz2\nBcc: someone@far.example";
    EXPECT_EQ(NoticeMail(n).find("\nBcc:"), std::string::npos);
}

TEST(Refusal, WhatKeptContentHeld)
{
    const std::string home = testenv::Home();
    auto bzip = [&](const std::string& name, const std::string& raw) {
        const std::string path = testenv::WriteText(home + "/" + name, raw);
        EXPECT_EQ(testenv::Run("bzip2 -9 -f " + path).status, 0);
        return path + ".bz2";
    };
    const std::string a = "From: one@far.example\nSubject: first\n\nBody\n";
    const std::string b = "Subject: second\n folded\nFrom: two@far.example\n\nBody\n";
    // The index says the first is one byte shorter than it is: the first
    // reads, the second starts a byte early, on the line end before it.
    const std::string batch =
        bzip("b.x", "m1 " + std::to_string(a.size() - 1) + "\nm2 " + std::to_string(b.size()) + "\n\n" + a + b);
    const auto held = DescribeBatch(batch);
    ASSERT_TRUE(held);
    ASSERT_EQ(held->size(), 2u);
    EXPECT_TRUE((*held)[0].readable);
    EXPECT_EQ((*held)[0].from, "one@far.example");
    EXPECT_EQ((*held)[0].subject, "first");
    EXPECT_FALSE((*held)[1].readable);

    const auto one = DescribeMessageFile(bzip("m.x", b));
    ASSERT_TRUE(one);
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ((*one)[0].subject, "second folded");
    EXPECT_EQ((*one)[0].from, "two@far.example");

    const std::string garbage = testenv::WriteText(home + "/g.bz2", std::string("BZh9") + std::string(300, '\x17'));
    EXPECT_FALSE(DescribeBatch(garbage));
    EXPECT_FALSE(DescribeMessageFile(garbage));
}

} // namespace
