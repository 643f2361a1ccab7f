// The outgoing whitelist of the mail-filtering page, without a window: the
// list of expressions kept in "xmailfilt.dat" in the data folder, its load
// and save, and the test of a mail's recipients against it. The outgoing
// filter builds one for each mail it vets (on the transfer thread); the
// settings page builds on it to show and edit the list.
#pragma once

#include <string>
#include <vector>
#include <wx/string.h>

class CFilterPageCore {
public:
    // Loads the whitelist; a missing file leaves it empty.
    CFilterPageCore();
    virtual ~CFilterPageCore() = default;

    // Reads "xmailfilt.dat". False when the file is missing (the list is
    // then left as it was) or could not be read whole (the expressions read
    // before the damage stay).
    bool LoadWhitelist();
    // Writes the list to "xmailfilt.dat", replacing the file atomically.
    bool SaveWhitelist();
    // "xmailfilt.dat" in the data folder.
    static wxString DataFilePath();

    // True when any expression occurs in the recipient text, both taken in
    // lower case (ASCII letters); plain substring search, no wildcards. An
    // empty list admits nothing. Empty expressions are ignored: they would
    // admit every mail.
    bool MatchesWhitelist(std::string recipients) const;

    std::vector<wxString> m_whitelist; // in file order
};
