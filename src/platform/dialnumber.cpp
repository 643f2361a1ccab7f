#include "platform/dialnumber.h"

namespace dialnumber {

namespace {

bool IsDialCharacter(char c) { return (c >= '0' && c <= '9') || c == '+' || c == '*' || c == '#' || c == ','; }

bool IsSeparator(char c) { return c == ' ' || c == '-' || c == '.' || c == '(' || c == ')'; }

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
    for (char c : typed) {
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
