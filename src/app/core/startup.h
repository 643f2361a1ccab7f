// Start-up steps of the program that need no window: the data folder and
// its seed, the "Scribe" link, the window title and the mail service's
// configuration.
#pragma once

#include <wx/string.h>

// Creates the data folder (owner-only: it holds mail, passwords and logs)
// when it does not exist and seeds it from the "spool" folder of the
// resources. True when the folder was new.
bool PrepareDataFolder(const wxString& dataDir, const wxString& resourcesDir);

// Points the link "Scribe" in the user's data folder ($XDG_DATA_HOME, by
// default ~/.local/share) at the data folder. An old link is replaced; a
// real folder of that name is left alone. Failures are ignored.
void LinkScribe(const wxString& dataDir);

// "Pelmo" when either part is empty, else "<app> - <company> Edition".
wxString MakeWindowTitle(const wxString& appName, const wxString& companyName);

// What the mail service and the mail programs are configured with.
struct MailConfig {
    wxString programPath; // empty in set-up mode
    wxString user, password, realName, domain;
    bool relay = false; // the relay setting (stored inverted)
    wxString appName;
    bool newDataDir = false;
};

// Writes mail path, domain and relay switch into "Pelmo.Ini", makes the
// account a local user, rewrites the mail programs' profiles (the account
// itself only into a new data folder), refreshes the browser profile and
// installs the mail-program and browser step of account changes.
void ConfigureMailService(const MailConfig& config);
