// The mail-service configuration as one immutable snapshot: "Pelmo.Ini"
// with the users, passwords, alias and mailing-list files it names. The
// SMTP and POP3 sessions and the mail-file lookups share it and never read
// the files themselves. The snapshot of a path is read again only when one
// of its files changed (path, inode, size, time) or the program wrote an
// INI file; the files are parsed outside every lock, and a short lock of
// its own guards only the swap. A session keeps the snapshot it started
// with.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>
#include <wx/string.h>

// Reads a store file whole: nothing when it is not there or cannot be
// read; in the second case `why` says which and why ("path: why").
std::optional<std::string> ReadStoreFile(const std::string& path, wxString& why);

class CMailConfig {
public:
    // Reads the configuration from "Pelmo.Ini" at `iniPath` and the files it
    // names. Missing files and entries read as empty; a lookup file whose
    // name is not set is no file at all.
    static std::shared_ptr<const CMailConfig> Load(const wxString& iniPath);
    // The current snapshot of `iniPath`: the one already read while its
    // files are unchanged, else a fresh one.
    static std::shared_ptr<const CMailConfig> Current(const wxString& iniPath);

    wxString iniPath;
    wxString mailPath;   // "All"/"MailPath" (the data folder when unset), with a trailing separator
    wxString domain;     // "All"/"Domain0"
    wxString outboxPath; // the mail path followed by "All"/"InboxName" ("OutBox" when unset)
    wxString smtpLogPath;
    wxString popLogPath;
    // The data folder joined with "All"/"TmpDir" ("tmp"), with a trailing
    // separator; empty when neither the data folder nor the mail path is known.
    wxString tmpDir;
    // "Pelmo.Ini" and why, when it exists and could not be read
    // ("/data/Pelmo.Ini: Permission denied"); its values then read as
    // missing. Empty when it was read or is not there.
    wxString unreadable;
    int relay = 0;         // "SMTP"/"Relay"
    wxString relayNetAddr; // "SMTP"/"RelayNetAddr"

    // The users of the users file in index order (missing entries left out).
    const std::vector<wxString>& Users() const { return m_users; }
    // True when `name` is one of the users; letter case significant or not.
    bool IsUser(const wxString& name, bool ignoreCase) const;
    // The password of a user from the passwords file; nothing without one.
    std::optional<wxString> Password(const wxString& user) const;
    // The alias target of a local name; empty when it has none.
    wxString Alias(const wxString& name) const;
    // True when the name is a mailing list.
    bool IsMailingList(const wxString& name) const;
    // True when the key, as given, is a sub-account with a password (the
    // store's keys are in lower case).
    bool IsSubAccount(const wxString& key) const;

    // The stores the lookups above read.
    enum class Store { kUsers, kPasswords, kAliases, kLists, kSubAccounts };
    // Why a lookup in these stores may miss a name that is there: the first
    // of them ("Pelmo.Ini", which names them, before all) that exists and
    // could not be read, as "path: why"; empty when each was read or is not
    // there, so that a name not found is not there.
    wxString CannotRead(std::initializer_list<Store> stores) const;

    // True while none of the files read changed and the program wrote no
    // INI file since.
    bool IsFresh() const;
    // True when a file this reading found missing is there now in the
    // data folder as it is looked at (through the very folder), or the
    // folder is away now: the reading met its disk's empty mount point, or
    // the folder while it went or came, and a name it misses may be there.
    bool MissedFilesThere() const;

private:
    struct Stamp {
        std::string path;
        bool exists = false;
        uint64_t dev = 0, ino = 0;
        int64_t size = 0, mtimeNs = 0, ctimeNs = 0;
        bool operator==(const Stamp&) const = default;
    };
    static Stamp StampOf(const std::string& path);

    std::vector<Stamp> m_stamps;
    uint64_t m_writeCount = 0;

    using Section = std::map<std::string, wxString>; // keys in lower case

    std::vector<wxString> m_users;
    Section m_passwords, m_aliases, m_lists;
    std::set<wxString> m_subAccounts;
    std::map<Store, wxString> m_cannotRead;

    friend struct MailConfigReader;
};
