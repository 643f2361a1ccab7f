#pragma once

#include <vector>
#include <wx/string.h>

// "Mail Filtering": three Misc settings and the outgoing whitelist.
struct CMailFilterPageCore {
    bool useWhitelistOnSend = false;
    bool allowPlusBigmailOnSend = true;
    int bigMailNotify = 0;           // 0..2; a stored value outside shows the first choice
    std::vector<wxString> whitelist; // sorted as the page shows it

    void Load();
    // Writes the Misc group and "xmailfilt.dat" (the list in the order given).
    void Save();
};
