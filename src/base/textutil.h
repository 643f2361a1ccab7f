// Small text helpers for bytes in the C locale: letter case of A-Z only,
// a case-blind prefix test, trimming of white space, lines, replacing, and
// the number a text begins with. Mail, commands and file names pass through
// these unchanged apart from what each one says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <wx/string.h>

namespace textutil {

// White space as the C library classes it in the C locale: blank, tab,
// line feed, vertical tab, form feed, carriage return.
inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

inline char LowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
inline char UpperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The text with A-Z in lower case; every other byte as it is.
std::string Lower(std::string_view s);
inline std::string Lower(const std::string& s) { return Lower(std::string_view(s)); }
wxString Lower(const wxString& s);

// True when `text` begins with `prefix`, letters A-Z compared without
// regard to case.
bool StartsNoCase(std::string_view text, std::string_view prefix);
// True when both texts are equal, letters A-Z compared without regard to
// case.
bool EqualsNoCase(std::string_view a, std::string_view b);

// The text without white space at its end, its start, or both.
std::string_view TrimRight(std::string_view s);
inline std::string_view TrimRight(const std::string& s) { return TrimRight(std::string_view(s)); }
wxString TrimRight(const wxString& s);
std::string_view TrimLeft(std::string_view s);
std::string_view Trim(std::string_view s);

// The lines of a text; a line ends at LF, CR LF or a lone CR, and the line
// end is not part of the line. A last line without a line end is a line
// too; nothing after the last line end is no line.
std::vector<std::string> SplitLines(std::string_view text);

// Replaces every `from` in `s` by `to`, left to right, without looking
// again at what was put in. An empty `from` changes nothing.
void ReplaceAll(std::string& s, std::string_view from, std::string_view to);
void ReplaceAll(wxString& s, const wxString& from, const wxString& to);

// The text escaped for an XML element or attribute value: & < > " and '
// as entities, every other byte as it is.
std::string XmlEscape(std::string_view utf8);
inline std::string XmlEscape(const std::string& utf8) { return XmlEscape(std::string_view(utf8)); }
std::string XmlEscape(const wxString& text);

// The length of the text in UTF-8 bytes.
size_t ByteLength(const wxString& s);

// Which characters beyond ASCII's count as blanks and controls.
enum class Controls {
    Ascii,     // U+0000 to U+0020 and U+007F
    WithLatin1 // those, the C1 controls U+0080 to U+009F and the no-break space U+00A0
};
// True when the text holds a blank or a control character of the set.
bool HasBlankOrControl(const wxString& text, Controls set = Controls::Ascii);

// The decimal integer a text begins with, read as the C library's strtoll
// reads it: white space, an optional sign, the digits up to the first other
// character; 0 when no digit follows. A number beyond the range is held at
// its bound instead of overflowing.
std::int64_t LeadingInteger(std::string_view text);
inline std::int64_t LeadingInteger(const std::string& text) { return LeadingInteger(std::string_view(text)); }
std::int64_t LeadingInteger(const wxString& text);
// The decimal integer a text is as a whole: white space around it, an
// optional sign and the digits, nothing else; nothing for any other text
// (empty, letters, a number followed by more). Held at its bound beyond the
// range, as above.
std::optional<std::int64_t> WholeInteger(const wxString& text);
// The same held at the bounds of int (what atoi reads, without its
// overflow). A null text reads as 0.
int LeadingInt(std::string_view text);
inline int LeadingInt(const std::string& text) { return LeadingInt(std::string_view(text)); }
inline int LeadingInt(const char* text) { return text ? LeadingInt(std::string_view(text)) : 0; }
int LeadingInt(const wxString& text);

// Prints like printf into a std::string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace textutil
