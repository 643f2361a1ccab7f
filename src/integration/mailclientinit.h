// The one object over both shipped mail programs: every operation goes to
// the i.Scribe writer first, then to the Thunderbird writer. Built on the
// stack for one use.
#pragma once

#include <wx/string.h>

#include "integration/mailclientbaseiscribe2.h"
#include "integration/mailclientbasethunderbird.h"

class CMailClientInit {
public:
    CMailClientInit() = default;
    virtual ~CMailClientInit() = default;

    void SetAccount(const wxString& user, const wxString& password);
    // After an account change: no program file, so no toolbar script.
    void UpdateProfiles(const wxString& user, const wxString& fullName, const wxString& appName);
    // At start-up, with the gateway's program file.
    void InitProfiles(const char* appPath, const wxString& user, const wxString& fullName, const wxString& appName);
    void SetPorts(int pop3Port, int smtpPort);
    // 0 i.Scribe, 1 Thunderbird; anything else starts nothing.
    void LaunchClient(int client);
    void StopClients();

    CMailClientBaseIScribe2& IScribe() { return m_iscribe; }
    CMailClientBaseThunderbird& Thunderbird() { return m_thunderbird; }

private:
    CMailClientBaseIScribe2 m_iscribe;
    CMailClientBaseThunderbird m_thunderbird;
};

// Installs the mail-program step of an account change
// (SetMailClientAccountHook): stop both programs, write the account, update
// the names; then rewrite the browser profile and stop a browser left
// running on it. Called once at start-up.
void InstallMailClientAccountHook();

// Installs the mail-program step of a change of the local server ports
// (SetMailClientPortsHook): both profiles get the new POP3 and SMTP ports.
// Called once at start-up, next to the account hook.
void InstallMailClientPortsHook();
