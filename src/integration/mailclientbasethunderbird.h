// The profile writer of the shipped Thunderbird: identity, POP3 server 2
// and SMTP server 1 of its private profile, and its signature file.
#pragma once

#include "integration/mailclientbase.h"
#include "integration/thunderbird.h"

// The signature written when a profile has none; "%agent%" and
// "%application%" are replaced from the settings.
inline constexpr const char* kDefaultSignatureText =
    "\n\n\n----\nThis e-mail was delivered via satellite phone using %agent%'s %application% software.\nPlease be "
    "kind and keep your replies short.\n\n";

class CMailClientBaseThunderbird : public CMailClientBase {
public:
    CMailClientBaseThunderbird() = default;

    void InitProfile(const char* appPath, const wxString& user, const wxString& fullName,
                     const wxString& appName) override;
    void SetPorts(int pop3Port, int smtpPort) override;
    void Launch() override;
    void Stop() override;
    void SetAccount(wxString user, wxString password) override;
    void FactoryDefaults() override;

    CThunderbird& Program() { return m_thunderbird; }

private:
    CThunderbird m_thunderbird;
};
