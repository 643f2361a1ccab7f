// The local users dialog without its window: the primary users of the local
// mail service (users file and passwords file of the mail-server
// configuration), with the gateway account shown apart. Every change is
// written at once.
#pragma once

#include <vector>
#include <wx/string.h>

class CAccountsCore {
public:
    // Reads the users file and the gateway account.
    void Load();

    const wxString& MainIdentity() const { return m_mainIdentity; }
    // The users other than the gateway account, sorted.
    std::vector<wxString> ListedUsers() const;

    // Adds a user with its password. Empty when done, else the message.
    wxString Add(const wxString& name, const wxString& password);

    enum class Stored { Password, NoEntry, Empty };
    // What the passwords file holds for the user.
    Stored LookupPassword(const wxString& name, wxString& password) const;
    // Sets a listed user's password. Empty when done, else the message.
    wxString SetPassword(const wxString& name, const wxString& password);
    // Removes the user's name, password entry and sub-accounts; the mailbox
    // folder stays. False when the user is not listed.
    bool Delete(const wxString& name);

    // The editor's checks. `nameFixed` is set when an existing user's
    // password is changed: the name is then returned as listed.
    struct Entry {
        wxString userName, oldPassword, password, confirmPassword;
        wxString storedPassword; // the current password in change mode
        bool changeMode = false; // the old password must be given
        bool nameFixed = false;  // an existing user: the name is not edited
    };
    // Empty when accepted (the name is then cut at "@" and, unless fixed,
    // lower-cased), else the message to show.
    static wxString CheckEntry(Entry& entry);

private:
    void SaveUserList();
    bool IsListed(const wxString& name) const;

    std::vector<wxString> m_users; // users file order, gateway account included
    wxString m_mainIdentity;
    bool m_hasPostmaster = false;
};
