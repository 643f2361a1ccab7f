/*
 * Keeps the file-transfer accounts in a map keyed by text, read from and written to one archive
 * file in the data folder, with a magic number, a format version and a count ahead of the records.
 * Folder texts lose their trailing slashes both on reading and on writing, so that comparisons see
 * one spelling. GetOutboundAccounts and FindInboundFolder reload the file before they look, while
 * IsImmediateFolder and Get use the map as it stands. Attachment decoding is handed on to
 * CAttachmentDecoder.
 */
#include "mailrobot/filetransferaccounts.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "base/archive.h"
#include "base/fileutil.h"
#include "base/textutil.h"
#include "mailrobot/attachmentdecoder.h"
#include "platform/appcontext.h"
#include "settings/registry.h"

namespace {

// Load returns false when ReadStoreHead rejects the head against this value, and the map stays
// empty.
constexpr wxUint32 kMagic = 0x43211234;
// Files of version 2 and later carry an Enabled flag after each key, and older files are read as
// all enabled; Save always writes this version.
constexpr wxUint32 kFormatVersion = 2;

// Reads one account in file order; false at the first item that fails.
bool ReadAccount(wxArchive& a, wxUint32 version, wxString& key, t_CFileTransferInfo& info)
{
    info = t_CFileTransferInfo();
    if (!a.ReadString(key))
        return false;
    info.Enabled = true; // files before version 2 have no flag: every account is on
    if (version >= 2 && !a.ReadBool(info.Enabled))
        return false;
    int direction = 0;
    // The fields must be read in the same order that Save writes them.
    if (!a.ReadString(info.Account) || !a.ReadString(info.Folder) || !a.ReadString(info.Mask) ||
        !a.ReadString(info.RemoteEmail) || !a.ReadString(info.Subject) || !a.ReadInt(direction) ||
        !a.ReadBool(info.XFerImmediately) || !a.ReadBool(info.Archive) || !a.ReadString(info.ArchivePath))
        return false;
    info.Direction = direction;
    // Trimming here matches what Save writes, so a folder stored as "/data/in/" is compared as
    // "/data/in".
    info.Folder = CFileTransferAccounts::FolderText(info.Folder);
    info.ArchivePath = CFileTransferAccounts::FolderText(info.ArchivePath);
    return true;
}

} // namespace

wxString CFileTransferAccounts::StoreFile() { return GetAppContext().DataDir() + "/xfile.dat"; }

wxString CFileTransferAccounts::FolderText(const wxString& folder)
{
    wxString text = folder;
    // At least one character is kept, so "/" stays "/" and "/srv//" becomes "/srv"; an empty text
    // stays empty.
    while (text.length() > 1 && text.Last() == '/')
        text.RemoveLast();
    return text;
}

bool CFileTransferAccounts::Load()
{
    // The map is cleared first, so a missing or bad file leaves no accounts, and a file cut short
    // keeps the accounts read before the break.
    m_map.clear();
    bool magicOk = false;
    const bool read = LoadArchiveFile(StoreFile(), [&](wxArchive& a) {
        wxUint32 version = 0, count = 0;
        if (!ReadStoreHead(a, kMagic, version, count))
            return;
        magicOk = true;
        // The count is trusted no further than the accounts really there.
        for (wxUint32 i = 0; i < count; ++i) {
            wxString key;
            t_CFileTransferInfo info;
            if (!ReadAccount(a, version, key, info))
                break;
            m_map[key] = info;
        }
    });
    // A break partway through the accounts does not by itself make the result false.
    return read && magicOk;
}

bool CFileTransferAccounts::Save()
{
    return SaveArchiveFile(StoreFile(), 0644, [&](wxArchive& a) {
        a.WriteUint32(kMagic);
        a.WriteUint32(kFormatVersion);
        a.WriteUint32(static_cast<wxUint32>(m_map.size()));
        for (const auto& [key, info] : m_map) {
            a.WriteString(key);
            a.WriteBool(info.Enabled);
            a.WriteString(info.Account);
            a.WriteString(FolderText(info.Folder));
            a.WriteString(info.Mask);
            a.WriteString(info.RemoteEmail);
            a.WriteString(info.Subject);
            a.WriteInt(info.Direction);
            a.WriteBool(info.XFerImmediately);
            a.WriteBool(info.Archive);
            a.WriteString(FolderText(info.ArchivePath));
        }
    });
}

void CFileTransferAccounts::CopyTo(CMapStringToFileInfo& out) const { out = m_map; }

bool CFileTransferAccounts::Add(const t_CFileTransferInfo& info)
{
    // An existing entry with a non-empty Account blocks the add; an entry under that key whose
    // Account is empty is replaced.
    auto it = m_map.find(info.Account);
    if (it != m_map.end() && !it->second.Account.empty())
        return false;
    m_map[info.Account] = info;
    return true;
}

void CFileTransferAccounts::Remove(const wxString& account) { m_map.erase(account); }

t_CFileTransferInfo CFileTransferAccounts::Get(const wxString& account) const
{
    auto it = m_map.find(account);
    return it == m_map.end() ? t_CFileTransferInfo() : it->second;
}

void CFileTransferAccounts::Clear() { m_map.clear(); }

CMapLongToFileInfo CFileTransferAccounts::GetOutboundAccounts(std::vector<wxString>& folders,
                                                              std::vector<wxString>& masks)
{
    // Reloading drops any change to the map that was not saved.
    Load();
    folders.clear();
    masks.clear();
    CMapLongToFileInfo list;
    long index = 0;
    // Only enabled ToServer accounts are kept, in map order, so folders[i], masks[i] and list[i]
    // describe the same account, numbered from 0.
    for (const auto& [key, info] : m_map) {
        if (info.Direction != ToServer || !info.Enabled)
            continue;
        folders.push_back(FolderText(info.Folder));
        masks.push_back(info.Mask);
        list[index++] = info;
    }
    return list;
}

CMapLongToFileInfo CFileTransferAccounts::GetOutboundAccounts()
{
    std::vector<wxString> folders, masks;
    return GetOutboundAccounts(folders, masks);
}

wxString CFileTransferAccounts::FindInboundFolder(const wxString& recipient)
{
    wxString name = recipient;
    // Only the part after the first '+' is used, so "gw+photos" looks up "photos"; without a '+'
    // the whole recipient is compared, case-insensitively.
    const int plus = name.Find('+');
    if (plus != wxNOT_FOUND)
        name = name.Mid(plus + 1);
    Load();
    const wxString wanted = textutil::Lower(name);
    // A send account's folder is what goes out: mail to its address is
    // ordinary mail.
    for (const auto& [key, info] : m_map) {
        // The first match in map order wins, and its folder is returned as stored.
        if (info.Enabled && info.Direction != ToServer && textutil::Lower(info.Account) == wanted)
            return info.Folder;
    }
    return wxString();
}

bool CFileTransferAccounts::IsImmediateFolder(const wxString& folder) const
{
    for (const auto& [key, info] : m_map) {
        // There is no reload here, and `folder` must already be trimmed to match; the first
        // enabled account with that folder decides.
        if (info.Enabled && FolderText(info.Folder) == folder)
            return info.XFerImmediately;
    }
    return false;
}

wxString CFileTransferAccounts::AccountAddress(const wxString& account) const
{
    CRegistry& reg = GetRegistry();
    // The address takes the form username+account@domain, from the registry's gateway user and
    // domain.
    return wxString::Format("%s+%s@%s", reg.CopyOf(reg.m_GatewayInfo.username), account, reg.CopyOf(reg.domain));
}

bool CFileTransferAccounts::DecodeAttachments(const wxString& mailFile, const wxString& outputFolder, wxString& message,
                                              std::vector<wxString>& names)
{
    return CAttachmentDecoder::Decode(mailFile, outputFolder, message, names);
}
