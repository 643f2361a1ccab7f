#include "base/numbertext.h"

#include "base/textutil.h"

std::optional<std::int64_t> NumberText::Number() const { return textutil::WholeInteger(text); }

int NumberText::Value(int emptyMeans) const
{
    if (wxString(text).Trim(true).Trim(false).empty())
        return emptyMeans;
    // A checked text is a whole number; one saved unchecked (a greyed
    // field) stands for the number it begins with, as the leading digits
    // read it.
    return textutil::LeadingInt(text);
}
