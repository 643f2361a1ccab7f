// A number as a form field holds it: the text as typed, kept whole so that
// a check sees what was typed before anything reads it as a number (a
// reader that takes the leading digits would make "abc" 0 and "192.1:5"
// 192).
#pragma once

#include <cstdint>
#include <optional>
#include <wx/string.h>

class NumberText {
public:
    NumberText() = default;
    // A value set by the program shows as its decimal text.
    NumberText(int value) : text(wxString::Format("%d", value)) {}
    explicit NumberText(const wxString& typed) : text(typed) {}
    NumberText& operator=(int value)
    {
        text = wxString::Format("%d", value);
        return *this;
    }

    // The whole text as a number (white space around it aside); nothing
    // when it is empty or more than a number.
    std::optional<std::int64_t> Number() const;
    // The number the text begins with (white space, a sign, the digits),
    // held to int: of a text that passed its check, its whole number; of
    // one saved unchecked (a greyed field), "5x" gives 5 and "abc" 0.
    // `emptyMeans` for an empty text.
    int Value(int emptyMeans = 0) const;

    bool operator==(int value) const { return Number() == value; }

    wxString text;
};
