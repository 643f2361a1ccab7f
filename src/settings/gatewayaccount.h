// The account change of the gateway page: the new account goes into the
// settings, into the local users and passwords, and into the profiles of
// the shipped mail programs and browser. Also applied after a settings
// snapshot was imported.
#pragma once

#include <functional>
#include <wx/string.h>

// Stores the password, full name and user name in the Gateway group and
// saves it; replaces the old local user by the new one (with its password)
// in the mail-server configuration; then runs the mail-program and browser
// step (below). A listed local user of the new name, or of the name before
// its "+" (other than the old account), whose own password is another
// keeps it, and the old account keeps its entry: the clash, naming both, is
// returned; otherwise "". Without `localUser` the local users stay as they
// are (a name the caller found unfit for a mailbox). Reports no failure.
// Runs on the GUI thread.
wxString ApplyGatewayAccount(const wxString& oldUser, const wxString& newUser, const wxString& password,
                             const wxString& realName, bool localUser = true);

// The mail-program and browser step of an account change: stop the two
// shipped mail programs and rewrite their profiles with the new user name,
// password, full name and the application name; rewrite the browser
// profile's proxy settings and stop a running browser. The mail-program
// integration installs it at start-up; until then the step is skipped.
using MailClientAccountHook =
    std::function<void(const wxString& newUser, const wxString& password, const wxString& realName)>;
void SetMailClientAccountHook(MailClientAccountHook hook);

// Points the shipped mail programs' profiles at new ports of the local
// POP3 and SMTP servers. Installed by the mail-program integration at
// start-up; until then nothing is done.
using MailClientPortsHook = std::function<void(int pop3Port, int smtpPort)>;
void SetMailClientPortsHook(MailClientPortsHook hook);
void SetMailClientPorts(int pop3Port, int smtpPort);
