// The refusal rule without a server: each row the refusals noted so far and
// the content refused now, and the verdict; what noting and acknowledging
// leave in the record; the notice put into the mailbox, and what it can
// read of kept content.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/filename.h>
#include <wx/stream.h>
#include <wx/wfstream.h>

#include "base/archive.h"
#include "base/fileutil.h"
#include "base/textutil.h"
#include "support/testenv.h"
#include "transfer/refused.h"

namespace fs = std::filesystem;
using namespace refusal;

namespace {

// The head of refused.dat: its magic number.
constexpr wxUint32 kRecordMagic = 0x52465344;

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
    const Content bytes = ByBytes("anna", Kind::kBatch, "0123456789abcdef0123456789abcdef", 473);
    const Content file = ByBytes("anna", Kind::kMessageFile, "0123456789abcdef0123456789abcdef", 400);
    const std::string longName(5000, 'a');
    const Content longIdentity = ByBytes(longName, Kind::kBatch, "0123456789abcdef0123456789abcdef", 473);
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
        {"other bytes",
         {bytes},
         ByBytes("anna", Kind::kBatch, "fedcba9876543210fedcba9876543210", 473),
         Verdict::kRefuse},
        {"the same digest, another size",
         {bytes},
         ByBytes("anna", Kind::kBatch, "0123456789abcdef0123456789abcdef", 474),
         Verdict::kRefuse},
        // A damaged batch and a batch read whole are never one content.
        {"read whole after damaged", {bytes}, bad, Verdict::kRefuse},
        {"a file, the same bytes", {file}, file, Verdict::kSettle},
        // The name a file is listed under is no part of what it is: the
        // server may list the same bytes under a new name every time.
        {"a file under another name",
         {file},
         ByBytes("anna", Kind::kMessageFile, "0123456789abcdef0123456789abcdef", 400),
         Verdict::kSettle},
        {"a batch is no file",
         {file},
         ByBytes("anna", Kind::kBatch, "0123456789abcdef0123456789abcdef", 400),
         Verdict::kRefuse},
        {"an identity over its bound", {longIdentity}, longIdentity, Verdict::kSettle},
        {"another identity over the bound",
         {longIdentity},
         ByBytes(longName + "b", Kind::kBatch, "0123456789abcdef0123456789abcdef", 473),
         Verdict::kRefuse},
        // Nothing read: never settled, whatever was noted. (A batch whose
        // index names nothing is known by its bytes instead: its caller's
        // part.)
        {"nothing to tell it by", {Batch({})}, Batch({}), Verdict::kRefuse},
        {"unreadable bytes", {bytes}, ByBytes("anna", Kind::kBatch, "", 473), Verdict::kRefuse},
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

// What the record keeps and reads is bounded, whatever it is given and
// whatever the file holds; a record read as far as the bound still holds
// what came before the cut.
TEST(Refusal, RecordIsBounded)
{
    const wxString dir = wxString::FromUTF8(testenv::Home() + "/bounded");
    ASSERT_TRUE(wxFileName::Mkdir(dir, 0700, wxPATH_MKDIR_FULL));
    const std::string path = testenv::Home() + "/bounded/refused.dat";
    const std::string digest = "0123456789abcdef0123456789abcdef";
    auto sizeOfRecord = [&] { return static_cast<size_t>(fs::file_size(path)); };

    // An identity of 4 MB is kept as a digest of it.
    const Content huge = ByBytes(std::string(4 << 20, 'h'), Kind::kBatch, digest, 10);
    ASSERT_TRUE(CRefusedContent(dir).Note(huge));
    EXPECT_LT(sizeOfRecord(), 4096u);
    EXPECT_EQ(CRefusedContent(dir).Judge(huge), Verdict::kSettle);

    // A record file of twice the bound written some other way: one refusal,
    // then one whose source is as long as the bound. (Written through a file
    // stream: a memory stream grows by a copy at every field under the
    // address sanitizer.)
    const Content first = ByBytes("anna", Kind::kMessageFile, digest, 400);
    {
        wxFileOutputStream file(wxString::FromUTF8(path));
        wxBufferedOutputStream buffered(file);
        wxArchive a(buffered, 1, wxEmptyString);
        a.WriteUint32(kRecordMagic);
        a.WriteUint32(2);
        a.WriteUint32(2);
        for (const std::string& source :
             {std::string(kMessageFileSource), std::string(CRefusedContent::kMaxRecordBytes, 's')}) {
            a.WriteString(wxString::FromUTF8(first.identity));
            a.WriteString(wxString::FromUTF8(source));
            a.WriteUint32(1);
            a.WriteString(wxString::FromUTF8(first.marks[0]));
        }
        ASSERT_TRUE(a.IsOk());
    }
    ASSERT_GT(sizeOfRecord(), 2 * CRefusedContent::kMaxRecordBytes);
    EXPECT_EQ(CRefusedContent(dir).Judge(first), Verdict::kSettle);
    // Noting keeps what was read within the bound, and no more.
    const Content next = ByBytes("anna", Kind::kMessageFile, "fedcba9876543210fedcba9876543210", 300);
    ASSERT_TRUE(CRefusedContent(dir).Note(next));
    EXPECT_LT(sizeOfRecord(), 4096u);
    EXPECT_EQ(CRefusedContent(dir).Judge(first), Verdict::kSettle);
    EXPECT_EQ(CRefusedContent(dir).Judge(next), Verdict::kSettle);
}

// A window of the longest listing, every file of it refused, for an
// identity as long as the record keeps: its refusals, noted together, are
// saved and read back whole, each is settled the next time, and the batch
// noted before stays. The record still reads as earlier ones did.
TEST(Refusal, AWholeWindowIsNotedAndSettled)
{
    const wxString dir = wxString::FromUTF8(testenv::Home() + "/window");
    ASSERT_TRUE(wxFileName::Mkdir(dir, 0700, wxPATH_MKDIR_FULL));
    const std::string path = testenv::Home() + "/window/refused.dat";
    const std::string identity(kMaxIdentityBytes, 'w');
    const Content batch = Batch({"x0 101"}, identity);
    ASSERT_TRUE(CRefusedContent(dir).Note(batch));
    std::vector<Content> window;
    for (size_t i = 0; i < kMaxNotedFiles; ++i)
        window.push_back(ByBytes(identity, Kind::kMessageFile, std::to_string(i), 100));
    auto settled = [&](const std::vector<Content>& files) {
        const std::vector<Verdict> verdicts = CRefusedContent(dir).Judge(files);
        return static_cast<size_t>(std::count(verdicts.begin(), verdicts.end(), Verdict::kSettle));
    };
    EXPECT_EQ(settled(window), 0u);
    ASSERT_TRUE(CRefusedContent(dir).Note(window));
    ASSERT_LT(fs::file_size(path), CRefusedContent::kMaxRecordBytes / 2);
    EXPECT_EQ(settled(window), window.size());
    EXPECT_EQ(CRefusedContent(dir).Judge(batch), Verdict::kSettle);

    // Read as far as an earlier reader reads (2 MB): its head and first
    // refusals are as they were.
    {
        std::ifstream in(path, std::ios::binary);
        std::string head(2 << 20, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        wxMemoryInputStream mem(head.data(), static_cast<size_t>(in.gcount()));
        wxArchive a(mem, 0, wxEmptyString);
        wxUint32 version = 0, count = 0, marks = 0;
        wxString id, source, mark;
        ASSERT_TRUE(ReadStoreHead(a, kRecordMagic, version, count));
        EXPECT_EQ(version, 2u);
        EXPECT_EQ(count, kMaxNotedFiles + 1);
        ASSERT_TRUE(a.ReadString(id) && a.ReadString(source) && a.ReadUint32(marks));
        EXPECT_EQ(id.ToStdString(), identity);
        EXPECT_EQ(source.ToStdString(), kBatch);
        EXPECT_EQ(marks, 1u);
        ASSERT_TRUE(a.ReadString(mark));
        ASSERT_TRUE(a.ReadString(id) && a.ReadString(source) && a.ReadUint32(marks) && a.ReadString(mark));
        EXPECT_EQ(source.ToStdString(), kMessageFileSource);
        EXPECT_EQ(mark.ToStdString(), window[0].marks[0]);
    }

    // One file more pushes out the oldest file, never the batch.
    const Content more = ByBytes(identity, Kind::kMessageFile, "more", 100);
    ASSERT_TRUE(CRefusedContent(dir).Note(more));
    EXPECT_EQ(CRefusedContent(dir).Judge(window[0]), Verdict::kRefuse);
    EXPECT_EQ(CRefusedContent(dir).Judge(window[1]), Verdict::kSettle);
    EXPECT_EQ(CRefusedContent(dir).Judge(batch), Verdict::kSettle);
    // The window acknowledged: all of it forgotten at once, the rest kept.
    CRefusedContent(dir).Forget(window);
    EXPECT_EQ(settled(window), 0u);
    EXPECT_EQ(CRefusedContent(dir).Judge(more), Verdict::kSettle);
    EXPECT_EQ(CRefusedContent(dir).Judge(batch), Verdict::kSettle);
}

// Records written before a message file was known by its bytes alone name
// it by its listed name, or by nothing where that name was not UTF-8: each
// is still the same content when its bytes are refused again.
TEST(Refusal, RecordsOfListedNamesAreRead)
{
    const wxString dir = wxString::FromUTF8(testenv::Home() + "/earlier");
    ASSERT_TRUE(wxFileName::Mkdir(dir, 0700, wxPATH_MKDIR_FULL));
    const std::vector<Content> files = {ByBytes("anna", Kind::kMessageFile, "0123456789abcdef0123456789abcdef", 400),
                                        ByBytes("anna", Kind::kMessageFile, "fedcba9876543210fedcba9876543210", 300)};
    const Content batch = ByBytes("anna", Kind::kBatch, "00112233445566778899aabbccddeeff", 900);
    ASSERT_TRUE(SaveArchiveFile(dir + "/refused.dat", 0600, [&](wxArchive& a) {
        a.WriteUint32(kRecordMagic);
        a.WriteUint32(2);
        a.WriteUint32(3);
        const std::vector<std::pair<std::string, const Content*>> items = {
            {"m2.bz2", &files[0]}, {"", &files[1]}, {kBatch, &batch}};
        for (const auto& [source, content] : items) {
            a.WriteString(wxString::FromUTF8(content->identity));
            a.WriteString(wxString::FromUTF8(source));
            a.WriteUint32(1);
            a.WriteString(wxString::FromUTF8(content->marks[0]));
        }
    }));
    const CRefusedContent record(dir);
    for (const Content& c : files)
        EXPECT_EQ(record.Judge(c), Verdict::kSettle);
    EXPECT_EQ(record.Judge(batch), Verdict::kSettle);
    // The batch stays a batch.
    EXPECT_EQ(record.Judge(ByBytes("anna", Kind::kMessageFile, "00112233445566778899aabbccddeeff", 900)),
              Verdict::kRefuse);
}

// The notice's body with its lines joined, as a reader takes in its
// wrapped paragraphs.
std::string Unwrapped(const std::string& mail)
{
    std::string body = mail.substr(mail.find("\n\n") + 2);
    for (char& c : body)
        if (c == '\n')
            c = ' ';
    return body;
}

Notice SomeNotice()
{
    Notice n;
    n.identity = "anna";
    n.address = "anna@ship.example";
    n.what = "the download batch";
    n.why = "Corrupt download batch: its index does not match its messages";
    n.kept = "/data/Refused/anna/server.x.bz2";
    n.form = Form::kBzip2;
    n.date = MailDate(86400 * 365);
    n.messageId = "kept-aside.1@localhost";
    return n;
}

// The characters of a UTF-8 line: the columns it takes.
size_t Columns(const std::string& line)
{
    return static_cast<size_t>(
        std::count_if(line.begin(), line.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Lines of the notice's body over 72 columns.
std::vector<std::string> LongLines(const std::string& mail)
{
    std::vector<std::string> long_;
    for (const std::string& line : textutil::SplitLines(mail.substr(mail.find("\n\n"))))
        if (Columns(line) > 72)
            long_.push_back(line);
    return long_;
}

TEST(Refusal, NoticeSaysWhatWhyWhereAndWhatItHeld)
{
    Notice n = SomeNotice();
    n.contents = Contents{{{"Someone <a@far.example>", "Hello", true}, {"", "", false}, {"", "", true, true}}};
    const std::string mail = NoticeMail(n);
    for (const std::string& part : {
             std::string("Date: Fri, 01 Jan 1971 00:00:00 +0000\n"),
             std::string("To: anna@ship.example\n"),
             std::string("Subject: Mail kept aside: the download batch was refused twice\n"),
             std::string("\n    /data/Refused/anna/server.x.bz2\n"),
             // How to open it, a command to copy and paste.
             std::string("\n    cd '/data/Refused/anna' &&\n    bunzip2 -c 'server.x.bz2' > 'server.x.txt'\n"),
             std::string("It held 3 messages:\n  1. From: Someone <a@far.example>\n     Subject: Hello\n"),
             std::string("  2. (its header could not be read)\n"),
             // A header that a read bound cut before its sender: not "(none)".
             std::string("  3. From: (not read)\n     Subject: (not read)\n"),
         })
        EXPECT_NE(mail.find(part), std::string::npos) << part << "\n" << mail;
    for (const std::string& part : {
             std::string("What happened: the mail server sent the download batch for anna at two transfers in a "
                         "row, and both times this program refused it."),
             std::string("The technical reason: Corrupt download batch: its index does not match its messages."),
             std::string("the file is compressed with bzip2; uncompressed, it is plain mail text."),
             std::string("open the copy in a text editor."),
             std::string("it did not come from the mail server."),
         })
        EXPECT_NE(Unwrapped(mail).find(part), std::string::npos) << part << "\n" << mail;
    // It opens with words that hold whether or not its content could be
    // read, and nothing speaks of the program's own logs.
    EXPECT_TRUE(Unwrapped(mail).starts_with("The mail server sent mail for anna that this program could not take "
                                            "in. It was refused twice and is now kept aside, so that the rest of "
                                            "the mail can come."))
        << mail;
    for (const char* part : {"usage log", "\"Local\""})
        EXPECT_EQ(Unwrapped(mail).find(part), std::string::npos) << part << "\n" << mail;
    // Every line within 72 columns, the path and the command too.
    EXPECT_EQ(LongLines(mail), std::vector<std::string>{}) << mail;

    n.contents.reset();
    EXPECT_NE(Unwrapped(NoticeMail(n)).find("No mail header could be found in it"), std::string::npos);
    // A header value from the server never breaks the notice's own lines.
    n.what = "m2.bz2\nBcc: someone@far.example";
    EXPECT_EQ(NoticeMail(n).find("\nBcc:"), std::string::npos);
    // Nor does a C1 control character of a name read as Latin-1.
    n.what = "m2\x85\x9b.bz2";
    EXPECT_EQ(NoticeMail(n).find("\xc2\x85"), std::string::npos);
    EXPECT_EQ(NoticeMail(n).find("\xc2\x9b"), std::string::npos);
    EXPECT_NE(NoticeMail(n).find("m2  .bz2"), std::string::npos) << NoticeMail(n);
    // A kept file without the bzip2 ending: the copy gets ".txt" added.
    n.kept = "/data/Refused/anna/m2";
    EXPECT_NE(NoticeMail(n).find("bunzip2 -c 'm2' > 'm2.txt'\n"), std::string::npos) << NoticeMail(n);
    // Long values: every line within 72 columns still.
    n.what = std::string(150, 'w') + ".bz2";
    n.why = "because " + std::string(100, 'y');
    n.contents = Contents{{{"<" + std::string(120, 'f') + "@far.example>", "a subject " + std::string(90, 's'), true}}};
    EXPECT_EQ(LongLines(NoticeMail(n)), std::vector<std::string>{}) << NoticeMail(n);
    EXPECT_NE(NoticeMail(n).find(std::string(60, 's')), std::string::npos);
}

// A text of `size` bytes, words and lines that do not repeat much, so that
// bzip2 -1 makes a block of about every 100 kB of it.
std::string VariedText(size_t size)
{
    static const char* const kWords[] = {"alpha", "mail", "from", "the", "ship", "subject", "of", "a", "kept"};
    std::string text;
    uint32_t x = 12345;
    while (text.size() < size) {
        x = x * 1103515245u + 12345u;
        text += kWords[(x >> 16) % 9];
        text += (x >> 8) % 11 == 0 ? '\n' : ' ';
    }
    return text;
}

// Bytes that are no text and not bzip2.
std::string RandomBytes(size_t size)
{
    std::string bytes;
    uint32_t x = 777;
    while (bytes.size() < size) {
        x = x * 1664525u + 1013904223u;
        bytes += static_cast<char>(x >> 24);
    }
    bytes[0] = '\x01';
    return bytes;
}

// The command the notice gives, copied as it stands and pasted into bash,
// writes the copy the user should get whatever the path: a long one, with
// blanks and quotes, a long file name, a name that looks like an option;
// and whatever the kept file is. Whole bzip2 is uncompressed; damaged
// bzip2 as far as the damage; bzip2 that uncompresses past the bound of a
// message (a bomb of 500 MB) to no more than the bound, which the notice
// names; anything else is copied as it is, and the notice never says it
// is bzip2. The path shown above it reads back as the path.
TEST(Refusal, NoticeCommandWorksPastedIntoBashWhateverThePath)
{
    struct Place {
        std::string name, folder, file, copy;
    };
    const std::string deep = "/a folder with a long name for where this program keeps its data on the "
                             "disk/and one that's deeper still/" +
        std::string(70, 'd') + "/Refused/anna";
    std::string longName = "it's a long name ";
    while (longName.size() < 190)
        longName += "and longer ";
    const std::vector<Place> places = {
        {"short", "/Refused/anna", "server.x.bz2", "server.x.txt"},
        {"long folder", deep, "server.x-1.bz2", "server.x-1.txt"},
        {"long folder and file name", deep, longName + ".bz2", longName + ".txt"},
        {"a name like an option", "/Refused/anna", "-m2", "-m2.txt"},
        {"accents", "/Refused/r\xc3\xa9sum\xc3\xa9 " + std::string(60, 'e'), "r\xc3\xa9sum\xc3\xa9.bz2",
         "r\xc3\xa9sum\xc3\xa9.txt"},
    };

    // What is kept: the bytes, and the copy the user should get; of damaged
    // bzip2, what comes before the damage: at least the first `least`
    // bytes of `copy`, and nothing else.
    struct Kept {
        std::string name;
        Form form;
        std::string bytes, copy;
        size_t least = 0;
        std::string says; // what the notice says of it
    };
    const std::string content = "m1 44\n\nFrom: a@far.example\nSubject: kept\n\nBody\n\n";
    const std::string varied = VariedText(400000);
    auto bzip = [](const std::string& text, const char* level) {
        const std::string raw = testenv::WriteText(testenv::Home() + "/raw", text);
        const testenv::RunResult r = testenv::Run(std::string("bzip2 ") + level + " -c " + testenv::ShellQuote(raw));
        EXPECT_EQ(r.status, 0);
        return r.out;
    };
    const std::string blocks = bzip(varied, "-1");
    const std::string bzip2Words = "the file is compressed with bzip2";
    const uint64_t bound = transferlimits::kMaxMessageBytes;
    const std::string boundText = std::to_string(bound);
    const std::vector<Kept> kinds = {
        {"bzip2 that uncompresses past the bound", Form::kBzip2OverBound,
         testenv::ReadText(std::string(PELMO_TEST_DIR) + "/peers/message-bomb-500MB.bz2"), "", 0,
         bzip2Words + ", but uncompressed it is larger than " + boundText + " bytes, the most this program takes " +
             "in, and uncompressed whole it could fill the disk. This command writes only its first " + boundText +
             " bytes, uncompressed,"},
        {"bzip2", Form::kBzip2, bzip(content, "-9"), content, 0, bzip2Words + "; uncompressed, it is plain mail text."},
        {"bzip2 cut short", Form::kBrokenBzip2, blocks.substr(0, blocks.size() * 3 / 4), varied, 100000,
         bzip2Words + ", but it is damaged"},
        {"garbage after the start of bzip2", Form::kBrokenBzip2, "BZh9" + std::string(300, '\x17'), "", 0,
         bzip2Words + ", but it is damaged"},
        {"text that is no mail", Form::kNotBzip2, "no mail here\nnor: here\n", "no mail here\nnor: here\n", 0,
         "the file is not compressed mail"},
        {"random bytes", Form::kNotBzip2, RandomBytes(3000), RandomBytes(3000), 0, "the file is not compressed mail"},
        {"empty", Form::kEmpty, "", "", 0, "The file is empty: the mail server sent no bytes of it."},
    };

    for (const Place& p : places) {
        for (const Kept& k : kinds) {
            SCOPED_TRACE(p.name + ", " + k.name);
            const std::string folder = testenv::Home() + p.folder;
            fs::create_directories(folder);
            std::error_code ec;
            fs::remove(folder + "/" + p.copy, ec);
            Notice n = SomeNotice();
            n.kept = testenv::WriteText(folder + "/" + p.file, k.bytes);
            n.form = FormOf(n.kept, bound);
            n.bound = bound;
            EXPECT_EQ(n.form, k.form);
            const std::string mail = NoticeMail(n);
            EXPECT_EQ(LongLines(mail), std::vector<std::string>{}) << mail;
            EXPECT_NE(Unwrapped(mail).find(k.says), std::string::npos) << mail;
            const bool bzip2 =
                k.form == Form::kBzip2 || k.form == Form::kBrokenBzip2 || k.form == Form::kBzip2OverBound;
            for (const char* claim : {"compressed with bzip2", "bunzip2"})
                EXPECT_EQ(Unwrapped(mail).find(claim) != std::string::npos, bzip2) << claim << "\n" << mail;

            const std::vector<std::string> lines = textutil::SplitLines(mail);
            auto block = [&](const std::string& after) {
                auto at =
                    std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.ends_with(after); });
                std::vector<std::string> out;
                if (at == lines.end() || ++at == lines.end() || !at->empty())
                    return out;
                for (++at; at != lines.end() && !at->empty(); ++at)
                    out.push_back(*at);
                return out;
            };
            std::string shown;
            for (const std::string& l : block("are kept in:"))
                shown += l.substr(4);
            EXPECT_EQ(shown, n.kept);

            std::string pasted;
            for (const std::string& l : block("beside it:"))
                pasted += l + "\n";
            if (k.form == Form::kEmpty) {
                // Nothing to open: no command.
                EXPECT_EQ(pasted, "") << mail;
                continue;
            }
            ASSERT_FALSE(pasted.empty()) << mail;
            const std::string script = testenv::WriteText(testenv::Home() + "/pasted.sh", pasted);
            const testenv::RunResult r = testenv::Run("cd " + testenv::ShellQuote(testenv::Home()) + " && bash < " +
                                                      testenv::ShellQuote(script) + " 2>&1");
            // bunzip2 reports the damage it stops at.
            EXPECT_EQ(r.status == 0, k.form != Form::kBrokenBzip2) << pasted << r.out;
            ASSERT_TRUE(testenv::Exists(folder + "/" + p.copy)) << pasted << r.out;
            EXPECT_EQ(testenv::ReadText(n.kept), k.bytes); // the kept file stays as it was
            if (k.form == Form::kBzip2OverBound) {
                // The bound and no more, each byte as the bomb uncompresses.
                const std::string copyPath = folder + "/" + p.copy;
                EXPECT_EQ(fs::file_size(copyPath), bound) << pasted << r.out;
                EXPECT_EQ(testenv::Run("cmp -n " + boundText + " " + testenv::ShellQuote(copyPath) + " /dev/zero")
                              .status,
                          0);
                fs::remove(copyPath, ec);
                continue;
            }
            const std::string copy = testenv::ReadText(folder + "/" + p.copy);
            EXPECT_GE(copy.size(), k.least);
            EXPECT_TRUE(k.copy.starts_with(copy)) << pasted << r.out;
            if (k.form != Form::kBrokenBzip2) {
                EXPECT_EQ(copy, k.copy);
            }
        }
    }
}

// What a kept file is against its bound: sound bzip2 of exactly the bound
// is whole, one byte more is past it, and so is bzip2 damaged only beyond
// the bound (nothing past the bound is uncompressed to tell).
TEST(Refusal, FormOfTellsContentPastTheBound)
{
    const std::string varied = VariedText(400000);
    const std::string raw = testenv::WriteText(testenv::Home() + "/raw", varied);
    const testenv::RunResult r = testenv::Run("bzip2 -1 -c " + testenv::ShellQuote(raw));
    ASSERT_EQ(r.status, 0);
    const std::string whole = testenv::WriteText(testenv::Home() + "/whole.bz2", r.out);
    // Cut in its last block: about 300,000 bytes uncompress soundly.
    const std::string cut = testenv::WriteText(testenv::Home() + "/cut.bz2", r.out.substr(0, r.out.size() * 3 / 4));
    struct Case {
        std::string name, file;
        uint64_t bound;
        Form form;
    };
    const std::vector<Case> cases = {
        {"exactly the bound", whole, varied.size(), Form::kBzip2},
        {"one byte past the bound", whole, varied.size() - 1, Form::kBzip2OverBound},
        {"far past the bound", whole, 1000, Form::kBzip2OverBound},
        {"damaged past the bound", cut, 50000, Form::kBzip2OverBound},
        {"damaged within the bound", cut, varied.size(), Form::kBrokenBzip2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormOf(c.file, c.bound), c.form) << c.name;
}

// A name from the server that is not ASCII goes into the Subject as encoded
// words, which a mail reader decodes back; the raw bytes never stand there.
TEST(Refusal, NoticeSubjectWithANameThatIsNotAscii)
{
    struct Case {
        std::string name, what;
    };
    const std::vector<Case> cases = {
        {"accents", "r\xc3\xa9sum\xc3\xa9.bz2"},
        {"long, three-byte characters across word ends", std::string(40, 'x') + [] {
             std::string s;
             for (int i = 0; i < 30; ++i)
                 s += "\xe2\x82\xac"; // the euro sign
             return s;
         }() + ".bz2"},
        {"not UTF-8", "caf\xe9.bz2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Notice n = SomeNotice();
        n.what = c.what;
        const std::string mail = NoticeMail(n);
        const std::string head = mail.substr(0, mail.find("\n\n"));
        for (char ch : head)
            EXPECT_TRUE(ch == '\n' || (ch >= ' ' && ch <= '~')) << head;
        const std::string path = testenv::WriteText(testenv::Home() + "/notice.eml", mail);
        const testenv::RunResult r = testenv::PythonCode(
            "import sys, email, email.policy\n"
            "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
            "sys.stdout.buffer.write(str(m['Subject']).encode('utf-8'))\n",
            {path});
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "Mail kept aside: " + fileutil::TextAsUtf8(c.what) + " was refused twice");
    }
}

// Names from the server in log lines: control characters never reach the
// log as they are.
TEST(Refusal, LogLinesShowNamesEscaped)
{
    struct Case {
        std::string line, expected;
    };
    const std::vector<Case> cases = {
        {RefusedLine("m2\r.bz2", "why"), "Refused m2\\r.bz2: why"},
        {RefusedLine("a\nb\tc\x01\x7f" "d\\e", "why"), "Refused a\\nb\\tc\\x01\\x7fd\\\\e: why"},
        {SettledLine("m\r2", "why", "/k/m2"), "m\\r2 was refused a second time: why. Its bytes are kept in /k/m2; it "
                                              "is acknowledged so that the rest of the mail can come"},
        {KeepAsideFailedLine("m\x1b[2J"), "Could not keep the refused m\\x1b[2J aside"},
        {NotAcknowledgedLine("The window"), "The window is not acknowledged: what was refused comes again with the "
                                            "next transfer, and is kept aside if it is refused again"},
        {LoggedName("r\xc3\xa9sum\xc3\xa9"), "r\xc3\xa9sum\xc3\xa9"},
        // C1 control characters, of UTF-8 or of a name read as Latin-1,
        // are escaped as the others are; other characters stay.
        {LoggedName("a\xc2\x85"
                    "b\xc2\x9b"
                    "c\xc2\xa9"),
         "a\\x85b\\x9bc\xc2\xa9"},
        {RefusedLine("caf\xe9\x85\x9b[2J\x80\x9f\xa0.bz2", "why"),
         "Refused caf\xc3\xa9\\x85\\x9b[2J\\x80\\x9f\xc2\xa0.bz2: why"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.line, c.expected);
}

// Kept content under a name taken: the number goes before the extension,
// so that the kept file still says what it is.
TEST(Refusal, KeptAsideUnderAFreshNameThatKeepsItsEnding)
{
    struct Case {
        std::string name;
        std::vector<std::string> kept; // three times
    };
    const std::vector<Case> cases = {
        {"server.x.bz2", {"server.x.bz2", "server.x-1.bz2", "server.x-2.bz2"}},
        {"m2.bz2", {"m2.bz2", "m2-1.bz2", "m2-2.bz2"}},
        {"plain", {"plain", "plain-1", "plain-2"}},
        {"ends.", {"ends.", "ends-1.", "ends-2."}},
        // A name that is not UTF-8 is kept under a name that is, so that the
        // notice and the log name the very file.
        {"m\xe9.bz2", {"m\xc3\xa9.bz2", "m\xc3\xa9-1.bz2", "m\xc3\xa9-2.bz2"}},
        // Control characters, C1 as C0, are left out of the name: those of
        // UTF-8 and those of a name read as Latin-1.
        {"m\x85\xe9\x9b\x01.bz2", {"m\xc3\xa9.bz2", "m\xc3\xa9-1.bz2", "m\xc3\xa9-2.bz2"}},
        {"m\xc2\x85\xc2\xa9.bz2", {"m\xc2\xa9.bz2", "m\xc2\xa9-1.bz2", "m\xc2\xa9-2.bz2"}},
    };
    const std::string folder = testenv::DataDir() + "/Refused/keeper";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        for (size_t i = 0; i < c.kept.size(); ++i) {
            const std::string file = testenv::WriteText(testenv::Home() + "/to-keep", "bytes " + std::to_string(i));
            EXPECT_EQ(CRefusedContent::KeepAside(file, "Keeper", c.name), folder + "/" + c.kept[i]);
            EXPECT_EQ(testenv::ReadText(folder + "/" + c.kept[i]), "bytes " + std::to_string(i));
        }
    }
}

// Batches made with the real bzip2 from an index and the messages.
class KeptBatch : public ::testing::Test {
protected:
    std::string Bzip(const std::string& name, const std::string& raw)
    {
        const std::string path = testenv::WriteText(testenv::Home() + "/" + name, raw);
        EXPECT_EQ(testenv::Run("bzip2 -9 -f " + path).status, 0);
        return path + ".bz2";
    }
    // An index giving each message its size plus `off` (by position).
    std::string Batch(const std::vector<std::string>& messages, const std::map<size_t, int>& off = {})
    {
        std::string raw;
        for (size_t i = 0; i < messages.size(); ++i) {
            const auto it = off.find(i);
            raw += "m" + std::to_string(i) + " " +
                std::to_string(static_cast<long>(messages[i].size()) + (it == off.end() ? 0 : it->second)) + "\n";
        }
        raw += "\n";
        for (const std::string& m : messages)
            raw += m;
        return Bzip("b.x", raw);
    }
    static std::string Message(int i)
    {
        return "From: sender" + std::to_string(i) + "@far.example\nTo: anna@ship.example\nSubject: number " +
            std::to_string(i) + "\n\nBody " + std::to_string(i) + "\nNote: not a header\n\n";
    }
};

TEST_F(KeptBatch, WhatKeptContentHeld)
{
    const std::string a = "From: one@far.example\nSubject: first\n\nBody\n";
    const std::string b = "Subject: second\n folded\nFrom: two@far.example\n\nBody\n";
    // The index says the first is one byte shorter than it is: the second
    // does not start where it says, and is found where its header begins.
    const auto held = DescribeBatch(Bzip("b.x", "m1 " + std::to_string(a.size() - 1) + "\nm2 " +
                                                    std::to_string(b.size()) + "\n\n" + a + b));
    ASSERT_TRUE(held);
    EXPECT_EQ(held->found, Contents::Found::kByReading);
    ASSERT_EQ(held->messages.size(), 2u);
    EXPECT_EQ(held->messages[0].from, "one@far.example");
    EXPECT_EQ(held->messages[0].subject, "first");
    EXPECT_EQ(held->messages[1].subject, "second folded");
    EXPECT_EQ(held->messages[1].from, "two@far.example");

    const auto one = DescribeMessageFile(Bzip("m.x", b));
    ASSERT_TRUE(one);
    ASSERT_EQ(one->messages.size(), 1u);
    EXPECT_EQ(one->messages[0].subject, "second folded");
    EXPECT_EQ(one->messages[0].from, "two@far.example");

    const std::string garbage =
        testenv::WriteText(testenv::Home() + "/g.bz2", std::string("BZh9") + std::string(300, '\x17'));
    EXPECT_FALSE(DescribeBatch(garbage));
    EXPECT_FALSE(DescribeMessageFile(garbage));
}

// A kept file that is not bzip2 is read as it stands: a mail or a batch
// that came uncompressed is listed; other bytes hold nothing that can be.
// What begins as bzip2 does is read only as far as it decompresses.
TEST_F(KeptBatch, WhatAFileThatIsNotBzip2Held)
{
    struct Case {
        std::string name, bytes;
        std::vector<std::string> subjects; // of the messages listed; none: nothing reads
    };
    const std::string a = "From: one@far.example\nSubject: first\n\nBody\n";
    const std::string b = "From: two@far.example\nSubject: second\n\nBody\n";
    const std::string batch = "m1 " + std::to_string(a.size()) + "\nm2 " + std::to_string(b.size()) + "\n\n" + a + b;
    const std::vector<Case> files = {
        {"a mail that came uncompressed", a, {"first"}},
        {"text that is no mail", "no mail here\nnor: here\n", {}},
        {"random bytes", RandomBytes(3000), {}},
        {"empty", "", {}},
        {"begins as bzip2, a header's words after", "BZh9Subject: no mail\n\nBody\n", {}},
    };
    for (const Case& c : files) {
        SCOPED_TRACE(c.name);
        const auto held = DescribeMessageFile(testenv::WriteText(testenv::Home() + "/m.bz2", c.bytes));
        ASSERT_EQ(held.has_value(), !c.subjects.empty());
        if (held) {
            ASSERT_EQ(held->messages.size(), 1u);
            EXPECT_EQ(held->messages[0].subject, c.subjects[0]);
        }
    }
    const std::vector<Case> batches = {
        {"a batch that came uncompressed", batch, {"first", "second"}},
        {"text that is no batch", "no mail here\nnor: here\n", {}},
        {"random bytes", RandomBytes(3000), {}},
        {"empty", "", {}},
        {"begins as bzip2, a batch after", "BZh9" + batch, {}},
    };
    for (const Case& c : batches) {
        SCOPED_TRACE(c.name);
        const auto held = DescribeBatch(testenv::WriteText(testenv::Home() + "/server.x.bz2", c.bytes));
        ASSERT_EQ(held.has_value(), !c.subjects.empty());
        if (!held)
            continue;
        EXPECT_EQ(held->found, Contents::Found::kByIndex);
        std::vector<std::string> subjects;
        for (const Held& h : held->messages)
            subjects.push_back(h.subject);
        EXPECT_EQ(subjects, c.subjects);
    }
}

// One entry of the index lies about its size: every message is still
// listed with its own sender and subject, and the notice says the listing
// was found by reading the content. An index that holds is followed.
TEST_F(KeptBatch, ALyingIndexEntryDoesNotShiftTheMessagesAfterIt)
{
    struct Case {
        std::string name;
        std::map<size_t, int> off;
        Contents::Found found;
    };
    const std::vector<Case> cases = {
        {"an index that holds", {}, Contents::Found::kByIndex},
        {"the first one byte long", {{0, 1}}, Contents::Found::kByReading},
        {"the first one byte short", {{0, -1}}, Contents::Found::kByReading},
        {"the second 30 bytes long", {{1, 30}}, Contents::Found::kByReading},
        {"the second 30 bytes short", {{1, -30}}, Contents::Found::kByReading},
        {"the last one byte long", {{3, 1}}, Contents::Found::kByReading},
        {"two lies that cancel out", {{0, 1}, {2, -1}}, Contents::Found::kByReading},
    };
    std::vector<std::string> messages;
    for (int i = 0; i < 4; ++i)
        messages.push_back(Message(i));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto held = DescribeBatch(Batch(messages, c.off));
        ASSERT_TRUE(held);
        EXPECT_EQ(held->found, c.found);
        ASSERT_EQ(held->messages.size(), 4u);
        for (int i = 0; i < 4; ++i) {
            EXPECT_TRUE(held->messages[i].readable) << i;
            EXPECT_EQ(held->messages[i].from, "sender" + std::to_string(i) + "@far.example");
            EXPECT_EQ(held->messages[i].subject, "number " + std::to_string(i));
        }
        Notice n = SomeNotice();
        n.contents = held;
        EXPECT_EQ(Unwrapped(NoticeMail(n)).find("found by reading the content") != std::string::npos,
                  c.found == Contents::Found::kByReading);
    }
}

// An index that names none (empty, blank, not an index, or no index at
// all) still leaves the messages to be found where their headers begin; the
// notice lists them and says it cannot be sure. Content with no header in
// it holds nothing that can be listed.
TEST_F(KeptBatch, AnIndexThatNamesNoneIsReadAround)
{
    struct Case {
        std::string name, index;
    };
    const std::vector<Case> cases = {
        {"an empty index", "\n"},
        {"a blank index", "   \n"},
        {"a line that is no index", "this is not an index\n"},
        {"a binary line", std::string(300, '\x01') + "\n"},
        {"no index at all", ""},
        {"an index line with a header's words", "Subject: nothing\n\n"},
    };
    std::string messages;
    for (int i = 0; i < 3; ++i)
        messages += Message(i);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto held = DescribeBatch(Bzip("b.x", c.index + messages));
        ASSERT_TRUE(held);
        EXPECT_EQ(held->found, Contents::Found::kNoIndex);
        EXPECT_FALSE(held->more);
        // The index's own line is one more only where it reads as a header.
        const size_t first = c.index.starts_with("Subject:") ? 1 : 0;
        ASSERT_EQ(held->messages.size(), 3 + first);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(held->messages[first + i].from, "sender" + std::to_string(i) + "@far.example");
            EXPECT_EQ(held->messages[first + i].subject, "number " + std::to_string(i));
        }
        Notice n = SomeNotice();
        n.contents = held;
        const std::string mail = NoticeMail(n);
        EXPECT_NE(Unwrapped(mail).find("Its index of messages named none, so the messages below were found by "
                                       "reading the content"),
                  std::string::npos)
            << mail;
        EXPECT_NE(mail.find(std::to_string(first + 3) + ". From: sender2@far.example\n     Subject: number 2\n"),
                  std::string::npos)
            << mail;
    }
    EXPECT_FALSE(DescribeBatch(Bzip("b.x", "\nno mail here\nnor: here\n")));

    // Read within its bounds: the messages beyond the most listed are not
    // read, and the notice says there may be more.
    std::string many = "\n";
    for (size_t i = 0; i < kMaxDescribed + 20; ++i)
        many += Message(static_cast<int>(i));
    const auto bounded = DescribeBatch(Bzip("b.x", many));
    ASSERT_TRUE(bounded);
    EXPECT_TRUE(bounded->more);
    ASSERT_EQ(bounded->messages.size(), kMaxDescribed);
    EXPECT_EQ(bounded->messages.back().subject, "number " + std::to_string(kMaxDescribed - 1));
    Notice n = SomeNotice();
    n.contents = bounded;
    EXPECT_NE(NoticeMail(n).find("It held at least 500 messages:\n"), std::string::npos);
}

// A message that is no mail under an index that holds is the one that
// cannot be read; a header longer than what is read of it is "not read".
TEST_F(KeptBatch, AHeaderThatCannotBeReadOrWasCut)
{
    const std::string junk = std::string(500, '\x01') + "\n";
    std::string longHeader = "To: anna@ship.example\n";
    while (longHeader.size() < 70 * 1024)
        longHeader += "Received: from somewhere by somewhere else, a long way round\n";
    longHeader += "From: late@far.example\nSubject: late\n\nBody\n";
    const auto held = DescribeBatch(Batch({Message(0), junk, longHeader, Message(3)}));
    ASSERT_TRUE(held);
    EXPECT_EQ(held->found, Contents::Found::kByIndex);
    ASSERT_EQ(held->messages.size(), 4u);
    EXPECT_EQ(held->messages[0].subject, "number 0");
    EXPECT_FALSE(held->messages[1].readable);
    EXPECT_TRUE(held->messages[2].readable);
    EXPECT_TRUE(held->messages[2].cut);
    EXPECT_EQ(held->messages[2].from, "");
    EXPECT_EQ(held->messages[3].subject, "number 3");
    Notice n = SomeNotice();
    n.contents = held;
    const std::string mail = NoticeMail(n);
    EXPECT_NE(mail.find("  2. (its header could not be read)\n"), std::string::npos) << mail;
    EXPECT_NE(mail.find("  3. From: (not read)\n     Subject: (not read)\n"), std::string::npos) << mail;
}

} // namespace
