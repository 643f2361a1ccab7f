// Small text helpers for bytes in the C locale: letter case of A-Z only,
// a case-blind prefix test and trimming of white space. Mail, commands and
// file names pass through these unchanged apart from what each one says.
#pragma once

#include <string>
#include <string_view>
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
std::string_view TrimLeft(std::string_view s);
std::string_view Trim(std::string_view s);

// Prints like printf into a std::string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace textutil
