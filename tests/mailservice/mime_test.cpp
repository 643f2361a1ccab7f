/*
 * Checks CMIME's pieces of a multipart mail against their exact text, then checks EncodeFile's
 * base64 output. Python's base64 and email packages read that output. The boundary comes from one
 * object and is reused by every piece of that object, so each test builds a CMIME first and then
 * asks for its headers, encoded files and end boundary. EncodeFile reports an unreadable input by
 * throwing an int. Base64Encode and Base64Decode are static and return 0 on success; Base64Decode
 * can stop after a given number of output bytes.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <random>

#include "mailservice/mime.h"
#include "support/testenv.h"

namespace {

// The same seed always gives the same bytes, so a failing case can be repeated; each byte is the
// low eight bits of one generator output.
std::string RandomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(gen() & 0xff);
    return s;
}

} // namespace

TEST(MIME, PiecesHaveTheirExactText)
{
    // The clock is read just before and just after construction, so the seconds stamp in the
    // boundary must fall between the two readings, even when a second ticks over in between.
    const long before = static_cast<long>(std::time(nullptr));
    CMIME mime;
    const long after = static_cast<long>(std::time(nullptr));
    const std::string b = mime.GetBoundary();
    // rfind with position 0 only matches at the start, so this asserts the prefix.
    ASSERT_EQ(b.rfind("pelmo-bndry1.", 0), 0u) << b;
    // The prefix is 13 characters long; stol reads the digits after it and stops at the first
    // character that is not a digit.
    const long stamp = std::stol(b.substr(13));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);

    struct Case {
        std::string got, want;
    } cases[] = {
        {mime.GetMimeHeader(), "MIME-Version: 1.0\nContent-type: multipart/mixed; boundary=\"" + b + "\"\n"},
        {mime.GetTextPartHeader(), "--" + b + "\nContent-Type: text/plain\nContent-Transfer-Encoding: 8bit\n\n"},
        {mime.GetAttachmentHeader("log 1.txt"),
         "--" + b +
             "\nContent-Type: application/octet-stream; name=\"log 1.txt\"\n"
             "Content-disposition: attachment; filename=\"log 1.txt\"\n"
             "Content-transfer-encoding: base64\n\n"},
        {mime.GetEndBoundary(), "--" + b + "--\n"},
    };
    for (auto& c : cases)
        EXPECT_EQ(c.got, c.want);
}

// Each file is encoded, checked for its line layout and decoded by Python;
// the short ones are also compared with their exact text.
TEST(MIME, EncodeFileGivesBase64ThatPythonDecodes)
{
    // 57 input bytes make exactly one full line of 76 characters. So 57 gives one full line and
    // its line feed, 58 adds a short line of one padded group, and 0 gives only the two closing
    // line feeds. 114 is two full lines; the large case ends with a partial group.
    struct Case {
        std::size_t length;
        std::string exact;
    } cases[] = {
        {0, "\n\n"},
        {1, "AA==\n\n"},
        {57, std::string(76, 'A') + "\n\n\n"},
        {58, std::string(76, 'A') + "\nAA==\n\n"},
        {114, ""},
        {3 * 1024 * 1024 + 1, ""},
    };
    CMIME mime;
    for (auto& c : cases) {
        SCOPED_TRACE(c.length);
        // Cases with an exact text use zero bytes, whose base64 is all 'A'; the others use random
        // bytes seeded by their length.
        const std::string data = c.exact.empty() ? RandomBytes(c.length, c.length) : std::string(c.length, '\0');
        const std::string path =
            testenv::WriteText(testenv::DataDir() + "/in" + std::to_string(c.length) + ".bin", data);
        const std::string text = mime.EncodeFile(path);
        if (!c.exact.empty()) {
            EXPECT_EQ(text, c.exact);
        }

        // Layout: full lines of 76 characters, then a shorter last line
        // (or none), then the two line feeds of the piece.
        ASSERT_GE(text.size(), 2u);
        ASSERT_EQ(text.substr(text.size() - 2), "\n\n");
        const std::string body = text.substr(0, text.size() - 2);
        std::size_t pos = 0;
        while (pos < body.size()) {
            const std::size_t nl = body.find('\n', pos);
            const std::size_t len = (nl == std::string::npos ? body.size() : nl) - pos;
            if (nl != std::string::npos)
                ASSERT_EQ(len, 76u) << "line at " << pos;
            else
                ASSERT_LT(len, 76u);
            pos = nl == std::string::npos ? body.size() : nl + 1;
        }
        // A body made only of full lines has a length that is a multiple of 77, which holds
        // exactly when the input length is a multiple of 57. Example: 58 bytes give 77 + 4 = 81
        // characters. An empty body counts as a multiple, matching 0 bytes.
        EXPECT_EQ(body.size() % 77 == 0, c.length % 57 == 0);

        const std::string encodedPath = testenv::WriteText(path + ".b64", text);
        // The line feeds are stripped before decoding, and validate=True rejects any other
        // character outside the base64 alphabet.
        auto r = testenv::PythonCode(
            "import base64,sys\n"
            "t=open(sys.argv[1],'rb').read(); o=open(sys.argv[2],'rb').read()\n"
            "print('ok' if base64.b64decode(t.replace(b'\\n', b''), validate=True) == o else 'differs')\n",
            {encodedPath, path});
        EXPECT_EQ(r.out, "ok\n");
    }
}

TEST(MIME, ComposedMailParsesWithPythonEmail)
{
    CMIME mime;
    const std::string original = RandomBytes(1000, 7);
    const std::string file = testenv::WriteText(testenv::DataDir() + "/photo.jpg", original);
    const std::string text = "Hello from the boat.\n";
    // The mail is built in the order a reader expects: the mail headers, the MIME header, the
    // preamble, the text part, the attachment header, its encoded body and finally the closing
    // boundary.
    const std::string mail = "To: mailbot@pelmo.example\nFrom: skipper@pelmo.example\nSubject: Post\n" +
        mime.GetMimeHeader() + "\n\nThis is a multi-part message in MIME format.\n\n" + mime.GetTextPartHeader() +
        text + mime.GetAttachmentHeader("photo.jpg") + mime.EncodeFile(file) + mime.GetEndBoundary();
    const std::string mailPath = testenv::WriteText(testenv::DataDir() + "/post.Mail", mail);
    // The line feed in front of a delimiter belongs to the delimiter.
    auto r = testenv::Python("mailservice/mime_check.py", {mailPath, file, "photo.jpg", "Hello from the boat."});
    EXPECT_EQ(r.out, "ok\n");
}

// Each bad path must throw the int -1; thrown stays 0 when nothing is thrown, so the expectation
// then fails.
TEST(MIME, EncodeFileFailures)
{
    CMIME mime;
    struct Case {
        std::string path;
        int code;
    } cases[] = {
        {testenv::DataDir() + "/no such file", -1},
        // A folder opens but yields no bytes of its stated length: a short
        // read is a failure, not an empty or shortened attachment.
        {testenv::DataDir(), -1},
    };
    for (auto& c : cases) {
        int thrown = 0;
        try {
            mime.EncodeFile(c.path);
        } catch (int code) {
            thrown = code;
        }
        EXPECT_EQ(thrown, c.code) << c.path;
    }
}

// A limit of -1 decodes everything, a positive limit keeps only that many leading bytes, and 0
// yields nothing. The CR LF line ends must be skipped just like LF.
TEST(MIME, Base64DecodeReversesEncodeAndHonoursTheLimit)
{
    const std::string data = RandomBytes(200, 3);
    std::string text;
    ASSERT_EQ(CMIME::Base64Encode(data.data(), data.size(), text), 0);
    // Line ends as a mail program may have rewritten them.
    std::string crlf;
    for (char c : text)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);

    struct Case {
        long limit;
        std::string want;
    } cases[] = {
        {-1, data},
        {10, data.substr(0, 10)},
        {0, ""},
    };
    for (auto& c : cases) {
        std::string out;
        ASSERT_EQ(CMIME::Base64Decode(crlf.data(), crlf.size(), out, c.limit), 0);
        EXPECT_EQ(out, c.want) << c.limit;
    }
    std::string out;
    // A final group with one pad character gives two bytes, here with the limit left at its
    // default.
    ASSERT_EQ(CMIME::Base64Decode("QUI=", 4, out), 0);
    EXPECT_EQ(out, "AB");
}
