// Uuencoding: extracting a uuencoded file from a text file (a received
// position report) and, the other way, encoding bytes as uuencoded text.
#pragma once

#include <string>

#include <wx/string.h>

class CUU {
public:
    virtual ~CUU() = default;

    // Finds the first uuencoded section ("begin " line) in the text file at
    // `source` and writes its decoded bytes to `target`. True only when the
    // section was decoded to its zero-count line followed by "end". The mode
    // and name of the begin line are not used: the output always goes to
    // `target`, which is created owner-only. Lines are decoded as outside
    // input: characters missing from a short line (for example trailing
    // blanks stripped on the way) count as blanks (value 0). On failure a
    // partly written target stays in place; without a begin line no target
    // is created.
    bool Decode(const wxString& source, const wxString& target);

    // Uuencodes `data` as a file called `name` (folders are dropped): an
    // empty line, "begin 0666 <name>", lines of at most 45 bytes, a line
    // holding only "`", and "end", each line ending in CR LF.
    std::string Encode(const std::string& data, const wxString& name);
};
