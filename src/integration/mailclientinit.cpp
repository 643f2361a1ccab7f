/*
 * Sends each profile operation to both mail-program writers under ProfileWriteLock, so that no
 * other profile writer runs between the two. It also installs the hooks that apply account and
 * port changes. Each call of a hook builds a new CMailClientInit, and both writers' constructors
 * run each time.
 */
#include "integration/mailclientinit.h"

#include "integration/lumothread.h"
#include "integration/profiletools.h"
#include "settings/gatewayaccount.h"
#include "settings/registry.h"

void CMailClientInit::SetAccount(const wxString& user, const wxString& password)
{
    std::lock_guard<std::recursive_mutex> lock(ProfileWriteLock());
    m_iscribe.SetAccount(user, password);
    m_thunderbird.SetAccount(user, password);
}

void CMailClientInit::UpdateProfiles(const wxString& user, const wxString& fullName, const wxString& appName)
{
    std::lock_guard<std::recursive_mutex> lock(ProfileWriteLock());
    m_iscribe.InitProfile(nullptr, user, fullName, appName);
    m_thunderbird.InitProfile(nullptr, user, fullName, appName);
}

void CMailClientInit::InitProfiles(const char* appPath, const wxString& user, const wxString& fullName,
                                   const wxString& appName)
{
    std::lock_guard<std::recursive_mutex> lock(ProfileWriteLock());
    m_iscribe.InitProfile(appPath, user, fullName, appName);
    m_thunderbird.InitProfile(appPath, user, fullName, appName);
}

void CMailClientInit::SetPorts(int pop3Port, int smtpPort)
{
    std::lock_guard<std::recursive_mutex> lock(ProfileWriteLock());
    m_iscribe.SetPorts(pop3Port, smtpPort);
    m_thunderbird.SetPorts(pop3Port, smtpPort);
}

void CMailClientInit::LaunchClient(int client)
{
    if (client == 1)
        m_thunderbird.Launch();
    else if (client == 0)
        m_iscribe.Launch();
}

void CMailClientInit::StopClients()
{
    m_iscribe.Stop();
    m_thunderbird.Stop();
}

void InstallMailClientAccountHook()
{
    // The password goes only to SetAccount, and realName becomes the full name of both profiles.
    SetMailClientAccountHook([](const wxString& user, const wxString& password, const wxString& realName) {
        const wxString appName = GetRegistry().GetAppName();
        {
            // The inner block ends the writers' lifetime before the browser step runs. Both
            // programs are stopped before their profiles are rewritten.
            CMailClientInit clients;
            clients.StopClients();
            clients.SetAccount(user, password);
            clients.UpdateProfiles(user, realName, appName);
        }
        CLumoThread::UpdateProfileAndStopBrowser();
    });
}

void InstallMailClientPortsHook()
{
    SetMailClientPortsHook([](int pop3Port, int smtpPort) {
        // Building the writers here rewrites the Thunderbird wrapper and lets the i.Scribe writer
        // restore a missing mail store, even for a port change alone.
        CMailClientInit clients;
        clients.SetPorts(pop3Port, smtpPort);
    });
}
