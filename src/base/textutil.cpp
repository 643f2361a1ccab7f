/*
 * Implements the byte helpers on std::string_view; the wxString overloads either convert to UTF-8
 * through fileutil::ToUtf8 and reuse them, or use wxString's own Trim and Replace. The number
 * readers build on one another: LeadingInteger parses with saturation, LeadingInt clamps its
 * result to int, and WholeInteger checks that the trimmed text is only a sign and digits before
 * handing it to LeadingInteger.
 */
#include "base/textutil.h"

#include <climits>
#include <cstdarg>
#include <cstdio>

#include "base/fileutil.h"

namespace textutil {

std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = LowerChar(c);
    return out;
}

wxString Lower(const wxString& s)
{
    wxString out;
    out.reserve(s.length());
    for (wxUniChar c : s) {
        // Only A-Z are mapped, by code point; every other character, accented letters included,
        // passes unchanged.
        if (c >= 'A' && c <= 'Z')
            out += wxUniChar(c.GetValue() - 'A' + 'a');
        else
            out += c;
    }
    return out;
}

bool StartsNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerChar(a[i]) != LowerChar(b[i]))
            return false;
    return true;
}

std::string_view TrimRight(std::string_view s)
{
    size_t end = s.size();
    while (end > 0 && IsSpace(s[end - 1]))
        --end;
    return s.substr(0, end);
}

std::string_view TrimLeft(std::string_view s)
{
    size_t start = 0;
    while (start < s.size() && IsSpace(s[start]))
        ++start;
    return s.substr(start);
}

// The result is a view into `s` and must not outlive the string it came from.
std::string_view Trim(std::string_view s) { return TrimLeft(TrimRight(s)); }

wxString TrimRight(const wxString& s)
{
    wxString out(s);
    out.Trim(true);
    return out;
}

std::vector<std::string> SplitLines(std::string_view text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r')
            continue;
        // For "a\r\nb\rc\n": the CR at 1 ends "a" and skips the LF at 2; the CR at 4 ends "b"; the
        // LF at 6 ends "c"; start then equals the size, so no empty last line follows.
        lines.emplace_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.emplace_back(text.substr(start));
    return lines;
}

// The result is built in one pass: replacing in place would move the rest
// of a long text once per occurrence.
void ReplaceAll(std::string& s, std::string_view from, std::string_view to)
{
    if (from.empty())
        return;
    size_t hit = s.find(from);
    if (hit == std::string::npos)
        return;
    std::string out;
    out.reserve(s.size());
    size_t pos = 0;
    do {
        out.append(s, pos, hit - pos);
        out += to;
        // The search resumes after the match, so text put in from `to` is never looked at again;
        // with s "aaa" and from "aa" there is one match at 0, giving `to` followed by "a".
        pos = hit + from.size();
        hit = s.find(from, pos);
    } while (hit != std::string::npos);
    out.append(s, pos, std::string::npos);
    s = std::move(out);
}

void ReplaceAll(wxString& s, const wxString& from, const wxString& to)
{
    if (!from.empty())
        s.Replace(from, to);
}

std::string XmlEscape(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    // Works byte by byte: no byte of a UTF-8 multibyte sequence has one of these ASCII values, so
    // such sequences pass intact.
    for (char c : utf8) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string XmlEscape(const wxString& text) { return XmlEscape(fileutil::ToUtf8(text)); }

size_t ByteLength(const wxString& s) { return fileutil::ToUtf8(s).size(); }

bool HasBlankOrControl(const wxString& text, Controls set)
{
    for (wxUniChar c : text) {
        const auto v = c.GetValue();
        if (v <= 0x20 || v == 0x7f)
            return true;
        if (set == Controls::WithLatin1 && v >= 0x80 && v <= 0xa0)
            return true;
    }
    return false;
}

std::int64_t LeadingInteger(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // Counted toward the sign's own bound, so that the lowest number is
    // read without overflow too.
    const std::uint64_t bound = negative ? std::uint64_t(INT64_MAX) + 1 : std::uint64_t(INT64_MAX);
    std::uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const unsigned digit = static_cast<unsigned>(text[i] - '0');
        // Saturating step: with bound 9223372036854775807 and digit 8, (bound - 8) / 10 is
        // 922337203685477579; any larger value would overflow, so it is held at bound, and every
        // later digit keeps it there.
        value = value > (bound - digit) / 10 ? bound : value * 10 + digit;
    }
    if (!negative)
        return static_cast<std::int64_t>(value);
    // Negating the magnitude 2^63 as int64 would overflow, so the bound maps straight to
    // INT64_MIN, which is where "-9223372036854775808" and any longer negative number land.
    return value == bound ? INT64_MIN : -static_cast<std::int64_t>(value);
}

int LeadingInt(std::string_view text)
{
    const std::int64_t value = LeadingInteger(text);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

std::int64_t LeadingInteger(const wxString& text) { return LeadingInteger(fileutil::ToUtf8(text)); }

int LeadingInt(const wxString& text) { return LeadingInt(fileutil::ToUtf8(text)); }

std::optional<std::int64_t> WholeInteger(const wxString& text)
{
    const std::string bytes = fileutil::ToUtf8(text);
    std::string_view rest(bytes);
    while (!rest.empty() && IsSpace(rest.front()))
        rest.remove_prefix(1);
    while (!rest.empty() && IsSpace(rest.back()))
        rest.remove_suffix(1);
    std::string_view digits = rest;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    // A lone sign, an empty text or any non-digit after the sign gives nothing: "+12" and " -7 "
    // pass, "1e3" and "12 3" do not.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return LeadingInteger(rest);
}

std::string Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // A first pass with a null buffer measures the length; it works on a copy because a va_list is
    // used up once vsnprintf has read it.
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // n is negative on a format error, which gives an empty string.
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(out.data(), out.size() + 1, format, args);
    va_end(args);
    return out;
}

} // namespace textutil
