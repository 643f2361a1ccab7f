// The sub-account manager without its window: a private copy of the
// sub-account store for one primary user at a time, changed in memory by
// Add, Edit, Delete, Delete ALL and Import and written back only by Save.
// Mailbox folders of deleted sub-accounts are only queued; a renamed
// sub-account's folder is moved at Save. Welcome and broadcast mails are
// written into the mailboxes at once.
#pragma once

#include <vector>
#include <wx/string.h>

#include "mailservice/subaccounts.h"

class CSubAccountsCore {
public:
    struct Row {
        wxString name, password;
    };
    enum class Result { Ok, Exists, Refused };

    // Loads the store and drops the entries whose primary user is no longer
    // a local user (unless the users file lists nobody: a missing users
    // file must not erase every sub-account). The primary user becomes the
    // gateway account; domain and welcome file come from the settings.
    void Open();

    const wxString& PrimaryUser() const { return m_primaryUser; }
    void SetPrimaryUser(const wxString& primary) { m_primaryUser = primary; }
    const wxString& Domain() const { return m_domain; }
    // "+user@" and the mail domain.
    wxString AddressHint() const;

    // The primary user's sub-accounts in store order.
    std::vector<Row> Rows() const;
    bool GetPassword(const wxString& sub, wxString& password) const;

    // Adds a sub-account and writes its welcome mail (subject "Welcome")
    // from the welcome file.
    Result Add(const wxString& name, const wxString& password);
    // Replaces a sub-account. A new name that is taken is refused before
    // anything changes; the old mailbox is never queued for removal, and a
    // renamed sub-account's folder follows it at Save.
    Result Edit(const wxString& oldName, const wxString& newName, const wxString& password);
    // Erases one sub-account; with `removeMail` its mailbox folder is queued.
    bool Delete(const wxString& name, bool removeMail);
    void DeleteAll(bool removeMail);
    // Imports a comma-separated file; the text tells the user what happened
    // when it did not simply add every line.
    bool Import(const wxString& path, wxString& message);
    // One mail into every sub-account's mailbox.
    void Broadcast(const wxString& subject, const wxString& body);

    // True once something was deleted (the remove-mail option is then fixed).
    bool HasDeleted() const { return m_deleted; }
    // True when Save would remove mailbox folders.
    bool HasQueuedFolders() const { return !m_queued.empty(); }

    // Writes the store; false (nothing else done) when it cannot be written.
    // Then moves renamed sub-accounts' folders and, with `removeFolders`,
    // deletes the queued folders of sub-accounts that do not exist again.
    // The welcome-file setting is saved too.
    bool Save(bool removeFolders);

    // Creates an empty welcome file, owner-only, when none exists there.
    static bool CreateWelcomeFile(const wxString& path);
    // The editor's checks: cuts the name at its first "@", applies the
    // length and name rules and lower-cases it. Empty when accepted, else
    // the message to show.
    static wxString CheckEntry(wxString& name, const wxString& password);

    wxString m_welcomeFile;

private:
    struct Queued {
        wxString primary, name;
    };
    struct Rename {
        wxString primary, from, to;
    };
    void MoveRenamedFolders();
    void RemoveQueuedFolders();

    CSubAccounts m_store;
    wxString m_primaryUser, m_domain;
    bool m_deleted = false;
    std::vector<Queued> m_queued;
    std::vector<Rename> m_renames;
};
