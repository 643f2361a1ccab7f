#include <climits>
#include <cstdint>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "base/textutil.h"

using namespace textutil;

namespace {

wxString U8(const char* s) { return wxString::FromUTF8(s); }

} // namespace

// The C library's strtoll is the reference: every case must read the same
// there, and atoi's int is that number held at the bounds of int.
TEST(TextUtil, LeadingIntegerReadsAsStrtollWithoutOverflow)
{
    struct Case {
        const char* text;
        std::int64_t value;
    } cases[] = {
        {"", 0},
        {"abc", 0},
        {"42", 42},
        {"0042kb", 42},
        {" \t\r\n\v\f42x", 42},
        {"-17 ", -17},
        {"+5", 5},
        {"-", 0},
        {"+-3", 0},
        {"- 3", 0},
        {"4 2", 4},
        {"12.9", 12},
        {"x12", 0},
        {"\xc2\xa0"
         "12",
         0}, // a no-break space is no white space of the C locale
        {"2147483647", INT_MAX},
        {"2147483648", 2147483648LL},
        {"-2147483649", -2147483649LL},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", INT64_MAX},
        {"99999999999999999999999999", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"-9223372036854775809", INT64_MIN},
        {"-99999999999999999999999999", INT64_MIN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LeadingInteger(std::string_view(c.text)), c.value) << c.text;
        EXPECT_EQ(LeadingInteger(std::string_view(c.text)), std::strtoll(c.text, nullptr, 10)) << c.text;
        const std::int64_t held = c.value > INT_MAX ? INT_MAX : c.value < INT_MIN ? INT_MIN : c.value;
        EXPECT_EQ(LeadingInt(c.text), held) << c.text;
        EXPECT_EQ(LeadingInt(std::string(c.text)), held) << c.text;
        EXPECT_EQ(LeadingInt(U8(c.text)), held) << c.text;
        EXPECT_EQ(LeadingInteger(U8(c.text)), c.value) << c.text;
    }
}

TEST(TextUtil, LeadingIntOfNoTextIsZero)
{
    EXPECT_EQ(LeadingInt(static_cast<const char*>(nullptr)), 0);
    // Only ASCII digits count; wide digits of other scripts end the number.
    EXPECT_EQ(LeadingInt(U8("\xef\xbc\x97")), 0);
    EXPECT_EQ(LeadingInt(U8("3\xef\xbc\x97")), 3);
    // The number ends where the text does, not at a terminating zero.
    EXPECT_EQ(LeadingInt(std::string_view("123", 2)), 12);
}

TEST(TextUtil, SplitLinesEndsLinesAtLfCrLfAndLoneCr)
{
    using Lines = std::vector<std::string>;
    struct Case {
        std::string text;
        Lines lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r", {"a"}},
        {"a\r\n", {"a"}},
        {"\n", {""}},
        {"\r\n\r\n", {"", ""}},
        {"a\n\r", {"a", ""}}, // LF CR is two line ends
        {"a\r\nb\rc\n\nd", {"a", "b", "c", "", "d"}},
        {" a \n b ", {" a ", " b "}},
        {std::string("a\0b\nc", 5), {std::string("a\0b", 3), "c"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitLines(c.text), c.lines) << c.text;
}

TEST(TextUtil, ReplaceAllReplacesLeftToRightWithoutLookingAgain)
{
    struct Case {
        std::string text, from, to, result;
    } cases[] = {
        {"aaa", "a", "b", "bbb"},
        {"aaa", "aa", "a", "aa"},
        {"x,y", ",", ",,", "x,,y"}, // what was put in is not replaced again
        {"a\",\"b", "\",", "|", "a|\"b"},
        {"abab", "ab", "", ""},
        {"hello", "xyz", "q", "hello"},
        {"abc", "", "x", "abc"}, // an empty search text changes nothing
        {"", "a", "b", ""},
        {"secret and secret", "secret", "Password", "Password and Password"},
    };
    for (const Case& c : cases) {
        std::string bytes = c.text;
        ReplaceAll(bytes, c.from, c.to);
        EXPECT_EQ(bytes, c.result) << c.text << " / " << c.from;
        wxString text = U8(c.text.c_str());
        ReplaceAll(text, U8(c.from.c_str()), U8(c.to.c_str()));
        EXPECT_EQ(text, U8(c.result.c_str())) << c.text << " / " << c.from;
    }
}

TEST(TextUtil, ByteLengthCountsUtf8Bytes)
{
    struct Case {
        const char* text;
        size_t bytes;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"\xc3\xa9t\xc3\xa9", 5}, // été
        {"\xe2\x82\xac", 3},      // the euro sign
        {"\xf0\x9f\x98\x80", 4},  // a character beyond the 16-bit range
    };
    for (const Case& c : cases)
        EXPECT_EQ(ByteLength(U8(c.text)), c.bytes) << c.text;
    // A password of five characters that is six bytes long.
    EXPECT_EQ(ByteLength(U8("p\xc3\xa4ss1")), 6u);
}

TEST(TextUtil, HasBlankOrControlByCharacterSet)
{
    struct Case {
        const char* text;
        bool ascii;
        bool withLatin1;
    } cases[] = {
        {"", false, false},
        {"name", false, false},
        {"a b", true, true},
        {"a\tb", true, true},
        {"ab\n", true, true},
        {"\x01", true, true},
        {"a\x7f", true, true},
        {"\xc2\x85", false, true},  // U+0085, a C1 control
        {"\xc2\x9f", false, true},  // U+009F, the last one
        {"\xc2\xa0", false, true},  // U+00A0, the no-break space
        {"\xc2\xa1", false, false}, // U+00A1, the first printable Latin-1 sign
        {"caf\xc3\xa9", false, false},
        {"~!@#$%^&*()", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HasBlankOrControl(U8(c.text)), c.ascii) << c.text;
        EXPECT_EQ(HasBlankOrControl(U8(c.text), Controls::Ascii), c.ascii) << c.text;
        EXPECT_EQ(HasBlankOrControl(U8(c.text), Controls::WithLatin1), c.withLatin1) << c.text;
    }
    // A NUL inside the text counts too.
    EXPECT_TRUE(HasBlankOrControl(wxString(L"ab\0c", 4)));
}

TEST(TextUtil, TrimRightDropsTrailingWhiteSpaceOnly)
{
    struct Case {
        const char* text;
        const char* trimmed;
    } cases[] = {
        {"", ""},         {"   ", ""},     {"ab \t\r\n\v\f", "ab"},
        {"  ab", "  ab"}, {"a b ", "a b"}, {"ab\xc2\xa0", "ab\xc2\xa0"}, // a no-break space stays
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TrimRight(std::string_view(c.text)), c.trimmed) << c.text;
        EXPECT_EQ(TrimRight(std::string(c.text)), c.trimmed) << c.text;
        EXPECT_EQ(TrimRight(U8(c.text)), U8(c.trimmed)) << c.text;
    }
}

TEST(TextUtil, XmlEscapeEscapesTheFiveMarkupCharactersOnly)
{
    struct Case {
        const char* text;
        const char* escaped;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"a&b", "a&amp;b"},
        {"&amp;", "&amp;amp;"},
        {"<pw>\"x\"'y'", "&lt;pw&gt;&quot;x&quot;&apos;y&apos;"},
        {"caf\xc3\xa9 \t\n", "caf\xc3\xa9 \t\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(XmlEscape(std::string(c.text)), c.escaped) << c.text;
        EXPECT_EQ(XmlEscape(U8(c.text)), c.escaped) << c.text;
    }
}
