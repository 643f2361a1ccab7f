// The Mail Filtering, Images and Social Media pages without their windows:
// the values each page shows, read from the settings object (and the
// outgoing whitelist), the checks of OK and the save.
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

// "Images": how pictures are resampled before they are attached.
struct CImagePageCore {
    bool resample = true;
    int width = 300;
    int maxSize = 300;
    int quality = 65;

    void Load();
    // Empty when the values can be used, else the message.
    wxString Check() const;
    // Writes the SocialMedia and Sailblogs groups.
    void Save();
};

// "Social Media": the accounts of the post features.
struct CSailblogsPageCore {
    wxString dbEmail, twitterToken, twitterSecret, linkedInToken, linkedInSecret;
    bool pro = true;
    wxString remoteEmail, secret;
    bool bypassBigMail = false;

    void Load();
    // Writes the SocialMedia and Sailblogs groups.
    void Save();
};
