#pragma once

#include <wx/string.h>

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
