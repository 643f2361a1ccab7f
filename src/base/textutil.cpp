#include "base/textutil.h"

#include <cstdarg>
#include <cstdio>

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

std::string_view Trim(std::string_view s) { return TrimLeft(TrimRight(s)); }

std::string Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(out.data(), out.size() + 1, format, args);
    va_end(args);
    return out;
}

} // namespace textutil
