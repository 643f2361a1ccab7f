// The rules behind the post, report and account dialogs: the blog post text
// and the stored positions, the post limits in sent bytes, the weather
// conversions and captions, and the account checks.
#include <gtest/gtest.h>

#include "dialogs/reports/reports_core.h"
#include "support/testenv.h"

namespace {

// Reads the calendar fields as a UTC clock time rather than local time; the month argument is
// 1-based, so mon - 1 turns 12 into December.
wxDateTime Utc(int y, int mon, int d, int h, int min)
{
    wxDateTime t(d, static_cast<wxDateTime::Month>(mon - 1), y, h, min, 0);
    return t.FromTimezone(wxDateTime::UTC);
}

// Compares as UTF-8 bytes so expected strings with letters outside ASCII match exactly.
std::string U8(const wxString& s) { return s.utf8_string(); }

// Test literals such as "Überfahrt" are UTF-8 bytes, so they are decoded as UTF-8 rather than in
// the local encoding.
wxString W(const char* utf8) { return wxString::FromUTF8(utf8); }

// Arguments follow BlogEntry's member order (title, location, author, latitude, longitude,
// includePosition, body), because the brace initialiser fills the members by position.
BlogEntry Entry(const char* title, const char* location, const char* author, const char* lat, const char* lon,
                bool includePosition, const char* body)
{
    return BlogEntry{W(title), W(location), W(author), W(lat), W(lon), includePosition, W(body)};
}

} // namespace

// The cases show the rules: the [c1] line and the "lat:lon, " prefix on [l] appear only when
// includePosition is set, and "###" plus a blank line always follows the body, even when the body
// already ends with its own "###".
TEST(BlogPost, TextLinesAsTheBlogServiceReadsThem)
{
    // The expected [d] line is 2026-12-10 03:45Z, which matches this UTC time.
    const wxDateTime at = Utc(2026, 12, 10, 3, 45);
    struct Case {
        const char* name;
        BlogEntry entry;
        const char* expected;
    } cases[] = {
        {"with position", Entry("Day 3", "Bequia", "Ann", "12 34.5'S", "045 10.2'W", true, "Hello"),
         "[s]\n[c1]p:12 34.5'S:045 10.2'W\n[d]2026-12-10 03:45Z\n[t]Day 3\n"
         "[l]12 34.5'S:045 10.2'W, Bequia\n[a]Ann\n[b]\nHello\n###\n\n"},
        {"without position", Entry("Day 3", "Bequia", "Ann", "12 34.5'S", "045 10.2'W", false, "Hello"),
         "[s]\n[d]2026-12-10 03:45Z\n[t]Day 3\n[l]Bequia\n[a]Ann\n[b]\nHello\n###\n\n"},
        {"empty fields, body with its own end marker", Entry("", "", "", " 'N", " 'E", true, "a\n###\n"),
         "[s]\n[c1]p: 'N: 'E\n[d]2026-12-10 03:45Z\n[t]\n[l] 'N: 'E, \n[a]\n[b]\na\n###\n\n###\n\n"},
        {"text outside ASCII", Entry("Überfahrt", "Île d'Yeu", "Zoë", "", "", false, "Grüße"),
         "[s]\n[d]2026-12-10 03:45Z\n[t]Überfahrt\n[l]Île d'Yeu\n[a]Zoë\n[b]\nGrüße\n###\n\n"},
    };
    // Each failing case is labelled by its name.
    for (const Case& c : cases)
        EXPECT_EQ(U8(BlogPostText(c.entry, at)), c.expected) << c.name;
}

// From the cases, reading takes the first word as degrees and the text up to the apostrophe or
// blank as minutes. South or west is set only by a capital S for a latitude or a capital W for a
// longitude. The letter is also read without an apostrophe, as in "12 34.5 S".
TEST(BlogPost, PositionsAreStoredAndReadBack)
{
    struct Case {
        const char* stored;
        bool latitude;
        const char *degrees, *minutes;
        bool southOrWest;
    } cases[] = {
        {"12 34.5'S", true, "12", "34.5", true},
        {"045 10.2'W", false, "045", "10.2", true},
        {"12 34.5'N", true, "12", "34.5", false},
        {"12 34.5's", true, "12", "34.5", false}, // only a capital S is south
        {"12 34.5'W", true, "12", "34.5", false}, // W is no latitude letter
        {" 'N", true, "", "", false},             // an empty position stays empty
        {" 'W", false, "", "", true},
        {"", true, "", "", false},
        {"12 34.5", true, "12", "34.5", false},  // no letter at all
        {"12 34.5 S", true, "12", "34.5", true}, // three words without the apostrophe
        {"12'S", true, "12", "", true},
    };
    for (const Case& c : cases) {
        // The second argument picks which letter counts: S for latitude, W for longitude.
        const BlogPosition p = ReadPositionText(c.stored, c.latitude);
        EXPECT_EQ(p.degrees, c.degrees) << c.stored;
        EXPECT_EQ(p.minutes, c.minutes) << c.stored;
        EXPECT_EQ(p.southOrWest, c.southOrWest) << c.stored;
    }
    // What is written reads back as it was typed.
    for (bool latitude : {true, false})
        for (bool sw : {false, true})
            for (const char* deg : {"", "7", "123"}) {
                // Minutes are filled only when degrees are, because an empty position is written
                // without minutes; for example {"7", "5.25", true} as a latitude round-trips
                // through "7 5.25'S".
                const BlogPosition typed{deg, *deg ? "5.25" : "", sw};
                const wxString text = PositionText(typed, latitude);
                const BlogPosition back = ReadPositionText(text, latitude);
                EXPECT_EQ(back.degrees, typed.degrees) << text;
                EXPECT_EQ(back.minutes, typed.minutes) << text;
                EXPECT_EQ(back.southOrWest, sw) << text;
            }
    // Written form is degrees, a blank, minutes, an apostrophe and the hemisphere letter.
    EXPECT_EQ(PositionText({"12", "34.5", true}, true), "12 34.5'S");
    // An empty position still gets its blank, apostrophe and letter, here E for a longitude that
    // is not west.
    EXPECT_EQ(PositionText({"", "", false}, false), " 'E");
}

// Limits are counted in UTF-8 bytes, not characters, and each limit is inclusive. The cases pin
// kWallPostMax at 255, kTweetMax at 140 and kShareMax at 700 bytes.
TEST(PostLimits, CountTheBytesThatAreSent)
{
    const std::string e = "\xC3\xA9"; // é, two bytes
    // Builds n copies of s, to make texts of an exact byte length.
    auto repeat = [](const std::string& s, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i)
            out += s;
        return out;
    };
    struct Case {
        size_t limit;
        std::string text;
        bool fits;
    } cases[] = {
        {kWallPostMax, repeat("a", 255), true},
        {kWallPostMax, repeat("a", 256), false},
        {kWallPostMax, "a" + repeat(e, 127), true}, // 255 bytes, 128 characters
        {kWallPostMax, repeat(e, 128), false},      // 256 bytes, 128 characters
        {kTweetMax, repeat("a", 140), true},
        {kTweetMax, repeat("a", 141), false},
        {kTweetMax, repeat(e, 70), true},
        {kTweetMax, repeat(e, 70) + "a", false},
        {kShareMax, repeat("a", 700), true},
        {kShareMax, repeat("a", 701), false},
        {kShareMax, repeat(e, 350) + " ", false}, // a trailing blank counts too
        {kTweetMax, "", true},
    };
    // The byte length is printed so a failure shows the size that was tried.
    for (const Case& c : cases)
        EXPECT_EQ(FitsPostLimit(wxString::FromUTF8(c.text), c.limit), c.fits) << c.limit << " " << c.text.size();
}

// Converted values are printed with about six significant digits, as in 37.7778. A leading number
// is read ("77F" gives 77; "warm" gives 0, so 32 °F maps to -17.7778). Empty text and text with a
// blank pass unchanged. Examples: (68 - 32) × 5/9 = 20, 100 × 0.3048 = 30.48, 29.92 × 33.8639 ≈
// 1013.21.
TEST(WeatherObservation, ConversionsToTheUnitsSent)
{
    struct Case {
        wxString (*convert)(const wxString&);
        const char *typed, *sent;
    } cases[] = {
        {wxobs::ToCelsius, "68", "20"},
        {wxobs::ToCelsius, "32", "0"},
        {wxobs::ToCelsius, "100", "37.7778"},
        {wxobs::ToCelsius, "-40", "-40"},
        {wxobs::ToCelsius, "warm", "-17.7778"}, // no number reads as 0
        {wxobs::ToCelsius, "77F", "25"},
        {wxobs::ToMetres, "100", "30.48"},
        {wxobs::ToMetres, "3.5", "1.0668"},
        {wxobs::ToMetres, "+1e1", "3.048"},
        {wxobs::ToMillibars, "29.92", "1013.21"},
        {wxobs::ToMillibars, "0.06", "2.03183"},
        {wxobs::ToMillibars, "0x10", "0"}, // no hexadecimal
        {wxobs::ToMillibars, "inf", "0"},  // nor words
        {wxobs::ToMillibars, "", ""},      // blank values pass unchanged
        {wxobs::ToMillibars, "29 30", "29 30"},
        {wxobs::ToCelsius, " 68", " 68"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.convert(c.typed), c.sent) << c.typed;
}

TEST(WeatherObservation, CaptionsAndCourse)
{
    // The captions for all-zero arguments are metric, and those for (1, 2, 1) are imperial.
    const wxobs::Captions metric = wxobs::CaptionsFor(0, 0, 0);
    const wxobs::Captions imperial = wxobs::CaptionsFor(1, 2, 1);
    // The six captions are joined so one comparison checks them all.
    EXPECT_EQ(metric.air + metric.sea + metric.waveHeight + metric.swellHeight + metric.pressure + metric.trend,
              "Air(C)Sea(C)Height(m)Height(m)Pressure(mb)3hr Trend(mb)");
    EXPECT_EQ(imperial.air + imperial.sea + imperial.waveHeight + imperial.swellHeight + imperial.pressure +
                  imperial.trend,
              "Air(F)Sea(F)Height(ft)Height(ft)Pressure(in)3hr Trend(in)");
    // Course is rounded to the nearest degree and zero-padded to three digits; 359.6 gives "360",
    // not "000".
    EXPECT_EQ(wxobs::CourseText(5.4), "005");
    EXPECT_EQ(wxobs::CourseText(359.6), "360");
    // No trailing zeros are added.
    EXPECT_EQ(wxobs::FormatG(7.5), "7.5");
}

// A new password needs both entries equal and at least six bytes. Three é characters are accepted
// as six bytes even though they are only three characters.
TEST(AccountChecks, NewPasswordsAndAddresses)
{
    struct PasswordCase {
        const char *a, *b;
        bool ok;
    } passwords[] = {
        {"123456", "123456", true},
        {"12345", "12345", false},
        {"123456", "123457", false},
        {"", "", false},
        {"\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9\xC3\xA9", true}, // 6 bytes
    };
    for (const PasswordCase& c : passwords)
        EXPECT_EQ(accountcheck::NewPasswordAccepted(wxString::FromUTF8(c.a), wxString::FromUTF8(c.b)), c.ok) << c.a;

    // The check returns an empty string when accepted. An address is refused with kAddressRule
    // when it is empty, has no @, has more than one @, or contains a blank, tab or newline. A
    // valid address with an empty password gives kPasswordNeeded.
    struct AddressCase {
        const char *address, *password;
        const char* message;
    } addresses[] = {
        {"ann@home.example", "pw", ""},
        {"", "pw", accountcheck::kAddressRule},
        {"ann home@x.example", "pw", accountcheck::kAddressRule},
        {"ann@home.example evil", "pw", accountcheck::kAddressRule},
        {"ann@a@b", "pw", accountcheck::kAddressRule},
        {"ann.home.example", "pw", accountcheck::kAddressRule},
        {"ann@home.example\n", "pw", accountcheck::kAddressRule},
        {"ann@home\texample", "pw", accountcheck::kAddressRule},
        {"ann@home.example", "", accountcheck::kPasswordNeeded},
    };
    for (const AddressCase& c : addresses)
        EXPECT_EQ(accountcheck::CheckChangeEmail(c.address, c.password), c.message) << c.address;

    // The lookup ignores case and returns the index of the match, or -1 when there is none.
    const std::vector<wxString> users = {"alice", "Bob", "carol"};
    EXPECT_EQ(accountcheck::FindAccount(users, "BOB"), 1);
    EXPECT_EQ(accountcheck::FindAccount(users, "dave"), -1);
}
