/*
 * Keeps the users file list in memory and rewrites it after every Add and Delete, while passwords
 * go straight through CInit. Load must run first, since it fills the user list, the Postmaster
 * flag and the gateway name that ListedUsers, Add, Delete and SaveUserList use. Names are compared
 * ignoring letter case, except the lookup in Delete. CheckEntry is static and checks an editor's
 * fields without any loaded state.
 */
#include "dialogs/mail/accounts_core.h"

#include <algorithm>

#include "base/textutil.h"
#include "mailservice/mailfile.h"
#include "mailservice/subaccounts.h"
#include "settings/inibase.h"
#include "settings/init.h"
#include "settings/registry.h"

namespace {

// A reset of the users file lists "Postmaster", which the user list leaves
// out; the rewrites of the list keep it.
bool UsersFileHasPostmaster()
{
    CInit init;
    CIniBase users(init.GetUsersFile(), CIniBase::NoExpansion);
    // Scans User0 to User<Count-1>; a missing Count reads as 0 and gives false.
    const int n = users.ReadIniInt("User", "Count", 0);
    for (int i = 0; i < n; ++i) {
        std::optional<wxString> v = users.ReadIniValue("User", wxString::Format("User%d", i));
        if (v && *v == "Postmaster")
            return true;
    }
    return false;
}

} // namespace

void CAccountsCore::Load()
{
    {
        CInit init;
        m_users = init.GetUserList();
    }
    m_hasPostmaster = UsersFileHasPostmaster();
    CRegistry& reg = GetRegistry();
    m_mainIdentity = reg.CopyOf(reg.m_GatewayInfo.username);
}

std::vector<wxString> CAccountsCore::ListedUsers() const
{
    std::vector<wxString> out;
    for (const wxString& u : m_users)
        if (!u.IsSameAs(m_mainIdentity, false))
            out.push_back(u);
    // Sorted ignoring case, so "bob" comes before "Carol"; the gateway account was dropped by a
    // case-insensitive match.
    std::sort(out.begin(), out.end(), [](const wxString& a, const wxString& b) { return a.CmpNoCase(b) < 0; });
    return out;
}

bool CAccountsCore::IsListed(const wxString& name) const
{
    return std::any_of(m_users.begin(), m_users.end(), [&](const wxString& u) { return u.IsSameAs(name, false); });
}

wxString CAccountsCore::Add(const wxString& name, const wxString& password)
{
    // Mailbox folders are named in lower case: a name that differs from
    // the gateway account or a listed user only in letter case would share
    // that mailbox.
    CRegistry& reg = GetRegistry();
    // The gateway name is read again here, so a change since Load is caught.
    m_mainIdentity = reg.CopyOf(reg.m_GatewayInfo.username);
    if (name.IsSameAs(m_mainIdentity, false))
        return "The main identity user already exists. Use the options->settings menu to change its properties.";
    if (IsListed(name))
        return "Username must be unique.";
    {
        CInit init;
        // The password is stored before the name is listed; when it fails, the user list is not
        // touched.
        if (!init.SetPassword(name, password))
            return "The user name or password cannot be stored.";
    }
    m_users.push_back(name);
    SaveUserList();
    return {};
}

CAccountsCore::Stored CAccountsCore::LookupPassword(const wxString& name, wxString& password) const
{
    CInit init;
    std::optional<wxString> stored = init.GetPassword(name);
    if (!stored)
        return Stored::NoEntry;
    password = *stored;
    // An entry with an empty value counts as Empty, not NoEntry; `password` is set only when an
    // entry exists.
    return stored->empty() ? Stored::Empty : Stored::Password;
}

wxString CAccountsCore::SetPassword(const wxString& name, const wxString& password)
{
    CInit init;
    if (!init.SetPassword(name, password))
        return "The user name or password cannot be stored.";
    return {};
}

bool CAccountsCore::Delete(const wxString& name)
{
    // An exact, case-sensitive match, unlike IsListed; the gateway account is never deleted even
    // when listed.
    auto it = std::find(m_users.begin(), m_users.end(), name);
    if (it == m_users.end() || name.IsSameAs(m_mainIdentity, false))
        return false;
    {
        CInit init;
        // The password entry goes first, then the name from the users file, then the sub-accounts.
        init.RemoveUser(name);
    }
    m_users.erase(it);
    SaveUserList();
    // Only this user's sub-accounts go (by name, not by a purge of every
    // entry without a user); their mailbox folders stay.
    CSubAccounts subs;
    subs.Load();
    subs.RemoveAll(name, false);
    subs.Save();
    return true;
}

void CAccountsCore::SaveUserList()
{
    std::vector<wxString> list;
    // When the file listed Postmaster, it is written first, ahead of m_users.
    if (m_hasPostmaster)
        list.push_back("Postmaster");
    list.insert(list.end(), m_users.begin(), m_users.end());
    CInit init;
    init.WriteUserList(list);
}

wxString CAccountsCore::CheckEntry(Entry& e)
{
    // Everything from "@" on is cut: "ann@host" becomes "ann".
    const int at = e.userName.Find('@');
    if (at != wxNOT_FOUND)
        e.userName.Truncate(static_cast<size_t>(at));
    // Lengths are counted in bytes and checked after the cut at "@".
    if (textutil::ByteLength(e.userName) < 3)
        return wxString::Format("Username must be %d characters or longer.", 3);
    // The form of the name is checked only for a new user; a fixed name is taken as listed.
    if (!e.nameFixed && (!CInit::IsStorableUserName(e.userName) || e.userName.Find('+') != wxNOT_FOUND))
        return "A user name cannot hold \"+\", \"=\", brackets, slashes or control characters.";
    if (!e.nameFixed && IsDataFolderEntry(e.userName))
        return DataFolderEntryRefusal(e.userName);
    // The order of the checks decides which message shows: length, then the old password, then the
    // confirmation.
    if (textutil::ByteLength(e.password) < 6)
        return wxString::Format("Passwords must be %d characters or longer.", 6);
    // In change mode the typed old password must equal the stored one exactly.
    if (e.changeMode && e.oldPassword != e.storedPassword)
        return "Invalid password entered";
    if (e.password != e.confirmPassword)
        return "Passwords do not match";
    if (!e.nameFixed) // a new user's name is kept as its mailbox folder is named
        e.userName = MailboxFolderName(e.userName);
    return {};
}
