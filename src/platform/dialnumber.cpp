#include "platform/dialnumber.h"

namespace dialnumber {

namespace {

bool IsDialCharacter(char c) { return (c >= '0' && c <= '9') || c == '+' || c == '*' || c == '#' || c == ','; }

bool IsSeparator(char c) { return c == ' ' || c == '-' || c == '.' || c == '(' || c == ')'; }

// True when `before` is the international prefix ("+" or "00") and a
// country code (one to three digits), blanks around and between them: a
// trunk prefix "(0)" written next is for callers inside that country only.
bool AfterCountryCode(std::string_view before)
{
    size_t i = 0;
    while (i < before.size() && before[i] == ' ')
        ++i;
    if (before.substr(i, 1) == "+")
        i += 1;
    else if (before.substr(i, 2) == "00")
        i += 2;
    else
        return false;
    while (i < before.size() && before[i] == ' ')
        ++i;
    size_t digits = 0;
    for (; i < before.size() && before[i] >= '0' && before[i] <= '9'; ++i)
        ++digits;
    while (i < before.size() && before[i] == ' ')
        ++i;
    return i == before.size() && digits >= 1 && digits <= 3;
}

} // namespace

bool IsDialCharacters(std::string_view number)
{
    for (char c : number)
        if (!IsDialCharacter(c))
            return false;
    return true;
}

std::optional<std::string> Dialled(std::string_view typed)
{
    std::string out;
    bool digit = false, typedSomething = false;
    for (size_t i = 0; i < typed.size(); ++i) {
        const char c = typed[i];
        if (c == '(' && typed.substr(i, 3) == "(0)" && AfterCountryCode(typed.substr(0, i))) {
            i += 2; // the trunk prefix is not dialled
            continue;
        }
        if (IsDialCharacter(c))
            out += c;
        else if (!IsSeparator(c))
            return std::nullopt;
        digit = digit || (c >= '0' && c <= '9');
        typedSomething = typedSomething || c != ' ';
    }
    if (typedSomething && !digit)
        return std::nullopt;
    return out;
}

} // namespace dialnumber
