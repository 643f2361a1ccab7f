/*
 * Implements CSubAccountsCore over m_store, whose entries are keyed by
 * CSubAccounts::MakeKey(primary, name). Open must run first: it loads the store, prunes orphans
 * and reads the primary user, domain and welcome file from the registry. Add, Edit and Delete
 * change m_store in memory and record folder work in m_renames and m_queued. Save acts on that
 * work only after the store itself was written.
 */
#include "dialogs/mail/subaccounts_core.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fileutil.h"
#include "base/textutil.h"
#include "mailservice/mailfile.h"
#include "platform/appcontext.h"
#include "settings/init.h"
#include "settings/registry.h"

namespace {

// The mailbox folder of a sub-account, without creating anything.
std::string SubAccountFolder(const wxString& primary, const wxString& name)
{
    // DataDir, then the primary's folder name, then the sub-account's folder name; nothing on disk
    // is checked or created.
    return fileutil::JoinPath(
        fileutil::JoinPath(fileutil::ToUtf8(GetAppContext().DataDir()), fileutil::ToUtf8(MailboxFolderName(primary))),
        fileutil::ToUtf8(MailboxFolderName(name)));
}

} // namespace

void CSubAccountsCore::Open()
{
    m_store.Load();
    bool haveUsers;
    {
        CInit init;
        // An empty user list makes the pruning step skip; the braces release CInit right away.
        haveUsers = !init.GetUserList().empty();
    }
    if (haveUsers)
        m_store.RemoveOrphans();
    CRegistry& reg = GetRegistry();
    // The gateway user is only the starting primary; the dialog switches it with SetPrimaryUser.
    m_primaryUser = reg.CopyOf(reg.m_GatewayInfo.username);
    m_domain = reg.CopyOf(reg.domain);
    m_welcomeFile = reg.CopyOf(reg.welcome);
}

wxString CSubAccountsCore::AddressHint() const { return wxString::Format("+user@%s", m_domain); }

std::vector<CSubAccountsCore::Row> CSubAccountsCore::Rows() const
{
    // Collected into a std::map, so rows come out in ascending key order.
    std::map<wxString, wxString> subs;
    m_store.GetSubAccounts(m_primaryUser, subs);
    std::vector<Row> rows;
    for (const auto& [name, password] : subs)
        rows.push_back({name, password});
    return rows;
}

bool CSubAccountsCore::GetPassword(const wxString& sub, wxString& password) const
{
    return m_store.GetPassword(CSubAccounts::MakeKey(m_primaryUser, sub), password);
}

CSubAccountsCore::Result CSubAccountsCore::Add(const wxString& name, const wxString& password)
{
    // Name and password are checked before the store is touched.
    if (!CSubAccounts::IsValidName(name) || password.empty())
        return Result::Refused;
    // A duplicate returns Exists and leaves the store as it was.
    if (m_store.Exists(CSubAccounts::MakeKey(m_primaryUser, name)))
        return Result::Exists;
    if (!m_store.Add(m_primaryUser, name, password))
        return Result::Refused;
    m_store.SendWelcome(m_primaryUser, m_domain, MailboxFolderName(name), "Welcome", m_welcomeFile);
    return Result::Ok;
}

CSubAccountsCore::Result CSubAccountsCore::Edit(const wxString& oldName, const wxString& newName,
                                                const wxString& password)
{
    const wxString oldKey = CSubAccounts::MakeKey(m_primaryUser, oldName);
    const wxString newKey = CSubAccounts::MakeKey(m_primaryUser, newName);
    // When the name is unchanged, newKey equals oldKey, so a password-only edit skips the
    // duplicate check.
    if (!CSubAccounts::IsValidName(newName) || password.empty())
        return Result::Refused;
    if (newKey != oldKey && m_store.Exists(newKey))
        return Result::Exists;
    wxString oldPassword;
    // The old password is kept so the old entry can be put back if the new one cannot be added.
    const bool hadOld = m_store.GetPassword(oldKey, oldPassword);
    m_store.Remove(m_primaryUser, oldName, false);
    if (!m_store.Add(m_primaryUser, newName, password)) {
        if (hadOld)
            m_store.Add(m_primaryUser, oldName, oldPassword);
        return Result::Refused;
    }
    // An edit counts as a deletion too, so it also fixes the remove-mail choice.
    m_deleted = true;
    // A folder move is recorded only for a real rename of an entry that existed. Renaming "bob" to
    // "rob" records a move from the folder name of "bob" to that of "rob".
    if (newKey != oldKey && hadOld)
        m_renames.push_back({m_primaryUser, MailboxFolderName(oldName), MailboxFolderName(newName)});
    return Result::Ok;
}

bool CSubAccountsCore::Delete(const wxString& name, bool removeMail)
{
    const wxString lower = MailboxFolderName(name);
    // A sub-account renamed in this session and now deleted: its mail stays
    // in the old folder, which is no longer moved.
    std::erase_if(m_renames, [&](const Rename& r) { return r.primary == m_primaryUser && r.to == lower; });
    const bool erased = m_store.Remove(m_primaryUser, name, false) > 0;
    // A folder is queued only when an entry was actually erased and mail removal was asked for.
    if (erased && removeMail)
        m_queued.push_back({m_primaryUser, lower});
    m_deleted = true;
    return erased;
}

void CSubAccountsCore::DeleteAll(bool removeMail)
{
    // Rows() returns a copy, so Delete changing the store does not disturb this loop.
    for (const Row& row : Rows())
        Delete(row.name, removeMail);
    m_deleted = true;
}

bool CSubAccountsCore::Import(const wxString& path, wxString& message)
{
    CsvImportReport report;
    const bool ok = m_store.ImportCsv(m_primaryUser, path, &report);
    message.clear();
    if (report.stoppedAtLine > 0)
        message = wxString::Format("The import stopped at line %d: that sub account already exists. "
                                   "%d sub accounts were imported before it.",
                                   report.stoppedAtLine, report.added);
    else if (!ok)
        message = wxString::Format("Could not read %s.", path);
    else if (report.skipped > 0)
        message = wxString::Format("%d sub accounts imported. %d lines were skipped: they hold no name and "
                                   "password, or a name that cannot be a mailbox folder.",
                                   report.added, report.skipped);
    return ok;
}

void CSubAccountsCore::Broadcast(const wxString& subject, const wxString& body)
{
    m_store.Broadcast(m_primaryUser, m_domain, subject, body);
}

bool CSubAccountsCore::Save(bool removeFolders)
{
    // If the store write fails, nothing else happens: registry, renames and queue stay as they
    // are, so a later Save tries again.
    if (!m_store.Save())
        return false;
    CRegistry& reg = GetRegistry();
    reg.Assign(reg.welcome, m_welcomeFile);
    reg.SaveSubAccounts();
    // Renames are always applied. The queue is cleared even when removal was declined, so declined
    // folders are not asked about again.
    MoveRenamedFolders();
    if (removeFolders)
        RemoveQueuedFolders();
    m_queued.clear();
    return true;
}

void CSubAccountsCore::MoveRenamedFolders()
{
    for (const Rename& r : m_renames) {
        const std::string from = SubAccountFolder(r.primary, r.from);
        const std::string to = SubAccountFolder(r.primary, r.to);
        // lstat does not follow links, so only a real directory at the old path is moved.
        struct stat st {};
        // Only a real folder moves, and never over anything already there.
        if (::lstat(from.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        // The target must be absent: lstat has to fail with ENOENT, and any other outcome skips
        // the move. The rename's result is not checked, and the list is cleared afterwards.
        if (::lstat(to.c_str(), &st) == 0 || errno != ENOENT)
            continue;
        ::rename(from.c_str(), to.c_str());
    }
    m_renames.clear();
}

void CSubAccountsCore::RemoveQueuedFolders()
{
    // A separate store object, purge, does the removal through Remove with true and
    // DeletePendingFolders, leaving m_store's entries alone.
    CSubAccounts purge;
    for (const Queued& q : m_queued) {
        // A sub-account that exists again (added anew, or an edit kept the
        // name) keeps its mailbox.
        if (m_store.Exists(CSubAccounts::MakeKey(q.primary, q.name)))
            continue;
        struct stat st {};
        // Folders that are not on disk are skipped.
        if (::lstat(SubAccountFolder(q.primary, q.name).c_str(), &st) != 0)
            continue;
        purge.Remove(q.primary, q.name, true);
    }
    purge.DeletePendingFolders();
}

bool CSubAccountsCore::CreateWelcomeFile(const wxString& path)
{
    // CreateExclusive is given mode 0600; on success the descriptor is closed at once, leaving an
    // empty file.
    const int fd = fileutil::CreateExclusive(fileutil::ToUtf8(path), 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

wxString CSubAccountsCore::CheckEntry(wxString& name, const wxString& password)
{
    // "bob@host" becomes "bob" before any rule is applied.
    const int at = name.Find('@');
    if (at != wxNOT_FOUND)
        name.Truncate(static_cast<size_t>(at));
    // Length is counted in bytes by textutil::ByteLength, for both the name and the password.
    if (textutil::ByteLength(name) < 3)
        return wxString::Format("Username must be %d characters or longer.", 3);
    if (!CSubAccounts::IsValidName(name))
        return "A sub account name cannot begin with \".\" or hold \"/\", \"\\\" or control characters.";
    if (textutil::ByteLength(password) < 6)
        return wxString::Format("Passwords must be %d characters or longer.", 6);
    // The name is rewritten in place only once every check has passed.
    name = MailboxFolderName(name);
    return {};
}
