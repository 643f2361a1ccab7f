/*
 * Implements the windowless helpers that the post, report and account dialogs call: the blog post
 * and position texts, a replaceable clock, picture size measurement, byte-length limits, weather
 * conversions and captions, and account input checks. Nearly every function works only on its
 * arguments. The clock callback lives behind its own mutex, and PictureSizeKbText reads the
 * settings and may create and delete a resampled file. Numbers are parsed with from_chars and
 * printed with to_chars or a format without a decimal point, so the locale never changes them.
 */
#include "dialogs/reports/reports_core.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <wx/tokenzr.h>

#include "base/fileutil.h"
#include "mailrobot/mailbot.h"
#include "settings/registry.h"

namespace {


std::vector<wxString> Words(const wxString& text)
{
    std::vector<wxString> out;
    // wxTOKEN_STRTOK drops empty tokens, so runs of blanks give no empty words, and " " gives none
    // at all.
    wxStringTokenizer words(text, " \t\r\n", wxTOKEN_STRTOK);
    while (words.HasMoreTokens())
        out.push_back(words.GetNextToken());
    return out;
}

std::mutex g_clockMutex;
// Empty means the system clock.
std::function<wxDateTime()> g_clock;

// Size in bytes, of which only the low 32 bits count; -1 when unknown.
long long LowSize(const wxString& path)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(fileutil::ToUtf8(path), ec);
    // The cast keeps the low 32 bits: a 5368709120-byte file reads as 1073741824.
    return ec ? -1 : static_cast<long long>(static_cast<std::uint32_t>(size));
}

} // namespace

// ---- Blog post ------------------------------------------------------------

wxString PositionText(const BlogPosition& pos, bool latitude)
{
    const char* letter = latitude ? (pos.southOrWest ? "S" : "N") : (pos.southOrWest ? "W" : "E");
    // Example: {"12", "30.5", south} as a latitude gives "12 30.5'S"; empty fields give " 'N".
    return wxString::Format("%s %s'%s", pos.degrees, pos.minutes, letter);
}

BlogPosition ReadPositionText(const wxString& stored, bool latitude)
{
    BlogPosition pos;
    std::vector<wxString> numbers;
    wxString hemisphere;
    // The last apostrophe splits the text, searching from the end.
    const int apostrophe = stored.Find('\'', true);
    if (apostrophe == wxNOT_FOUND) {
        // No apostrophe: "12 30.5 S" gives degrees 12, minutes 30.5 and hemisphere S; words after
        // the third are dropped.
        numbers = Words(stored);
        if (numbers.size() > 2) {
            hemisphere = numbers[2];
            numbers.resize(2);
        }
    } else {
        // "12 30.5'S" gives the numbers 12 and 30.5 and hemisphere S; only the first word after
        // the apostrophe counts.
        numbers = Words(stored.Left(apostrophe));
        const std::vector<wxString> after = Words(stored.Mid(apostrophe + 1));
        if (!after.empty())
            hemisphere = after[0];
    }
    if (!numbers.empty())
        pos.degrees = numbers[0];
    if (numbers.size() > 1)
        pos.minutes = numbers[1];
    // The match is case-sensitive, so "s" reads as north; for a longitude an "S" reads as east.
    pos.southOrWest = hemisphere.StartsWith(latitude ? "S" : "W");
    return pos;
}

wxString BlogPostText(const BlogEntry& e, const wxDateTime& now)
{
    wxString text = "[s]\n";
    // With a position, "[c1]p:<lat>:<lon>" uses the stored texts, e.g. "[c1]p:12 30.5'S:45 10'W".
    if (e.includePosition)
        text += wxString::Format("[c1]p:%s:%s\n", e.lat, e.lon);
    // The hours and minutes are converted to UTC, and "Z" is a literal.
    text += now.Format("[d]%Y-%m-%d %H:%MZ\n", wxDateTime::UTC);
    text += wxString::Format("[t]%s\n", e.title);
    // With a position, the location line starts with the same "lat:lon, " pair.
    const wxString prefix = e.includePosition ? wxString::Format("%s:%s, ", e.lat, e.lon) : wxString();
    text += wxString::Format("[l]%s%s\n", prefix, e.location);
    text += wxString::Format("[a]%s\n", e.author);
    text += "[b]\n";
    text += e.body;
    // "###" and an empty line close the entry after the body.
    text += "\n###\n\n";
    return text;
}

void SetBlogClock(std::function<wxDateTime()> clock)
{
    std::lock_guard<std::mutex> lock(g_clockMutex);
    g_clock = std::move(clock);
}

wxDateTime BlogClockNow()
{
    std::lock_guard<std::mutex> lock(g_clockMutex);
    // The installed clock is called while the lock is held, so it must not call SetBlogClock or
    // BlogClockNow itself.
    return g_clock ? g_clock() : wxDateTime::Now();
}

// ---- Pictures and post lengths --------------------------------------------

wxString PictureSizeKbText(const wxString& picture, bool resample)
{
    // -1 when the file cannot be measured; shown as "0" below.
    long long size = LowSize(picture);
    if (resample) {
        CRegistry& reg = GetRegistry();
        const t_SocialMedia social = reg.CopyOf(reg.m_SocialMedia);
        CMailBot bot;
        const wxString made = bot.ResampleImage(picture, social.ImageWidth, social.ImageQuality, social.ImageMax);
        // Measures only a file that differs from the input path, then deletes it; when the
        // resampler returns the input path, the original size stands.
        if (made != picture) {
            size = LowSize(made);
            std::error_code ec;
            // The error_code overload ignores a failed removal instead of throwing.
            std::filesystem::remove(fileutil::ToUtf8(made), ec);
        }
    }
    if (size < 0)
        size = 0;
    // Shifting by 10 divides by 1024, rounding down: 1536000 bytes give "1500", and 1023 bytes
    // give "0".
    return wxString::Format("%ld", static_cast<long>(static_cast<std::uint32_t>(size) >> 10));
}

bool FitsPostLimit(const wxString& text, std::size_t maxBytes) { return fileutil::ToUtf8(text).size() <= maxBytes; }

// ---- Weather observation --------------------------------------------------

namespace wxobs {

// A blank anywhere counts, so "12 5" is treated as no value.
bool IsBlankValue(const wxString& text) { return text.empty() || text.Find(' ') != wxNOT_FOUND; }

double LeadingNumber(const wxString& text)
{
    const std::string s = fileutil::ToUtf8(text);
    size_t i = s.find_first_not_of(" \t\r\n\v\f");
    if (i == std::string::npos)
        return 0;
    // Only the plain decimal form: sign, digits, point, exponent.
    size_t end = i;
    // Example: "  -12.5e3kts" reads -12500; "3e" reads 3, the exponent needing a digit; "-" or "."
    // reads 0, having no digit.
    if (end < s.size() && (s[end] == '+' || s[end] == '-'))
        ++end;
    size_t digits = 0;
    while (end < s.size() && isdigit(static_cast<unsigned char>(s[end])))
        ++end, ++digits;
    if (end < s.size() && s[end] == '.') {
        ++end;
        while (end < s.size() && isdigit(static_cast<unsigned char>(s[end])))
            ++end, ++digits;
    }
    if (digits == 0)
        return 0;
    if (end < s.size() && (s[end] == 'e' || s[end] == 'E')) {
        size_t e = end + 1;
        if (e < s.size() && (s[e] == '+' || s[e] == '-'))
            ++e;
        if (e < s.size() && isdigit(static_cast<unsigned char>(s[e]))) {
            while (e < s.size() && isdigit(static_cast<unsigned char>(s[e])))
                ++e;
            end = e;
        }
    }
    const char* first = s.data() + i;
    // The plus sign is skipped here, so "+4" reads 4.
    if (*first == '+')
        ++first; // from_chars takes no plus sign
    double value = 0;
    const auto r = std::from_chars(first, s.data() + end, value);
    // A value out of range, such as "1e999", makes from_chars fail and gives 0.
    return r.ec == std::errc() ? value : 0;
}

wxString FormatG(double value)
{
    char buf[64];
    // General format with 6 significant digits, as "%g": 21.111111 becomes "21.1111".
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
    return wxString::FromUTF8(buf, static_cast<size_t>(r.ptr - buf));
}

wxString ToCelsius(const wxString& text)
{
    // 70 F gives (70 - 32) * 5 / 9 = 21.1111, shown as "21.1111".
    return IsBlankValue(text) ? text : FormatG((LeadingNumber(text) + (-32.0)) * 5.0 / 9.0);
}

// 10 ft gives "3.048".
wxString ToMetres(const wxString& text) { return IsBlankValue(text) ? text : FormatG(LeadingNumber(text) * 0.3048); }

wxString ToMillibars(const wxString& text)
{
    // 29.92 in gives 1013.2075, shown as "1013.21".
    return IsBlankValue(text) ? text : FormatG(LeadingNumber(text) * 33.8638867);
}

Captions CaptionsFor(int tempUnit, int heightUnit, int presUnit)
{
    Captions c;
    // Any non-zero unit selects the imperial caption; wave and swell heights share one caption,
    // and the trend uses the pressure unit.
    const char* temp = tempUnit != 0 ? "F" : "C";
    const char* height = heightUnit != 0 ? "ft" : "m";
    const char* pres = presUnit != 0 ? "in" : "mb";
    c.air = wxString::Format("Air(%s)", temp);
    c.sea = wxString::Format("Sea(%s)", temp);
    c.swellHeight = c.waveHeight = wxString::Format("Height(%s)", height);
    c.pressure = wxString::Format("Pressure(%s)", pres);
    c.trend = wxString::Format("3hr Trend(%s)", pres);
    return c;
}

wxString CourseText(double course)
{
    char buf[64];
    // "%03.0f" rounds and pads with zeros: 5.6 gives "006" and 359.6 gives "360".
    std::snprintf(buf, sizeof buf, "%03.0f", course); // no decimal point, so no locale
    return buf;
}

} // namespace wxobs

// ---- Account dialogs ------------------------------------------------------

namespace accountcheck {

const char* const kPasswordRule = "New must match and have more than 6 characters.";
const char* const kAddressRule = "Please enter the new email address as one address with a single \"@\" and no blanks.";
const char* const kPasswordNeeded = "Please enter the current password of the account.";

bool NewPasswordAccepted(const wxString& newPassword, const wxString& retyped)
{
    // Length is counted in UTF-8 bytes, so three two-byte characters already reach 6.
    return newPassword == retyped && fileutil::ToUtf8(newPassword).size() >= 6;
}

int FindAccount(const std::vector<wxString>& items, const wxString& account)
{
    // With names that differ only in letter case, the first one wins.
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].IsSameAs(account, false))
            return static_cast<int>(i);
    return -1;
}

wxString CheckChangeEmail(const wxString& address, const wxString& password)
{
    const std::string a = fileutil::ToUtf8(address);
    bool clean = !a.empty();
    // Blanks, control bytes and DEL fail the address; bytes of non-ASCII characters pass.
    for (unsigned char c : a)
        if (c <= 0x20 || c == 0x7F)
            clean = false;
    // The address is checked first, so when both inputs are bad the address message is the one
    // returned.
    if (!clean || std::count(a.begin(), a.end(), '@') != 1)
        return kAddressRule;
    if (password.empty())
        return kPasswordNeeded;
    return wxString();
}

} // namespace accountcheck
