// The mail-service configuration as one immutable snapshot: "Pelmo.Ini"
// with the users, passwords, alias and mailing-list files it names. The
// SMTP and POP3 sessions and the mail-file lookups share it and never read
// the files themselves.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <wx/string.h>

class CMailConfig {
public:
    // Reads the configuration from "Pelmo.Ini" at `iniPath` and the files it
    // names. Missing files and entries read as empty; a lookup file whose
    // name is not set is no file at all.
    static std::shared_ptr<const CMailConfig> Load(const wxString& iniPath);

    wxString iniPath;
    wxString mailPath;   // "All"/"MailPath" (the data folder when unset), with a trailing separator
    wxString domain;     // "All"/"Domain0"
    wxString outboxPath; // the mail path followed by "All"/"InboxName" ("OutBox" when unset)
    wxString smtpLogPath;
    wxString popLogPath;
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

private:
    using Section = std::map<std::string, wxString>; // keys in lower case

    std::vector<wxString> m_users;
    Section m_passwords, m_aliases, m_lists;

    friend struct MailConfigReader;
};
