// Numbers in device replies. A device is outside input: its numbers are
// read without overflow and range-checked where they are read.
#pragma once

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace devicenum {

// Exactly `count` decimal integers of the int range separated by commas
// (white space allowed around each), as in "0,1000,50"; nothing when the
// text holds anything else or a number lies outside the range.
inline std::optional<std::vector<int>> IntList(const char* text, size_t count)
{
    if (!text)
        return std::nullopt;
    std::vector<int> out;
    const char* p = text;
    for (;;) {
        while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
            ++p;
        bool negative = false;
        if (*p == '+' || *p == '-')
            negative = *p++ == '-';
        if (*p < '0' || *p > '9')
            return std::nullopt;
        std::int64_t value = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
            value = value * 10 + (*p - '0');
            if (value > std::int64_t(INT_MAX) + 1)
                return std::nullopt;
        }
        value = negative ? -value : value;
        if (value > INT_MAX || value < INT_MIN)
            return std::nullopt;
        out.push_back(static_cast<int>(value));
        while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
            ++p;
        if (*p == '\0')
            break;
        if (*p++ != ',' || out.size() == count)
            return std::nullopt;
    }
    if (out.size() != count)
        return std::nullopt;
    return out;
}

} // namespace devicenum
