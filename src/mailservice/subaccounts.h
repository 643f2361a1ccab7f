// The sub-account store: extra mailboxes (crew members) that belong to a
// local mailbox user, the primary user. A sub-account's key is the primary
// name, "+" and the sub name, in lower case; the store maps keys to
// passwords and keeps them in "xsubacc.dat" in the data folder. Its mail
// lies in the folder of the sub name inside the folder of the primary user.
//
// Each user of the store builds its own object, loads it, uses it and drops
// it; objects share nothing but the file, which is replaced atomically when
// saved, so any thread may read it at any time.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>
#include <wx/filename.h>
#include <wx/string.h>

// What an import of a comma-separated file did.
struct CsvImportReport {
    int added = 0;         // sub-accounts added
    int skipped = 0;       // non-blank lines without two fields or with a name that cannot be a folder name
    int stoppedAtLine = 0; // 1-based line naming an existing sub-account, 0 when the import ran to the end
};

class CSubAccounts {
public:
    CSubAccounts();
    virtual ~CSubAccounts();

    // Empties the map and reads "xsubacc.dat". True when the file existed
    // and was read without error; a damaged file keeps the pairs read
    // before the damage and gives false. A file that is there and cannot
    // be read gives false and, in `unreadable` when given, "path: why".
    // `found`, when given, tells whether the file was there as it was read.
    bool Load(wxString* unreadable = nullptr, bool* found = nullptr);
    // Writes the whole map to "xsubacc.dat" (atomically, owner-only) and
    // then deletes the mailbox folders queued for removal. False when the
    // file could not be written; then nothing is deleted.
    bool Save();

    // Stores the password under MakeKey(primary, sub), unless that key
    // already has a non-empty password or a name cannot be a folder name
    // (IsValidName); then false and nothing changes.
    bool Add(const wxString& primary, const wxString& sub, const wxString& password);
    // True when the key (as given) has a non-empty password. Looks only.
    bool Exists(const wxString& key) const;
    // True and the password when the key (as given) has a non-empty
    // password; otherwise false and `password` untouched.
    bool GetPassword(const wxString& key, wxString& password) const;
    // Every key that has a non-empty password.
    std::set<wxString> KeysWithPassword() const;
    // Sub name -> password for every sub-account of the primary user.
    void GetSubAccounts(const wxString& primary, std::map<wxString, wxString>& out) const;
    // RemoveOrphans, then the number of entries.
    size_t GetCount();
    // Erases every entry without "+", with an empty primary part, or whose
    // primary part is not a user of the mail-server configuration. Memory
    // only; no folder is queued.
    void RemoveOrphans();
    // Erases the sub-account; with `removeMail` its mailbox folder is queued
    // for deletion at the next Save. Returns the number erased (0 or 1).
    int Remove(const wxString& primary, const wxString& sub, bool removeMail);
    // Erases every sub-account of the primary user, queuing each one's
    // mailbox folder with `removeMail`.
    void RemoveAll(const wxString& primary, bool removeMail);
    // The part of `localName` before its first "+" (all of it when it has
    // none) goes to `primary`; true when it is not empty and is a user of
    // the mail-server configuration, letter case ignored.
    static bool GetPrimaryUser(const wxString& localName, wxString& primary);

    // The mailbox folder of a user ("user") or sub-account ("user+sub")
    // under `base`: the name is taken in lower case, each missing level is
    // created owner-only, and a level that is not a real folder (a symbolic
    // link, a file) is refused. Empty (or an empty file name) when the name
    // cannot be a folder name or a level cannot be made. The text forms end
    // with a separator.
    static wxFileName GetMailDir(const wxFileName& base, const wxString& name);
    static wxString GetMailDir(const wxString& base, const wxString& name);
    // The same under the data folder.
    static wxString GetMailDir(const wxString& name);

    // Writes the text of a file (lines ending at LF, CR LF or CR, each
    // followed by "\n") as a new mail into the sub-account's mailbox.
    // Nothing happens when the path is empty or the file cannot be read.
    bool SendWelcome(const wxString& primary, const wxString& domain, const wxString& sub, const wxString& subject,
                     const wxString& path);
    // One new mail into the mailbox of every sub-account of the primary
    // user.
    void Broadcast(const wxString& primary, const wxString& domain, const wxString& subject, const wxString& body);
    // Adds the sub-accounts listed in a comma-separated file, one per line
    // (name, password; fields optionally quoted; spaces and quotes dropped).
    // Lines without two fields, or whose name cannot be a folder name, are
    // skipped. False when the file cannot be opened or a listed sub-account
    // already exists (the lines before it stay added).
    // With `report`, also counts what was added and skipped, and where the
    // import stopped.
    bool ImportCsv(const wxString& primary, const wxString& path, CsvImportReport* report = nullptr);
    // Writes one mail into the recipient's mailbox folder. The recipient is
    // a sub name or a key; a name without "+" is prefixed with the primary
    // name and "+". False when the folder or the file could not be made.
    static bool DeliverMessage(const wxString& primary, const wxString& domain, const wxString& recipient,
                               const wxString& subject, const wxString& body);
    // A new mail file name in the folder, seed 0 and the store's own counter.
    static wxString NewMailFileName(const wxString& folder);
    // Deletes the queued mailbox folders with their contents, never
    // following a symbolic link and never outside the data folder.
    void DeletePendingFolders();
    // primary + "+" + sub in lower case.
    static wxString MakeKey(const wxString& primary, const wxString& sub);
    // "xsubacc.dat" in the data folder.
    static wxString DataFilePath();

    // A name that can be one folder level of a mailbox: not empty, not
    // beginning with ".", without "/", "\\", NUL or other control characters.
    static bool IsValidName(const wxString& name);

private:
    static bool DeliverBytes(const wxString& primary, const wxString& domain, const wxString& recipient,
                             const std::string& subject, const std::string& body);

    std::map<wxString, wxString> m_map; // key -> password
    std::vector<wxString> m_removeList; // mailbox folders to delete at Save
};
