// The Gateway page without its window: the Gateway group as the page shows
// it, the checks of OK with their messages, and the save, which carries a
// changed account into the local users and the mail programs.
#pragma once

#include <climits>
#include <vector>
#include <wx/string.h>

#include "base/numbertext.h"

class CGatewayPageCore {
public:
    // Reads the Gateway group (copies) and the host and port lists of
    // "Net.Ini".
    void Load();
    // The checks of OK, in order; cuts the user name at "@". Empty when
    // they pass, else the message.
    wxString Check();
    // Check, then writes the group. The account change runs when the user
    // name, password or full name differ from what was loaded or last
    // saved; true when it ran.
    bool Save(wxString& message);

    wxString realName, user, password, host, port;
    bool timeoutOverride = false;
    NumberText connectTimeout = 0, transferTimeout = 0; // seconds
    // The longest timeout the fields take: what the stored int holds. The
    // setting has no bound of its own (a slow link may want hours), and the
    // link counts its waits in 64-bit milliseconds and holds every deadline
    // to its own bound, so any such number of seconds is safe there.
    static constexpr int kMaxTimeoutSeconds = INT_MAX;
    // What the first-start setup greys (the sheet's reduced mode), which
    // the user cannot change there: kept and saved as it is, unchecked.
    bool portGreyed = false, connectTimeoutGreyed = false, transferTimeoutGreyed = false;
    bool protectSettings = false, protectSpool = false, protectAccounts = false;
    wxString enterPassword, verifyPassword;

    std::vector<wxString> hostNames; // [HOSTS] of "Net.Ini"
    std::vector<wxString> portNames; // [PORTS], or the four usual ports; the stored port is always listed

private:
    wxString m_oldUser, m_oldPassword, m_oldRealName;
};

// After every page of an OK has saved: a changed mail domain reaches the
// local users and the mail programs at once, unless the account change
// already ran.
void ApplyDomainChange(const wxString& domainBefore, bool accountApplied);
