#include "settings/gatewayaccount.h"

#include <mutex>

#include "settings/init.h"
#include "settings/registry.h"

namespace {

std::mutex g_hookMutex;
MailClientAccountHook g_hook;
MailClientPortsHook g_portsHook;

} // namespace

void SetMailClientAccountHook(MailClientAccountHook hook)
{
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_hook = std::move(hook);
}

void ApplyGatewayAccount(const wxString& oldUser, const wxString& newUser, const wxString& password,
                         const wxString& realName)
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
    init.RemoveUser(oldUser); // its password entry and its place in the users file
    if (!newUser.empty())
        init.AddUser(newUser, password); // sets the password, adds the user when absent

    MailClientAccountHook hook;
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        hook = g_hook;
    }
    if (hook)
        hook(newUser, password, realName);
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
