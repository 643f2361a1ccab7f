#include "settings/gatewayaccount.h"

#include <mutex>
#include <optional>

#include "settings/init.h"
#include "settings/registry.h"

namespace {

std::mutex g_hookMutex;
MailClientAccountHook g_hook;
MailClientPortsHook g_portsHook;

// The listed local user, other than the old account, whose name the new
// account has (without regard to case, as the mail servers read names) and
// whose own password is another: his entry and mailbox are not the
// account's to take. A user without a password, or with this one, is none.
std::optional<wxString> OtherUserOfTheName(CInit& init, const wxString& oldUser, const wxString& newUser,
                                           const wxString& password)
{
    if (newUser.empty() || newUser.IsSameAs(oldUser, false))
        return std::nullopt;
    // "user+sub" is a mailbox in that user's folder.
    const wxString primary = newUser.BeforeFirst('+');
    if (primary != newUser && !primary.IsSameAs(oldUser, false))
        if (const std::optional<wxString> owner = OtherUserOfTheName(init, oldUser, primary, password))
            return owner;
    for (const wxString& listed : init.GetUserList()) {
        if (!listed.IsSameAs(newUser, false))
            continue;
        const std::optional<wxString> stored = init.GetPassword(listed);
        if (stored && !stored->empty() && *stored != password)
            return listed;
    }
    return std::nullopt;
}

} // namespace

void SetMailClientAccountHook(MailClientAccountHook hook)
{
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_hook = std::move(hook);
}

wxString ApplyGatewayAccount(const wxString& oldUser, const wxString& newUser, const wxString& password,
                             const wxString& realName, bool localUser)
{
    CRegistry& reg = GetRegistry();
    {
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        reg.m_GatewayInfo.password = password;
        reg.m_GatewayInfo.realname = realName;
        reg.m_GatewayInfo.username = newUser;
        reg.SaveGateway();
    }

    CInit init;
    wxString clash;
    if (!localUser) {
        // The local users stay as they are: the old account keeps its mailbox.
    } else if (const std::optional<wxString> other = OtherUserOfTheName(init, oldUser, newUser, password)) {
        // Both entries stay as they are: the old account keeps its mailbox.
        clash = wxString::Format("The main identity %s %s the local user %s, whose password stays as it is; the "
                                 "local user %s keeps his own. Give the main identity another name in the settings "
                                 "(Gateway), or delete the user %s.",
                                 newUser, other->IsSameAs(newUser, false) ? "has the name of" : "names a mailbox of",
                                 *other, oldUser, *other);
    } else {
        init.RemoveUser(oldUser); // its password entry and its place in the users file
        if (!newUser.empty())
            init.AddUser(newUser, password); // sets the password, adds the user when absent
    }

    MailClientAccountHook hook;
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        hook = g_hook;
    }
    if (hook)
        hook(newUser, password, realName);
    return clash;
}

void SetMailClientPortsHook(MailClientPortsHook hook)
{
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_portsHook = std::move(hook);
}

void SetMailClientPorts(int pop3Port, int smtpPort)
{
    MailClientPortsHook hook;
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        hook = g_portsHook;
    }
    if (hook)
        hook(pop3Port, smtpPort);
}
