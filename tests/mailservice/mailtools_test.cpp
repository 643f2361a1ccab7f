#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "mailservice/mailtools.h"
#include "support/testenv.h"

namespace {

wxString MailFile(const std::string& name, const std::string& text)
{
    return wxString::FromUTF8(testenv::WriteText(testenv::DataDir() + "/mt/" + name, text));
}

} // namespace

TEST(MailTools, HeaderTable)
{
    struct Case {
        std::string header, file, want;
    } cases[] = {
        {"Subject: ", "From: a\nSubject: hi\n\nbody\n", "hi"},
        {"Subject: ", "subject: hi\n", "hi"},
        {"Subject: ", "SUBJECT: hi\n", "hi"},
        {"Subject: ", "SuBjEcT: hi\n", ""},
        {"Subject: ", "Subject:hi\n", ""},
        {"Subject: ", "From: a\n", ""},
        {"Subject: ", "", ""},
        // Folded lines: leading white space dropped, joined with nothing.
        {"Subject: ", "Subject: Hello\n World\nTo: x\n", "HelloWorld"},
        {"To: ", "To: one,\n\ttwo\n\n three\n", "one,two"},
        {"Subject: ", "Subject: a\r\n b\r\n\r\nbody\r\n", "ab"},
        {"Subject: ", "From: x\rSubject: y\rTo: z\r", "y"},
        {"Subject: ", "From: x\nSubject: last", "last"},
        // Every occurrence of the name goes; text ahead of it stays.
        {"Subject: ", "Subject: Re: Subject: x\n", "Re: x"},
        {"To: ", "Reply-To: x\nTo: y\n", "Reply-x"},
        // No To header: a body line holding "To: " is taken.
        {"To: ", "From: a\n\nReply To: me\n", "Reply me"},
        {"Subject: ", "   Subject: x  \n", "x  "},
        {"Cc: ", "To: a\nCc: b, c\n", "b, c"},
        {"Date: ", "Date: Mon, 1 Jan 2024 10:00:00 +0000\n", "Mon, 1 Jan 2024 10:00:00 +0000"},
        {"From: ", "FROM: Ann <a@b>\n", "Ann <a@b>"},
        {"Forward-Path: ", "Forward-Path: <a@b>,<c@d>\nFrom: x\n", "<a@b>,<c@d>"},
    };
    int n = 0;
    for (const Case& c : cases) {
        wxString path = MailFile("h" + std::to_string(n++) + ".Mail", c.file);
        EXPECT_EQ(CMailTools::GetHeader(c.header, path), c.want) << c.file;
    }

    wxString p = MailFile("named.Mail", "From: f\nTo: t\nCc: c\nDate: d\nSubject: s\n\nb\n");
    EXPECT_EQ(CMailTools::GetFrom(p), "f");
    EXPECT_EQ(CMailTools::GetTo(p), "t");
    EXPECT_EQ(CMailTools::GetCc(p), "c");
    EXPECT_EQ(CMailTools::GetDate(p), "d");
    EXPECT_EQ(CMailTools::GetSubject(p), "s");
}

// A 4 MB header line of repeated names, in all three spellings: every one
// goes, in one pass over the line (this took seconds per megabyte when each
// removal moved the rest of the line).
TEST(MailTools, LongLineOfRepeatedNames)
{
    std::string line, want;
    for (int i = 0; i < 400000; ++i) {
        line += i % 3 == 0 ? "Subject: a" : i % 3 == 1 ? "subject: b" : "SUBJECT: c";
        want += static_cast<char>('a' + i % 3);
    }
    const wxString path = MailFile("long.Mail", "From: x\n" + line + "\n continued\n\nbody\n");
    EXPECT_EQ(CMailTools::GetSubject(path), want + "continued");
}

// With a bound, a line of tens of megabytes is read past without being
// held, and a value ends at the bound; without one, nothing is cut.
TEST(MailTools, BoundedHeaderHoldsThePartOfALineItLooksAt)
{
    const size_t keep = 64 * 1024;
    const wxString pastLong =
        MailFile("pastlong.Mail", "From: a\nX-Long: " + std::string(size_t(40) << 20, 'h') + "\nSubject: s\n\nbody\n");
    EXPECT_EQ(CMailTools::GetHeader("Subject: ", pastLong, keep), "s");
    EXPECT_EQ(CMailTools::GetHeader("From: ", pastLong, keep), "a");
    const wxString longValue = MailFile("longvalue.Mail", "Subject: " + std::string(100000, 'x') + "\n more\n\nb\n");
    EXPECT_EQ(CMailTools::GetHeader("Subject: ", longValue, keep), std::string(keep - 9, 'x'));
    EXPECT_EQ(CMailTools::GetSubject(longValue), std::string(100000, 'x') + "more");
}

TEST(MailTools, MissingOrUnreadableFileGivesEmpty)
{
    std::string dir = testenv::DataDir() + "/mt/adir.Mail";
    ::mkdir((testenv::DataDir() + "/mt").c_str(), 0700);
    ::mkdir(dir.c_str(), 0700);
    for (wxString path : {wxString::FromUTF8(testenv::DataDir() + "/mt/none.Mail"), wxString::FromUTF8(dir)}) {
        EXPECT_EQ(CMailTools::GetSubject(path), "");
        EXPECT_EQ(CMailTools::GetFrom(path), "");
        EXPECT_EQ(CMailTools::GetHeader("X-Any: ", path), "");
        std::string boundary = "untouched";
        EXPECT_EQ(CMailTools::GetBoundary(path, boundary), "");
        EXPECT_EQ(boundary, "untouched");
    }
}

TEST(MailTools, BoundaryTable)
{
    struct Case {
        std::string file, wantText, wantBoundary;
    } cases[] = {
        {"Content-Type: multipart/mixed;\n\tboundary=\"abc\"\n\nbody\n",
         "Content-Type: multipart/mixed;\n\tboundary=\"abc\"", "abc"},
        // A boundary on the header line itself is not taken.
        {"Content-Type: multipart/mixed; boundary=\"abc\"\n\nx\n", "Content-Type: multipart/mixed; boundary=\"abc\"",
         "(none)"},
        {"From: a\n\nplain\n", "", "(none)"},
        {"Content-type: text/plain\n", "", "(none)"},
        {"Content-Type: multipart/mixed;\r\n boundary=\"b1\"\r\n\r\n",
         "Content-Type: multipart/mixed;\n boundary=\"b1\"", "b1"},
        // Unquoted: the bare value.
        {"Content-Type: multipart/mixed;\n\tboundary=abc; x=y\n\n",
         "Content-Type: multipart/mixed;\n\tboundary=abc; x=y", "abc"},
        // The last Content-Type header of the file wins, body parts included.
        {"Content-Type: multipart/mixed;\n boundary=\"outer\"\n\n--outer\n"
         "Content-Type: text/plain\n\nhello\n--outer--\n",
         "Content-Type: text/plain", "outer"},
    };
    int n = 0;
    for (const Case& c : cases) {
        wxString path = MailFile("b" + std::to_string(n++) + ".Mail", c.file);
        std::string boundary = "(none)";
        EXPECT_EQ(CMailTools::GetBoundary(path, boundary), c.wantText) << c.file;
        EXPECT_EQ(boundary, c.wantBoundary) << c.file;
    }
}
