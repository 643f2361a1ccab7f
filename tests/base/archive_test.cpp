/*
 * Tests wxArchive, a binary format in which a header (a length-prefixed string and a 32-bit
 * version) is followed by items, each a one-byte type tag and a big-endian payload. The tests
 * compare written bytes with hand-written hex, read hand-made bytes back over both a file stream
 * and a memory stream, and check the status and the first error message after bad input. They also
 * cover round trips through SaveArchiveFile and LoadArchiveFile, and object levels that let a
 * reader skip fields it does not know. Unhex, Written, Source and ReadOne are shared helpers:
 * build bytes, capture a writer's output, serve bytes, and do one checked read.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <sys/stat.h>

#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/wfstream.h>

#include "base/archive.h"
#include "support/testenv.h"

namespace {

using testenv::Home;

// What a writer built with an empty header and version 1 puts first: a zero string length, then
// version 00000001. The explicit length 8 is needed because the literal starts with NULs, which a
// plain C-string constructor would stop at.
const std::string kFileHeader("\0\0\0\0\0\0\0\1", 8);

// Only hex digits are kept, so spaces can group fields in the test tables; for example "6C 0001"
// gives the bytes 0x6C, 0x00, 0x01.
std::string Unhex(const std::string& hex)
{
    std::string out;
    std::string digits;
    for (char c : hex)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
    // The i + 1 bound drops a trailing odd digit instead of parsing it alone.
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// Returns everything the callback wrote, header included, so every result starts with kFileHeader.
std::string Written(const std::function<void(wxArchive&)>& write)
{
    wxMemoryOutputStream mem;
    {
        // The archive lives in its own scope so that it is destroyed before the memory stream's
        // bytes are taken.
        wxArchive a(mem, 1, wxEmptyString);
        write(a);
        // Any error raised by the callback's writes fails the test here.
        EXPECT_TRUE(a.IsOk());
    }
    return ArchiveBytes(mem);
}

// The bytes of a file, read through a file input stream or from memory:
// every behaviour must be the same over both.
struct Source {
    // Over a file, the bytes go to in.dat under the test home and are read back through a file
    // stream. Over memory, they are first copied into data so that the memory stream points at
    // storage this Source owns.
    explicit Source(const std::string& bytes, bool overFile)
    {
        if (overFile) {
            const std::string path = testenv::WriteText(Home() + "/in.dat", bytes);
            file = std::make_unique<wxFileInputStream>(wxString::FromUTF8(path));
        } else {
            data = bytes;
            mem = std::make_unique<wxMemoryInputStream>(data.data(), data.size());
        }
    }
    // Exactly one of file and mem is set by the constructor, and this returns that one.
    wxInputStream& Stream() { return file ? static_cast<wxInputStream&>(*file) : *mem; }
    // Declared before mem, so it is destroyed after the stream that points into it.
    std::string data;
    std::unique_ptr<wxFileInputStream> file;
    std::unique_ptr<wxMemoryInputStream> mem;
};

// One typed read by its tag letter. Returns "ok:<value>" or "no" and checks
// that a failed read leaves its output as it was.
std::string ReadOne(wxArchive& a, char op)
{
    // Each case seeds its output with a sentinel (0x5A, 777, 7.5, false, "keep", a one-element
    // array, a one-byte block) and, on a failed read, checks that the sentinel is still there.
    switch (op) {
    case 'c': {
        wxUint8 v = 0x5A;
        if (a.ReadChar(v))
            return "ok:" + std::to_string(v);
        EXPECT_EQ(v, 0x5A);
        return "no";
    }
    case 'w': {
        wxUint16 v = 777;
        if (a.ReadUint16(v))
            return "ok:" + std::to_string(v);
        EXPECT_EQ(v, 777);
        return "no";
    }
    case 'l': {
        wxUint32 v = 777;
        if (a.ReadUint32(v))
            return "ok:" + std::to_string(v);
        EXPECT_EQ(v, 777u);
        return "no";
    }
    case 'q': {
        wxUint64 v = 777;
        if (a.ReadUint64(v))
            return "ok:" + std::to_string(v);
        EXPECT_EQ(v, 777u);
        return "no";
    }
    case 'i': {
        int v = 777;
        if (a.ReadInt(v))
            return "ok:" + std::to_string(v);
        EXPECT_EQ(v, 777);
        return "no";
    }
    case 'd': {
        double v = 7.5;
        if (a.ReadDouble(v))
            return "ok:" + std::string(wxString::Format("%g", v).utf8_str());
        EXPECT_EQ(v, 7.5);
        return "no";
    }
    case 'b': {
        bool v = false;
        if (a.ReadBool(v))
            return v ? "ok:true" : "ok:false";
        EXPECT_FALSE(v);
        return "no";
    }
    case 's': {
        wxString v = "keep";
        if (a.ReadString(v))
            return "ok:" + std::string(v.utf8_str());
        EXPECT_EQ(v, "keep");
        return "no";
    }
    case 'a': {
        wxArrayString v;
        v.Add("keep");
        if (a.ReadArrayString(v))
            return "ok:" + std::string(wxJoin(v, '|').utf8_str());
        EXPECT_EQ(v.size(), 1u);
        return "no";
    }
    case 'r': {
        wxMemoryBuffer v;
        v.AppendByte('k');
        if (a.ReadRecord(v))
            return "ok:" + std::string(static_cast<char*>(v.GetData()), v.GetDataLen());
        EXPECT_EQ(v.GetDataLen(), 1u);
        return "no";
    }
    }
    // Only a letter outside the switch reaches here; the empty result also fails the caller's
    // comparison.
    ADD_FAILURE() << "unknown op " << op;
    return "";
}

} // namespace

// What each write puts after the file header, byte for byte.
TEST(Archive, GoldenBytesOfEveryItem)
{
    // The hex shows the layout: tag s (0x73) with a 32-bit character count and one 16-bit unit per
    // byte of the text's UTF-8 form, sign-extended from a char so that 0xE9 becomes FFE9; i (0x69)
    // with a size byte and four bytes; and d (0x64) with a 16-bit sign and exponent and a 64-bit
    // mantissa with an explicit leading bit. For example, -0.75 is the sign bit plus exponent 3FFE
    // (2^-1) and mantissa C000… (binary 1.1).
    struct Case {
        const char* what;
        std::function<void(wxArchive&)> write;
        const char* hex;
    } cases[] = {
        {"nothing", [](wxArchive&) {}, ""},
        {"string abc", [](wxArchive& a) { a.WriteString(wxString("abc")); }, "73 00000003 0061 0062 0063"},
        {"byte E9 sign-extended", [](wxArchive& a) { a.WriteString("\xE9"); }, "73 00000001 FFE9"},
        {"text as UTF-8", [](wxArchive& a) { a.WriteString(wxString::FromUTF8("\xC3\xA9")); }, "73 00000002 FFC3 FFA9"},
        {"empty string", [](wxArchive& a) { a.WriteString(wxString()); }, "73 00000000"},
        {"int 5", [](wxArchive& a) { a.WriteInt(5); }, "69 04 00000005"},
        {"int -2", [](wxArchive& a) { a.WriteInt(-2); }, "69 04 FFFFFFFE"},
        {"uint32", [](wxArchive& a) { a.WriteUint32(0x43211234); }, "6C 43211234"},
        {"bool true", [](wxArchive& a) { a.WriteBool(true); }, "62 01"},
        {"bool false", [](wxArchive& a) { a.WriteBool(false); }, "62 00"},
        {"char", [](wxArchive& a) { a.WriteChar(0xAB); }, "63 AB"},
        {"uint16", [](wxArchive& a) { a.WriteUint16(0x1234); }, "77 1234"},
        {"uint64", [](wxArchive& a) { a.WriteUint64(0x0102030405060708ull); }, "71 0102030405060708"},
        {"double 1", [](wxArchive& a) { a.WriteDouble(1.0); }, "64 3FFF 8000000000000000"},
        {"double -0.75", [](wxArchive& a) { a.WriteDouble(-0.75); }, "64 BFFE C000000000000000"},
        {"double 0", [](wxArchive& a) { a.WriteDouble(0.0); }, "64 0000 0000000000000000"},
        {"array",
         [](wxArchive& a) {
             // Array items are written as a count and units each, with no tag of their own.
             wxArrayString s;
             s.Add("a");
             s.Add("bc");
             a.WriteArrayString(s);
         },
         "61 00000002 00000001 0061 00000002 0062 0063"},
        {"record",
         [](wxArchive& a) {
             // A record is tag r, a 32-bit length and the raw bytes, with no widening.
             wxMemoryBuffer b;
             b.AppendData("\x01\x02\xFF", 3);
             a.WriteRecord(b);
         },
         "72 00000003 0102FF"},
        {"object levels",
         [](wxArchive& a) {
             // Entering and leaving a level each write a single tag byte, 3C and 3E, with no
             // payload.
             a.EnterObject();
             a.LeaveObject();
         },
         "3C 3E"},
        {"operators chain", [](wxArchive& a) { a << wxUint32(1) << 2 << true << wxString("x"); },
         "6C 00000001 69 04 00000002 62 01 73 00000001 0078"},
    };
    // The what text labels a failing case.
    for (auto& c : cases)
        EXPECT_EQ(Written(c.write), kFileHeader + Unhex(c.hex)) << c.what;

    // A header and version of one's own.
    wxMemoryOutputStream mem;
    {
        // The constructor alone writes the header: length 2, 'H' and 'i' as 16-bit units, then the
        // version. No item follows.
        wxArchive a(mem, 0x01020304, "Hi");
    }
    EXPECT_EQ(ArchiveBytes(mem), Unhex("00000002 0048 0069 01020304"));
}

// Bytes written by hand are read back by the code.
TEST(Archive, ReadsHandWrittenItems)
{
    // The cases show how lenient reading is: an int of size 1 or 2 is zero-extended (FE gives
    // 254), size 8 keeps the low 32 bits, any nonzero bool byte is true, and only the low byte of
    // a string unit counts. Those bytes become UTF-8 text where they form it; otherwise each byte
    // is one character, so 00E9 also reads as é.
    struct Case {
        const char* hex;
        char op;
        const char* value;
    } cases[] = {
        {"69 02 FFFF", 'i', "ok:65535"}, // size 2 is zero-extended
        {"69 01 FE", 'i', "ok:254"},
        {"69 04 FFFFFFFE", 'i', "ok:-2"},
        {"69 08 00000001 00000002", 'i', "ok:2"}, // low 32 bits of size 8
        {"62 07", 'b', "ok:true"},
        {"62 00", 'b', "ok:false"},
        {"6C 43211234", 'l', "ok:1126240820"},
        {"71 0000000100000002", 'q', "ok:4294967298"},
        {"77 FFFE", 'w', "ok:65534"},
        {"63 80", 'c', "ok:128"},
        {"64 4000 C000000000000000", 'd', "ok:3"},
        {"64 BFFF 8000000000000000", 'd', "ok:-1"},
        {"73 00000002 FFC3 FFA9", 's', "ok:\xC3\xA9"},
        {"73 00000001 00E9", 's', "ok:\xC3\xA9"}, // not UTF-8: one character per byte
        {"73 00000002 1241 0042", 's', "ok:AB"},  // only the low byte counts
        {"73 00000000", 's', "ok:"},
        {"61 00000002 00000001 0061 00000000", 'a', "ok:a|"},
        {"72 00000002 6869", 'r', "ok:hi"},
        {"72 00000000", 'r', "ok:k"}, // empty record: block untouched
    };
    // Every case runs over a file and over memory, which must behave alike.
    for (bool overFile : {true, false}) {
        for (auto& c : cases) {
            Source src(kFileHeader + Unhex(c.hex), overFile);
            // An empty expected header and version 0 accept any stream header, as the "any header
            // and version accepted" error case shows.
            wxArchive a(src.Stream(), 0, wxEmptyString);
            EXPECT_EQ(ReadOne(a, c.op), c.value) << c.hex;
            // A successful read leaves the status at 0.
            EXPECT_EQ(a.GetStatus(), 0) << c.hex;
        }
    }
}

// A refused header, version or type sets status -2 with a message. A payload that runs short only
// fails that read; the next read then records the end-of-stream error. Later errors never replace
// the first message.
TEST(Archive, ReaderErrors)
{
    // Silences the log messages the failing archives emit while this object is in scope.
    wxLogNull quiet;
    struct Case {
        const char* what;
        std::string bytes;   // the whole file
        wxUint32 version;    // expected by the reader
        const char* header;  // expected by the reader
        // One letter per ReadOne case, read one after another on the same archive.
        const char* ops;     // typed reads, in order
        const char* results; // '1' read, '0' refused
        // In these cases, -2 goes with a refused header, version, type or direction, -1 with the
        // end-of-stream error, and 0 with no recorded error.
        int status;
        // IsOk can be false while the status is still 0, as when a payload runs out or a huge
        // array count or record length is refused.
        bool ok;
        const char* message;
    } cases[] = {
        {"empty file", "", 0, "", "", "", -2, false, "No valid header found in stream but expected header ''"},
        {"no version", Unhex("00000000"), 0, "", "", "", -2, false, "No version information found in stream"},
        {"wrong header", Unhex("00000001 0061 00000001"), 0, "b", "", "", -2, false,
         "Wrong header in start of stream, expected header 'b and got 'a'"},
        {"newer version", Unhex("00000000 00000003"), 2, "", "", "", -2, false,
         "Invalid version in stream, got v2 but expected v3 or higher"},
        {"any header and version accepted", Unhex("00000001 0061 FFFFFFFF 62 01"), 0, "", "b", "1", 0, true, ""},
        {"matching header, older version", Unhex("00000001 0061 00000001 62 01"), 2, "a", "b", "1", 0, true, ""},
        {"uint32 wanted, string found", kFileHeader + Unhex("73 00000000"), 0, "", "l", "0", -2, false,
         "Expected chunk item of type '32bits uint' but got type 'string'"},
        {"int wanted, uint32 found", kFileHeader + Unhex("6C 00000001"), 0, "", "i", "0", -2, false,
         "Expected chunk item of type 'i' but got type '32bits uint'"},
        {"unnamed tag", kFileHeader + Unhex("05"), 0, "", "b", "0", -2, false,
         "Expected chunk item of type 'bool' but got type '0x05'"},
        {"int of size 3", kFileHeader + Unhex("69 03 000001"), 0, "", "i", "0", -2, false,
         "Cannot read back 'int' value because it's of unknown size (need 1, 2, 4 or 8)"},
        {"nothing left: the tag reads as 0x00", kFileHeader, 0, "", "b", "0", -2, false,
         "Expected chunk item of type 'bool' but got type '0x00'"},
        {"payload runs out", kFileHeader + Unhex("6C 0001"), 0, "", "l", "0", 0, false, ""},
        {"then the end is an error", kFileHeader + Unhex("6C 0001"), 0, "", "ll", "00", -1, false,
         "End of stream error while reading!"},
        {"only the first error counts", kFileHeader + Unhex("73 00000000"), 0, "", "lbi", "000", -2, false,
         "Expected chunk item of type '32bits uint' but got type 'string'"},
        // The mark waits for LeaveObject; reading on past it (a damaged
        // record count) is an error, so that no loop reads nothing for ever.
        {"end of a level stops typed reads", kFileHeader + Unhex("3E 62 01"), 0, "", "b", "0", 0, true, ""},
        {"reading on past the mark", kFileHeader + Unhex("3E 62 01"), 0, "", "bb", "00", -2, false,
         "Expected chunk item of type 'bool' but got type '>'"},
        {"huge string count", kFileHeader + Unhex("73 FFFFFFFF 0041"), 0, "", "ss", "00", -1, false,
         "End of stream error while reading!"},
        {"huge array count", kFileHeader + Unhex("61 FFFFFFFF 00000000"), 0, "", "a", "0", 0, false, ""},
        {"huge record", kFileHeader + Unhex("72 FFFFFFF0 0102"), 0, "", "r", "0", 0, false, ""},
    };
    for (bool overFile : {true, false}) {
        for (auto& c : cases) {
            Source src(c.bytes, overFile);
            wxArchive a(src.Stream(), c.version, c.header);
            std::string results;
            for (const char* op = c.ops; *op; ++op)
                results += ReadOne(a, *op).rfind("ok", 0) == 0 ? '1' : '0';
            const std::string where = std::string(c.what) + (overFile ? " (file)" : " (memory)");
            EXPECT_EQ(results, c.results) << where;
            EXPECT_EQ(a.GetStatus(), c.status) << where;
            EXPECT_EQ(a.IsOk(), c.ok) << where;
            EXPECT_EQ(a.GetErrorMessage(), c.message) << where;
        }
    }
}

TEST(Archive, WrongDirectionAndBadStreams)
{
    wxLogNull quiet;
    {
        wxMemoryOutputStream mem;
        wxArchive a(mem, 1, wxEmptyString);
        bool b = false;
        // An archive built over an output stream is in write mode, and a read there is an error.
        EXPECT_FALSE(a.ReadBool(b));
        EXPECT_EQ(a.GetStatus(), -2);
        EXPECT_EQ(a.GetErrorMessage(), "Cannot read while in write mode!");
        EXPECT_FALSE(a.WriteBool(true)); // refused after the error
        // Only the header from construction is present; the write refused after the error added
        // nothing.
        EXPECT_EQ(ArchiveBytes(mem), kFileHeader);
        EXPECT_FALSE(a.Eof());
    }
    {
        Source src(kFileHeader, false);
        wxArchive a(src.Stream(), 0, wxEmptyString);
        EXPECT_FALSE(a.WriteBool(true));
        EXPECT_EQ(a.GetErrorMessage(), "Cannot write while in read mode!");
    }
    {
        // The file does not exist, so the stream is not ok before the archive sees it.
        wxFileInputStream missing(wxString::FromUTF8(Home() + "/missing.dat"));
        wxArchive a(missing, 0, wxEmptyString);
        // The bad stream is reported by the constructor itself, before any read.
        EXPECT_EQ(a.GetStatus(), -2);
        EXPECT_EQ(a.GetErrorMessage(), "Bad input stream");
    }
    {
        // Opening fails because the folder does not exist.
        wxFileOutputStream bad(wxString::FromUTF8(Home() + "/no/such/dir/x.dat"));
        wxArchive a(bad, 1, wxEmptyString);
        EXPECT_EQ(a.GetStatus(), -2);
        EXPECT_EQ(a.GetErrorMessage(), "Bad output stream");
        EXPECT_FALSE(a.WriteUint32(1));
    }
}

// A file with every item written by the code, read by an independent
// struct reader, and read back by the code.
TEST(Archive, EveryItemIsReadByPythonStructAndRoundTrips)
{
    wxArrayString arr;
    arr.Add("one");
    arr.Add(wxString::FromUTF8("\xC3\xBC"));
    wxMemoryBuffer rec;
    rec.AppendData("\x00\x01\xFE", 3);
    const std::string path = Home() + "/every.dat";
    // Saves with mode 0600 and the given writer callback; the permission bits are checked after
    // the script runs.
    ASSERT_TRUE(SaveArchiveFile(wxString::FromUTF8(path), 0600, [&](wxArchive& a) {
        a.WriteChar(200);
        a.WriteUint16(65000);
        a.WriteUint32(0x43211234);
        a.WriteUint64(0xFEDCBA9876543210ull);
        a.WriteInt(-123456);
        a.WriteDouble(-1234.5625);
        a.WriteDouble(1e-300);
        a.WriteBool(true);
        a.WriteString(wxString::FromUTF8("caf\xC3\xA9"));
        a.WriteArrayString(arr);
        a.WriteRecord(rec);
        a.EnterObject();
        a.LeaveObject();
    }));
    // The script prints one line per item: the empty header, the version, strings and array items
    // as the hex of their UTF-8 bytes, and the int with its size as i4.
    auto r = testenv::Python("base/archive_reader.py", {path});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out,
              "header \nversion 1\nc 200\nw 65000\nl 1126240820\nq 18364758544493064720\n"
              "i4 -123456\nd -1234.5625\nd 1e-300\nb 1\ns 636166c3a9\na 6f6e65,c3bc\n"
              "r 0001fe\n<\n>\n");

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Reads back in the written order, mixing the >> operators with the named calls.
    ASSERT_TRUE(LoadArchiveFile(wxString::FromUTF8(path), [&](wxArchive& a) {
        wxUint8 c = 0;
        wxUint16 w = 0;
        wxUint32 l = 0;
        wxUint64 q = 0;
        int i = 0;
        double d1 = 0, d2 = 0;
        bool b = false;
        wxString s;
        wxArrayString as;
        wxMemoryBuffer rb;
        a >> c >> w >> l >> q >> i >> d1 >> d2 >> b >> s >> as;
        EXPECT_TRUE(a.ReadRecord(rb));
        EXPECT_TRUE(a.EnterObject());
        EXPECT_TRUE(a.LeaveObject());
        EXPECT_TRUE(a.IsOk());
        EXPECT_EQ(c, 200);
        EXPECT_EQ(w, 65000);
        EXPECT_EQ(l, 0x43211234u);
        EXPECT_EQ(q, 0xFEDCBA9876543210ull);
        EXPECT_EQ(i, -123456);
        EXPECT_EQ(d1, -1234.5625);
        EXPECT_EQ(d2, 1e-300);
        EXPECT_TRUE(b);
        EXPECT_EQ(s, wxString::FromUTF8("caf\xC3\xA9"));
        EXPECT_EQ(as, arr);
        EXPECT_EQ(std::string(static_cast<char*>(rb.GetData()), rb.GetDataLen()), std::string("\x00\x01\xFE", 3));
        // Reading up to exactly the last item does not make Eof true.
        EXPECT_FALSE(a.Eof());
    }));
}

TEST(Archive, DoublesRoundTrip)
{
    // The values include both zeros, the largest finite double, the smallest subnormal, the
    // smallest normal and both infinities.
    const double values[] = {0.0,      -0.0,     1.0, -2.5, 3.141592653589793, 1e308, 4.9e-324, 2.2250738585072014e-308,
                             HUGE_VAL, -HUGE_VAL};
    const std::string bytes = Written([&](wxArchive& a) {
        for (double v : values)
            a.WriteDouble(v);
        // NaN is written last and checked with isnan, since NaN never compares equal to itself.
        a.WriteDouble(std::nan(""));
    });
    Source src(bytes, false);
    wxArchive a(src.Stream(), 0, wxEmptyString);
    for (double v : values) {
        double got = 0;
        ASSERT_TRUE(a.ReadDouble(got));
        EXPECT_EQ(got, v);
        // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign is checked on its own.
        EXPECT_EQ(std::signbit(got), std::signbit(v));
    }
    double nan = 0;
    ASSERT_TRUE(a.ReadDouble(nan));
    EXPECT_TRUE(std::isnan(nan));
}

// A reader that knows fewer fields than the writer passes over the rest of
// an object level.
TEST(Archive, ObjectLevelsSkipUnreadItems)
{
    // The layout is: uint32 1, then a level holding a string, a bool, a nested level (int and
    // array) and a double, then uint32 9.
    const std::string bytes = Written([](wxArchive& a) {
        a.WriteUint32(1);
        a.EnterObject();
        a.WriteString(wxString("x"));
        a.WriteBool(true);
        a.EnterObject();
        a.WriteInt(2);
        wxArrayString s;
        s.Add("z");
        a.WriteArrayString(s);
        a.LeaveObject();
        a.WriteDouble(1.5);
        a.LeaveObject();
        a.WriteUint32(9);
    });
    // Without readFirst, nothing inside the level is read; with it, the first string is read.
    // Either way LeaveObject must pass over everything else, nested level included.
    for (bool readFirst : {false, true}) {
        Source src(bytes, false);
        wxArchive a(src.Stream(), 0, wxEmptyString);
        wxUint32 v = 0;
        ASSERT_TRUE(a.ReadUint32(v));
        ASSERT_TRUE(a.EnterObject());
        if (readFirst) {
            wxString s;
            EXPECT_TRUE(a.ReadString(s));
            EXPECT_EQ(s, "x");
        }
        EXPECT_TRUE(a.LeaveObject());
        // m_skipped records that LeaveObject had unread items to pass over.
        EXPECT_TRUE(a.GetArchiveStatus().m_skipped);
        ASSERT_TRUE(a.ReadUint32(v));
        EXPECT_EQ(v, 9u);
    }

    // A typed read meeting the start of a level leaves it to EnterObject.
    Source src(bytes, false);
    wxArchive a(src.Stream(), 0, wxEmptyString);
    wxUint32 v = 0;
    wxString s;
    ASSERT_TRUE(a.ReadUint32(v));
    // Meeting the level-start tag makes the read fail without an error; the tag stays unread for
    // EnterObject.
    EXPECT_FALSE(a.ReadString(s));
    EXPECT_TRUE(a.IsOk());
    EXPECT_TRUE(a.EnterObject());
    EXPECT_TRUE(a.ReadString(s));
    // This archive's LeaveObject was never called, so nothing was skipped.
    EXPECT_FALSE(a.GetArchiveStatus().m_skipped);

    // More LeaveObject than EnterObject is an error.
    wxLogNull quiet;
    wxMemoryOutputStream mem;
    wxArchive w(mem, 1, wxEmptyString);
    // On a fresh writer the level count would drop below zero, so the call is refused with the
    // message below.
    EXPECT_FALSE(w.LeaveObject());
    EXPECT_EQ(w.GetErrorMessage(), "Sync Error: Level dropped below 0, too much LeaveObject() calls ?");
}

TEST(Archive, SaveKeepsTheOldFileWhenTheArchiveFails)
{
    wxLogNull quiet;
    const std::string path = Home() + "/store.dat";
    // The first save succeeds and sets the old content that the failed save must keep.
    ASSERT_TRUE(SaveArchiveFile(wxString::FromUTF8(path), 0600, [](wxArchive& a) { a.WriteUint32(7); }));
    const std::string before = testenv::ReadText(path);
    EXPECT_EQ(before, kFileHeader + Unhex("6C 00000007"));

    // The callback writes and then reads in write mode; that error makes the whole save fail.
    EXPECT_FALSE(SaveArchiveFile(wxString::FromUTF8(path), 0600, [](wxArchive& a) {
        a.WriteUint32(8);
        bool b;
        a.ReadBool(b); // an error: nothing may be written
    }));
    EXPECT_EQ(testenv::ReadText(path), before);
    // A failed save leaves no temporary files in the home folder, as testenv::NoTempFiles checks.
    EXPECT_TRUE(testenv::NoTempFiles(testenv::Home()));

    bool called = false;
    // LoadArchiveFile fails on a missing file without ever calling the callback.
    EXPECT_FALSE(LoadArchiveFile(wxString::FromUTF8(Home() + "/absent.dat"), [&](wxArchive&) { called = true; }));
    EXPECT_FALSE(called);
}
