// Remote mailboxes that the provider's server fetches for local users, and
// the fetch options. The store lives in "fetchmail.dat" in the data folder
// (owner-only: it holds the remote passwords); the transfer uploads the
// fetch configuration built from it.
#pragma once

#include <memory>
#include <vector>
#include <wx/string.h>

// One remote mailbox.
struct t_CRemoteMailInfo {
    bool Enabled = false; // fetched; a disabled mailbox stays listed
    wxString LocalUser;   // local mailbox that receives the fetched mail
    wxString ServerType;  // protocol name written after "protocol" ("IMAP", "POP3")
    wxString Username;    // login at the remote server
    wxString Password;    // password at the remote server
    wxString Server;      // host name of the remote server
    int TCPPort = 0;      // port of the remote server
    bool SSL = false;     // connect with SSL
};

// The list of remote mailboxes; owns its records, in insertion order.
using t_CRemoteMailInfoArray = std::vector<std::unique_ptr<t_CRemoteMailInfo>>;

class CRemoteMailAccounts {
public:
    CRemoteMailAccounts() = default;
    virtual ~CRemoteMailAccounts() = default;

    // Sets the options to their defaults (fetching on, synchronous, no debug
    // log, 10 messages), empties the list and reads "fetchmail.dat". True
    // when the file exists, can be read and starts with the magic number.
    bool Load(bool& enableFetching, bool& fetchAsynchronously, bool& enableDebugLogging, int& maxMessages);
    bool Load();
    // Replaces "fetchmail.dat" (atomically, owner-only) with the given
    // options and the object's list. The object's options do not change.
    bool Save(bool enableFetching, bool fetchAsynchronously, bool enableDebugLogging, int maxMessages);

    // Appends a copy; false (nothing added) when a field holds characters
    // the fetch configuration cannot carry (see IsUsableRecord).
    bool Add(const t_CRemoteMailInfo& info);
    void Remove(size_t index);
    void Clear();
    size_t GetCount() const { return m_list.size(); }
    // The stored record, which the caller may change in place.
    t_CRemoteMailInfo& GetItem(size_t index) { return *m_list.at(index); }

    // Loads; true when that succeeded, fetching is on and at least one
    // mailbox is listed.
    bool IsFetchingEnabled();
    // When fetching is enabled, one line per enabled mailbox of the freshly
    // loaded list; otherwise the empty text. A mailbox whose fields the
    // format cannot carry safely is left out (and logged).
    wxString BuildFetchConfig();

    // No CR, LF or NUL in any field, and no blank or double quote in the
    // server, protocol and local-user fields, which stand unquoted.
    static bool IsUsableRecord(const t_CRemoteMailInfo& info);
    // One line of the fetch configuration for a usable record.
    static wxString FetchLine(const t_CRemoteMailInfo& info, const wxString& domain);

    // Full path of "fetchmail.dat".
    static wxString StoreFile();

    int MaxMessages = 10;
    bool EnableDebugLogging = false;
    bool FetchAsynchronously = false;
    bool EnableFetching = true;

private:
    t_CRemoteMailInfoArray m_list;
};
