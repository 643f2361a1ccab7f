#include "base/numbertext.h"

#include <algorithm>
#include <climits>

#include "base/textutil.h"

std::optional<std::int64_t> NumberText::Number() const { return textutil::WholeInteger(text); }

int NumberText::Value(int emptyMeans) const
{
    const std::optional<std::int64_t> number = Number();
    if (!number)
        return emptyMeans;
    return static_cast<int>(std::clamp<std::int64_t>(*number, INT_MIN, INT_MAX));
}
