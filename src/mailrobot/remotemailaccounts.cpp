/*
 * Keeps the remote mailboxes and the fetch options in a binary archive file, and turns the
 * enabled, usable mailboxes into lines of the fetch configuration. Load resets the options and the
 * list to defaults and then reads the file through LoadArchiveFile. Save writes the magic number,
 * the format version, the count, the options and each mailbox, in the same field order ReadMailbox
 * reads them. IsFetchingEnabled and BuildFetchConfig reload from the file first, so they work on
 * the stored list. IsUsableRecord guards both Add and BuildFetchConfig, since a stored file can
 * hold records that never went through Add.
 */
#include "mailrobot/remotemailaccounts.h"

#include <wx/log.h>

#include "base/archive.h"
#include "platform/appcontext.h"
#include "settings/registry.h"

namespace {

// Save writes this first. Load returns false unless ReadStoreHead accepts the head against it.
constexpr wxUint32 kMagic = 0x43211234;
constexpr wxUint32 kFormatVersion = 1;

// A CR or LF would end a configuration line early, and a NUL would cut the text, so these
// characters are refused in every field.
bool HasLineBreakOrNul(const wxString& s)
{
    for (wxUniChar c : s) {
        if (c == '\r' || c == '\n' || c == 0)
            return true;
    }
    return false;
}

// These fields are written unquoted, so a blank would split the token and a quote would open one.
bool HasBlankOrQuote(const wxString& s)
{
    for (wxUniChar c : s) {
        if (c == ' ' || c == '\t' || c == '"')
            return true;
    }
    return false;
}

// Inside the double quotes of the fetch configuration a backslash and a
// double quote are written with a backslash in front.
wxString Quoted(const wxString& s)
{
    // Example: a"b\c becomes a\"b\\c.
    wxString out;
    for (wxUniChar c : s) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out;
}

bool ReadMailbox(wxArchive& a, t_CRemoteMailInfo& info)
{
    // The field order must match Save exactly. A failed read of any field rejects the whole
    // mailbox.
    int port = 0;
    if (!a.ReadBool(info.Enabled) || !a.ReadBool(info.SSL) || !a.ReadString(info.LocalUser) ||
        !a.ReadString(info.ServerType) || !a.ReadInt(port) || !a.ReadString(info.Password) ||
        !a.ReadString(info.Username) || !a.ReadString(info.Server))
        return false;
    info.TCPPort = port;
    return true;
}

} // namespace

wxString CRemoteMailAccounts::StoreFile() { return GetAppContext().DataDir() + "/fetchmail.dat"; }

bool CRemoteMailAccounts::Load(bool& enableFetching, bool& fetchAsynchronously, bool& enableDebugLogging,
                               int& maxMessages)
{
    // Defaults go to both the out-parameters and the members before reading, so a missing or
    // unreadable file leaves the defaults in the members.
    enableFetching = true;
    fetchAsynchronously = false;
    enableDebugLogging = false;
    maxMessages = 10;
    EnableFetching = enableFetching;
    FetchAsynchronously = fetchAsynchronously;
    EnableDebugLogging = enableDebugLogging;
    MaxMessages = maxMessages;
    m_list.clear();

    bool magicOk = false;
    const bool read = LoadArchiveFile(StoreFile(), [&](wxArchive& a) {
        wxUint32 version = 0, count = 0;
        if (!ReadStoreHead(a, kMagic, version, count))
            return;
        magicOk = true;
        a.ReadBool(enableFetching);
        a.ReadBool(fetchAsynchronously);
        a.ReadBool(enableDebugLogging);
        a.ReadInt(maxMessages);
        // The count is trusted no further than the mailboxes really there.
        for (wxUint32 i = 0; i < count; ++i) {
            auto info = std::make_unique<t_CRemoteMailInfo>();
            // A mailbox that cannot be read whole ends the loop. The mailboxes read before it are
            // kept.
            if (!ReadMailbox(a, *info))
                break;
            m_list.push_back(std::move(info));
        }
    });
    // The members take the read options only when the file was read and its head matched.
    if (!read || !magicOk)
        return false;
    EnableFetching = enableFetching;
    FetchAsynchronously = fetchAsynchronously;
    EnableDebugLogging = enableDebugLogging;
    MaxMessages = maxMessages;
    return true;
}

bool CRemoteMailAccounts::Load()
{
    // The read options are discarded here, but the members still receive them.
    bool e, f, d;
    int m;
    return Load(e, f, d, m);
}

bool CRemoteMailAccounts::Save(bool enableFetching, bool fetchAsynchronously, bool enableDebugLogging, int maxMessages)
{
    // The options come from the arguments, not the members, and the count comes from m_list before
    // its mailboxes are written.
    return SaveArchiveFile(StoreFile(), 0600, [&](wxArchive& a) {
        a.WriteUint32(kMagic);
        a.WriteUint32(kFormatVersion);
        a.WriteUint32(static_cast<wxUint32>(m_list.size()));
        a.WriteBool(enableFetching);
        a.WriteBool(fetchAsynchronously);
        a.WriteBool(enableDebugLogging);
        a.WriteInt(maxMessages);
        for (const auto& info : m_list) {
            a.WriteBool(info->Enabled);
            a.WriteBool(info->SSL);
            a.WriteString(info->LocalUser);
            a.WriteString(info->ServerType);
            a.WriteInt(info->TCPPort);
            a.WriteString(info->Password);
            a.WriteString(info->Username);
            a.WriteString(info->Server);
        }
    });
}

bool CRemoteMailAccounts::Add(const t_CRemoteMailInfo& info)
{
    if (!IsUsableRecord(info))
        return false;
    m_list.push_back(std::make_unique<t_CRemoteMailInfo>(info));
    return true;
}

void CRemoteMailAccounts::Remove(size_t index)
{
    // An index past the end is ignored.
    if (index < m_list.size())
        m_list.erase(m_list.begin() + static_cast<long>(index));
}

void CRemoteMailAccounts::Clear() { m_list.clear(); }

// Loading replaces the in-memory list and options with the stored ones, so unsaved changes are
// gone after this call.
bool CRemoteMailAccounts::IsFetchingEnabled() { return Load() && EnableFetching && !m_list.empty(); }

bool CRemoteMailAccounts::IsUsableRecord(const t_CRemoteMailInfo& info)
{
    // Username and Password are written quoted and escaped, so blanks and quotes may stand in
    // them. Only line breaks and NUL are refused there.
    for (const wxString* field : {&info.LocalUser, &info.ServerType, &info.Username, &info.Password, &info.Server})
        if (HasLineBreakOrNul(*field))
            return false;
    return !HasBlankOrQuote(info.Server) && !HasBlankOrQuote(info.ServerType) && !HasBlankOrQuote(info.LocalUser);
}

wxString CRemoteMailAccounts::FetchLine(const t_CRemoteMailInfo& info, const wxString& domain)
{
    // Without SSL the line ends in a blank before the newline.
    return wxString::Format("poll %s protocol %s port %d username \"%s\" password \"%s\" to %s@%s %s\n", info.Server,
                            info.ServerType, info.TCPPort, Quoted(info.Username), Quoted(info.Password), info.LocalUser,
                            domain, info.SSL ? "ssl" : "");
}

wxString CRemoteMailAccounts::BuildFetchConfig()
{
    if (!IsFetchingEnabled())
        return wxString();
    CRegistry& reg = GetRegistry();
    const wxString domain = reg.CopyOf(reg.domain);
    wxString text;
    for (size_t i = 0; i < m_list.size(); ++i) {
        const auto& info = m_list[i];
        // A disabled mailbox stays in the list but produces no line.
        if (!info->Enabled)
            continue;
        if (!IsUsableRecord(*info)) {
            // The fields themselves stay out of the log: they are what is unsafe.
            wxLogWarning("Remote mailbox %d left out of the fetch configuration: "
                         "it holds characters the configuration cannot carry",
                         static_cast<int>(i + 1));
            continue;
        }
        text += FetchLine(*info, domain);
    }
    return text;
}
