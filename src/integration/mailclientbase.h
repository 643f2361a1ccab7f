// The profile writer of one shipped mail program: where that program keeps
// its settings, how to change them, how to start and stop the program and
// how to restore its shipped profile. All lasting state is in the program's
// own files; a writer holds nothing but paths.
#pragma once

#include <wx/string.h>

class CMailClientBase {
public:
    CMailClientBase() = default;
    virtual ~CMailClientBase() = default;
    CMailClientBase(const CMailClientBase&) = delete;
    CMailClientBase& operator=(const CMailClientBase&) = delete;

    // Names of the identity, of the incoming and outgoing servers and the
    // program's own start-up items. `appPath` (the gateway's program file)
    // is given at start-up only, null otherwise.
    virtual void InitProfile(const char* appPath, const wxString& user, const wxString& fullName,
                             const wxString& appName) = 0;
    // Points the program's incoming and outgoing servers at the local ones.
    virtual void SetPorts(int pop3Port, int smtpPort) = 0;
    // Starts the program.
    virtual void Launch() = 0;
    // Ends the running program (only the one on our profile) and waits for
    // its end, so its profile may be rewritten.
    virtual void Stop() = 0;
    // User name, mail address, signature and, where the program keeps one,
    // the scrambled password.
    virtual void SetAccount(wxString user, wxString password) = 0;
    // Stops the program and restores its shipped profile.
    virtual void FactoryDefaults() = 0;
};
