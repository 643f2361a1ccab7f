/*
 * Checks the CUU uuencode decoder and encoder against the system's uuencode and uudecode tools and
 * against hand-made texts. All data passes through files in the test home folder. DecodeText
 * writes a text to mail.txt and decodes it into out/Report.trk after removing any earlier result.
 * It then reads back Decode's return value, whether the target exists and the bytes it holds. The
 * line-rewriting helpers turn one real encoding into CR LF or blank-stripped variants, so a single
 * sample checks several mail paths.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "base/uu.h"
#include "support/testenv.h"

namespace {

using testenv::Home;
using testenv::ReadText;
using testenv::WriteText;

// Every byte value, and a length that leaves a short last group.
std::string SampleBytes()
{
    std::string data;
    // Because 7 is odd, b*7 mod 256 runs through all 256 byte values in each round, and each round
    // shifts that order by one.
    for (int round = 0; round < 3; ++round)
        for (int b = 0; b < 256; ++b)
            data.push_back(static_cast<char>((b * 7 + round) & 0xFF));
    // The two extra bytes make 770 in all. Since 770 = 17*45 + 5, the last encoded line holds 5
    // bytes, and since 770 mod 3 = 2, its last three-byte group is incomplete.
    data += "\x01\xFF";
    return data;
}

// What the real uuencode writes for `data`.
std::string RealUuencode(const std::string& data, const std::string& name)
{
    // uuencode reads a file, so the data is written out first. The second argument only becomes
    // the name on the begin line.
    const std::string in = WriteText(Home() + "/uu-in.bin", data);
    auto r = testenv::Run("uuencode " + testenv::ShellQuote(in) + " " + testenv::ShellQuote(name));
    EXPECT_EQ(r.status, 0);
    return r.out;
}

// Applies fn to each line without its newline and ends every result with a newline. A last piece
// with no newline still gets one, and a trailing newline adds no empty line because the loop stops
// once at reaches the size. For example, "a\nb" gives fn("a") + "\n" + fn("b") + "\n".
std::string EachLine(const std::string& text, std::string (*fn)(std::string))
{
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos)
            nl = text.size();
        out += fn(text.substr(at, nl - at)) + "\n";
        at = nl + 1;
    }
    return out;
}

// EachLine appends the \n, so adding \r here turns every line end into CR LF.
std::string ToCrlf(std::string line) { return line + "\r"; }

// An encoder that writes blanks for zero, and a mail path that strips the
// trailing blanks of every line (the closing line then becomes empty).
std::string BlanksStripped(std::string line)
{
    // rfind from position 0 is a starts-with test. Every line except the begin line has its
    // backquotes turned into blanks.
    if (line.rfind("begin ", 0) != 0)
        for (auto& c : line)
            if (c == '`')
                c = ' ';
    // Stripping can also shorten data lines whose last characters encoded zeros, so the decoder
    // must count missing characters as zero.
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

// ok is Decode's return value, exists says whether the target file is there afterwards, and bytes
// holds its contents as ReadText returns them.
struct Decoded {
    bool ok;
    bool exists;
    std::string bytes;
};

Decoded DecodeText(const std::string& text)
{
    const std::string src = WriteText(Home() + "/mail.txt", text);
    // The previous target is unlinked first so exists and bytes never report an earlier case's
    // output. A failing mkdir, as when the folder is already there, is ignored.
    const std::string dst = Home() + "/out/Report.trk";
    ::unlink(dst.c_str());
    ::mkdir((Home() + "/out").c_str(), 0700);
    CUU uu;
    const bool ok = uu.Decode(wxString::FromUTF8(src), wxString::FromUTF8(dst));
    return {ok, testenv::Exists(dst), ReadText(dst)};
}

} // namespace

TEST(UU, DecodesWhatTheRealUuencodeWrites)
{
    const std::string data = SampleBytes();
    const std::string enc = RealUuencode(data, "Report.trk");
    // Text before the section and a second section after it check that only the first section is
    // decoded and that decoding stops at its end.
    const std::string headers = "From: robot@pelmo.example\nX-Pos: report\n\nYour report:\n";
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"as written", enc},
        {"inside a mail, a second section after it",
         headers + enc + "\nmore text\n" + RealUuencode("other", "other.bin")},
        {"CR LF line ends", EachLine(enc, ToCrlf)},
        {"zero as blank, trailing blanks stripped", EachLine(enc, BlanksStripped)},
        {"look-alike start lines before it",
         "Begin 644 wrong.bin\nbegin644 wrong.bin\nbeginning of the report\n" + enc},
    };
    for (auto& c : cases) {
        Decoded d = DecodeText(c.text);
        EXPECT_TRUE(d.ok) << c.what;
        EXPECT_EQ(d.bytes, data) << c.what;
    }
}

TEST(UU, DecodeResultTable)
{
    // "#0V%T" has the count 3 and the bytes of "Cat".
    struct Case {
        // The expectations show that a missing begin line fails without creating the target. A
        // body with no proper end still writes the decoded bytes, but Decode reports failure.
        const char* what;
        std::string text;
        bool ok;
        bool exists;
        std::string bytes;
    } cases[] = {
        {"one line", "begin 644 x\n#0V%T\n`\nend\n", true, true, "Cat"},
        {"blank as zero-count line", "begin 644 x\n#0V%T\n \nend\n", true, true, "Cat"},
        {"empty line as zero-count line", "begin 644 x\n#0V%T\n\nend\n", true, true, "Cat"},
        {"no begin line", "Begin 644 x\n#0V%T\n`\nend\n", false, false, ""},
        {"body runs to the end of the file", "begin 644 x\n#0V%T\n", false, true, "Cat"},
        {"no end line", "begin 644 x\n#0V%T\n`\n", false, true, "Cat"},
        {"something else after the body", "begin 644 x\n#0V%T\n`\nfin\n", false, true, "Cat"},
        // The count asks for more than the line holds: the missing characters
        // count as zero, nothing is read past the line.
        {"short line", "begin 644 x\n&0V%T\n`\nend\n", true, true, std::string("Cat\0\0\0", 6)},
        {"count char only", "begin 644 x\nM\n`\nend\n", true, true, std::string(45, '\0')},
        // Only the first section counts.
        {"two sections", "begin 644 a\n#0V%T\n`\nend\nbegin 644 b\n#1&]G\n`\nend\n", true, true, "Cat"},
    };
    for (auto& c : cases) {
        Decoded d = DecodeText(c.text);
        EXPECT_EQ(d.ok, c.ok) << c.what;
        EXPECT_EQ(d.exists, c.exists) << c.what;
        EXPECT_EQ(d.bytes, c.bytes) << c.what;
    }
}

TEST(UU, BeginLineModeAndNameAreNotUsed)
{
    // The begin line asks for mode 4777 and a name pointing outside the home folder. The decode
    // must still write only to dst.
    const std::string src = WriteText(Home() + "/evil.txt", "begin 4777 ../../evil.sh\n#0V%T\n`\nend\n");
    const std::string dst = Home() + "/target.trk";
    CUU uu;
    ASSERT_TRUE(uu.Decode(wxString::FromUTF8(src), wxString::FromUTF8(dst)));
    struct stat st {};
    ASSERT_EQ(::stat(dst.c_str(), &st), 0);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits, so the check shows
    // that none of the requested 4777 reached the file.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_FALSE(testenv::Exists(Home() + "/../evil.sh"));
    EXPECT_FALSE(testenv::Exists(Home() + "/evil.sh"));
}

TEST(UU, MissingSourceOrUnwritableTargetFails)
{
    CUU uu;
    // A source that does not exist fails. A readable source with a target in a folder that does
    // not exist fails too.
    EXPECT_FALSE(uu.Decode(wxString::FromUTF8(Home() + "/nothing.txt"), wxString::FromUTF8(Home() + "/x.trk")));
    const std::string src = WriteText(Home() + "/ok.txt", "begin 644 x\n#0V%T\n`\nend\n");
    EXPECT_FALSE(uu.Decode(wxString::FromUTF8(src), wxString::FromUTF8(Home() + "/no/such/dir/x.trk")));
}

TEST(UU, EncodedTextIsReadByTheRealUudecode)
{
    const std::string data = SampleBytes();
    CUU uu;
    const std::string text = uu.Encode(data, "/some/folder/report.bin");
    // rfind at 0 checks the prefix. The text opens with a CR LF, and the begin line carries mode
    // 0666 and only the last component of the given path.
    EXPECT_EQ(text.rfind("\r\nbegin 0666 report.bin\r\n", 0), 0u);
    // The last 8 characters are the zero-count line (a backquote and CR LF) followed by the end
    // line and its CR LF.
    EXPECT_EQ(text.substr(text.size() - 8), "`\r\nend\r\n");
    const std::string enc = WriteText(Home() + "/enc.uu", text);
    const std::string out = Home() + "/uudecoded.bin";
    // -o names the output, so uudecode does not use the begin line's name either.
    auto r = testenv::Run("uudecode -o " + testenv::ShellQuote(out) + " " + testenv::ShellQuote(enc));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadText(out), data);
    // And the decoder reads it back.
    Decoded d = DecodeText(text);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.bytes, data);
}
