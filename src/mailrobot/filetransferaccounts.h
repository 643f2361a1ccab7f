// File-transfer accounts: folders whose files go to the server inside mail
// ("To Server") and folders that receive the attachments of mail addressed
// to "<user>+<account>" ("To Client"). The store lives in "xfile.dat" in the
// data folder; every user builds its own object and loads it.
#pragma once

#include <map>
#include <vector>
#include <wx/string.h>

// One file-transfer account.
struct t_CFileTransferInfo {
    bool Enabled = false;         // takes part in transfers
    wxString Account;             // account name, also its key in the store
    wxString Folder;              // watched (send) or target (receive) folder text
    wxString Mask;                // "*"/"?" pattern of the files to send; empty = all
    wxString RemoteEmail;         // recipient of each file sent
    wxString Subject;             // subject of each file sent
    int Direction = 0;            // 1 = to the server, 0 = to the client
    bool XFerImmediately = false; // waiting files start a transfer of their own
    bool Archive = false;         // copy each file sent into ArchivePath
    wxString ArchivePath;         // archive folder text
};

// Account name -> record, and the numbered list of send accounts.
using CMapStringToFileInfo = std::map<wxString, t_CFileTransferInfo>;
using CMapLongToFileInfo = std::map<long, t_CFileTransferInfo>;

class CFileTransferAccounts {
public:
    // Direction values.
    static constexpr int ToClient = 0;
    static constexpr int ToServer = 1;

    CFileTransferAccounts() = default;
    virtual ~CFileTransferAccounts() = default;

    // Empties the store and reads "xfile.dat". True when the file exists,
    // can be read and starts with the store's magic number.
    bool Load();
    // Replaces "xfile.dat" (atomically) with the whole store.
    bool Save();

    void CopyTo(CMapStringToFileInfo& out) const;
    // Stores the record under its Account name; false (nothing changed) when
    // an account of that name is already stored.
    bool Add(const t_CFileTransferInfo& info);
    void Remove(const wxString& account);
    // A copy of the named account; a default record when there is none.
    t_CFileTransferInfo Get(const wxString& account) const;
    void Clear();

    // Loads, then numbers the enabled send accounts 0, 1, 2 ...; the two
    // lists receive each one's folder text and mask in the same order.
    CMapLongToFileInfo GetOutboundAccounts(std::vector<wxString>& folders, std::vector<wxString>& masks);
    CMapLongToFileInfo GetOutboundAccounts();
    // Loads, then the folder of the enabled receive account named by the
    // recipient ("user+account" or "account", compared without case); empty
    // when none (a send account is none).
    wxString FindInboundFolder(const wxString& recipient);
    // XFerImmediately of the first enabled account whose folder text is
    // exactly `folder` (answers from the last load).
    bool IsImmediateFolder(const wxString& folder) const;
    // "<username>+<account>@<domain>" of the account settings.
    wxString AccountAddress(const wxString& account) const;

    // Decodes the attachments of a mail file into `outputFolder`. Each name
    // is reduced to a safe base name and never replaces an existing file (a
    // clash becomes "name (1).ext", ...). `names` receives the names of the
    // files written, in mail order. The decoding runs in a separate program
    // (see attachmentdecoder.h). False when the mail cannot be read, an
    // attachment fails or the decoding program fails; `message` says what
    // happened either way.
    static bool DecodeAttachments(const wxString& mailFile, const wxString& outputFolder, wxString& message,
                                  std::vector<wxString>& names);

    // Full path of "xfile.dat".
    static wxString StoreFile();
    // A folder path in its stored form: no trailing separator.
    static wxString FolderText(const wxString& folder);

private:
    CMapStringToFileInfo m_map;
};
