#include "mailrobot/filetransferaccounts.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unistd.h>
#ifndef PROTOTYPES
#define PROTOTYPES 1 // full prototypes from the library header
#endif
#include <uudeview.h>
#include <wx/filefn.h>

#include "base/archive.h"
#include "base/fileutil.h"
#include "platform/appcontext.h"
#include "settings/registry.h"

namespace {

constexpr wxUint32 kMagic = 0x43211234;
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
    if (!a.ReadString(info.Account) || !a.ReadString(info.Folder) || !a.ReadString(info.Mask) ||
        !a.ReadString(info.RemoteEmail) || !a.ReadString(info.Subject) || !a.ReadInt(direction) ||
        !a.ReadBool(info.XFerImmediately) || !a.ReadBool(info.Archive) || !a.ReadString(info.ArchivePath))
        return false;
    info.Direction = direction;
    info.Folder = CFileTransferAccounts::FolderText(info.Folder);
    info.ArchivePath = CFileTransferAccounts::FolderText(info.ArchivePath);
    return true;
}

bool MatchesMask(const wxString& mask, const wxString& name) { return mask.empty() || wxMatchWild(mask, name, false); }

bool FolderHasMatchingFile(const wxString& folder, const wxString& mask)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    for (fs::directory_iterator it(fileutil::ToUtf8(folder), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fec;
        if (!it->is_regular_file(fec))
            continue;
        if (MatchesMask(mask, fileutil::FromUtf8(it->path().filename().string())))
            return true;
    }
    return false;
}

// The library keeps its file list and options process-wide.
std::mutex& DecodeMutex()
{
    static std::mutex m;
    return m;
}

wxString DecodeErrorText(int code)
{
    if (code == UURET_IOERR) {
        int err = 0;
        UUGetOption(UUOPT_ERRNO, &err, nullptr, 0);
        return wxString::FromUTF8(std::strerror(err));
    }
    return wxString::FromUTF8(UUstrerror(code));
}

// The library's own choice of a name on disk (used only when it decodes to
// its default destination): the safe base name, never a path.
char* SafeNameFilter(void*, char* name)
{
    static thread_local std::string buffer;
    buffer = fileutil::SafeBaseName(name ? name : "");
    if (buffer.empty())
        buffer = "attachment";
    return buffer.data();
}

// "name.ext" -> "name (n).ext"; a name without an extension gets the
// number at its end.
// The longest file name the file system takes.
constexpr size_t kMaxNameBytes = 255;

// Cuts a UTF-8 text to at most `bytes` bytes, never inside a character.
std::string CutUtf8(const std::string& text, size_t bytes)
{
    if (text.size() <= bytes)
        return text;
    size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

// "name (n).ext", with the name part shortened so that the whole still fits
// the file system (a clash of two long names must not lose the second file).
std::string NumberedName(const std::string& name, int n)
{
    const std::string suffix = " (" + std::to_string(n) + ")";
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.size() - dot + suffix.size() >= kMaxNameBytes / 2)
        dot = name.size(); // no usable extension: number the end of the name
    const std::string stem = name.substr(0, dot), ext = name.substr(dot);
    return CutUtf8(stem, kMaxNameBytes - suffix.size() - ext.size()) + suffix + ext;
}

// Reserves a new file for an attachment inside `folder`: the safe form of
// the name, or the first free numbered form of it. Returns the name taken
// ("" when no file could be created).
std::string ReserveTarget(const std::string& folder, const std::string& wanted)
{
    std::string base = CutUtf8(fileutil::SafeBaseName(wanted), kMaxNameBytes);
    if (base.empty())
        base = "attachment";
    for (int n = 0; n < 10000; ++n) {
        const std::string name = n == 0 ? base : NumberedName(base, n);
        const std::string path = fileutil::JoinPath(folder, name);
        if (!fileutil::IsInside(folder, path))
            return {};
        const int fd = fileutil::CreateExclusive(path, 0644);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        if (errno != EEXIST)
            return {};
    }
    return {};
}

} // namespace

wxString CFileTransferAccounts::StoreFile() { return GetAppContext().DataDir() + "/xfile.dat"; }

wxString CFileTransferAccounts::FolderText(const wxString& folder)
{
    wxString text = folder;
    while (text.length() > 1 && text.Last() == '/')
        text.RemoveLast();
    return text;
}

bool CFileTransferAccounts::Load()
{
    m_map.clear();
    bool magicOk = false;
    const bool read = LoadArchiveFile(StoreFile(), [&](wxArchive& a) {
        wxUint32 version = 0, count = 0;
        if (!ReadStoreHead(a, kMagic, version, count))
            return;
        magicOk = true;
        for (wxUint32 i = 0; i < count && !a.Eof(); ++i) {
            wxString key;
            t_CFileTransferInfo info;
            if (!ReadAccount(a, version, key, info))
                break;
            m_map[key] = info;
        }
    });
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
    Load();
    folders.clear();
    masks.clear();
    CMapLongToFileInfo list;
    long index = 0;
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
    const int plus = name.Find('+');
    if (plus != wxNOT_FOUND)
        name = name.Mid(plus + 1);
    Load();
    const wxString wanted = name.Lower();
    for (const auto& [key, info] : m_map) {
        if (info.Enabled && info.Account.Lower() == wanted)
            return info.Folder;
    }
    return wxString();
}

bool CFileTransferAccounts::IsImmediateFolder(const wxString& folder) const
{
    for (const auto& [key, info] : m_map) {
        if (info.Enabled && FolderText(info.Folder) == folder)
            return info.XFerImmediately;
    }
    return false;
}

wxString CFileTransferAccounts::AccountAddress(const wxString& account) const
{
    CRegistry& reg = GetRegistry();
    return wxString::Format("%s+%s@%s", reg.CopyOf(reg.m_GatewayInfo.username), account, reg.CopyOf(reg.domain));
}

bool CFileTransferAccounts::HasFilesToSend()
{
    if (!Load())
        return false;
    for (const auto& [key, info] : m_map) {
        if (info.Direction == ToServer && info.Enabled && FolderHasMatchingFile(info.Folder, info.Mask))
            return true;
    }
    return false;
}

bool CFileTransferAccounts::DecodeAttachments(const wxString& mailFile, const wxString& outputFolder, wxString& message,
                                              std::vector<wxString>& names)
{
    std::lock_guard<std::mutex> lock(DecodeMutex());
    std::string folder = fileutil::ToUtf8(outputFolder);
    std::string mail = fileutil::ToUtf8(mailFile);

    UUInitialize();
    // The target of every attachment is a file reserved below, so replacing
    // "an existing file" only ever replaces that empty reservation.
    UUSetOption(UUOPT_OVERWRITE, 1, nullptr);
    UUSetOption(UUOPT_SAVEPATH, 0, folder.data());
    UUSetFNameFilter(nullptr, SafeNameFilter);

    int rc = UULoadFile(mail.data(), nullptr, 0);
    if (rc != UURET_OK) {
        message = wxString::Format("Could not load %s: %s", mailFile, DecodeErrorText(rc));
        UUCleanUp();
        return false;
    }
    message = "Successfully decoded: ";
    for (int i = 0;; ++i) {
        uulist* item = UUGetFileListItem(i);
        if (!item)
            break;
        if (!(item->state & UUFILE_OK))
            continue;
        const std::string given = item->filename ? item->filename : "";
        const std::string name = ReserveTarget(folder, given);
        if (name.empty()) {
            message =
                wxString::Format("Error decoding %s: %s", given.empty() ? wxString("oops") : fileutil::FromUtf8(given),
                                 wxString::FromUTF8(std::strerror(errno)));
            UUCleanUp();
            return false;
        }
        std::string target = fileutil::JoinPath(folder, name);
        rc = UUDecodeFile(item, target.data());
        if (rc != UURET_OK) {
            ::unlink(target.c_str());
            message =
                wxString::Format("Error decoding %s: %s", given.empty() ? wxString("oops") : fileutil::FromUtf8(given),
                                 DecodeErrorText(rc));
            UUCleanUp();
            return false;
        }
        const wxString written = fileutil::FromUtf8(name);
        message += wxString::Format(" %s,", written);
        names.push_back(written);
    }
    UUCleanUp();
    return true;
}
