// Start-up steps of the program that need no window: the data folder and
// its seed, the "Scribe" link, the window title, the mail service's
// configuration and the operating system's dial-up.
#pragma once

#include <memory>
#include <string>

#include <wx/string.h>

#include "platform/pppdservice.h"
#include "transfer/osdialservice.h"

// Creates the data folder (owner-only: it holds mail, passwords and logs)
// when it does not exist and seeds it from the "spool" folder of the
// resources. A folder that exists gets what it lacks of the seed, nothing
// it holds replaced: missing files and folders, and the keys of the seed's
// "Pelmo.Ini" that its own lacks; but a missing folder that the record of
// sent mail (tmp/transfer/sent.dat) remembers a file in is not made (it is
// away, not empty: the transfer names it). True when the folder was new or
// empty.
bool PrepareDataFolder(const wxString& dataDir, const wxString& resourcesDir);

// Why the data folder is away at this start, "" when it is there or this
// is a first start. Where the settings file `settingsFile` shows an earlier
// start (the version stamp every start writes), or the data folder is a
// link, a data folder that is missing, cannot be read or is empty is away
// (its disk out, the empty folder it mounts on left), not new: nothing is
// made or seeded there. Elsewhere a missing or empty one is a first start.
std::string DataFolderAwayAtStart(const wxString& dataDir, const wxString& settingsFile);
// What the start says of it: `why`, what holds until it is back, and how
// to begin afresh instead.
wxString AwayAtStartText(const std::string& why, const wxString& settingsFile);

// Points the link "Scribe" in the user's data folder ($XDG_DATA_HOME, by
// default ~/.local/share) at the data folder. An old link is replaced; a
// real folder of that name is left alone. Failures are ignored.
void LinkScribe(const wxString& dataDir);

// "Pelmo" when either part is empty, else "<app> - <company> Edition".
wxString MakeWindowTitle(const wxString& appName, const wxString& companyName);

// The log line about a damaged connection table (one that does not read
// cleanly: it is then read as far as it goes); empty when the table is
// sound or missing.
wxString NetIniDamageReport(const wxString& netIniFile);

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
// installs the mail-program and browser step of account changes. A listed
// local user of the account's name, or of the name before its "+", whose
// own password is another keeps it, and an account named like one of the
// data folder's own entries is no local user: the clash, naming both, is
// written into the application log and returned; otherwise "".
wxString ConfigureMailService(const MailConfig& config);

// Where the operating system's dial-up finds pppd, the peers files, the PPP
// log and the folder of its private option files: the settings "pppd",
// "ppppeers", "ppplog" and "pppprivate" of the group "Misc", by default
// "/usr/sbin/pppd", "/etc/ppp/peers", "/var/log/ppp.log" and the folder
// "ppp-private" in the data folder.
PppdPaths ReadDialUpPaths(const wxString& dataDir);

// The operating system's dial-up over pppd, installed as the process's dial
// service while the object lives: each link that dials has the PPP log
// followed into its application log until the link is destroyed.
class OSDialUp {
public:
    explicit OSDialUp(const PppdPaths& paths);
    ~OSDialUp();
    OSDialUp(const OSDialUp&) = delete;
    OSDialUp& operator=(const OSDialUp&) = delete;

    COSDialService& Service() { return *m_dial; }

private:
    std::unique_ptr<PppdService> m_pppd;
    std::unique_ptr<COSDialService> m_dial;
};

// Installs the dial-up with the paths of the settings for the rest of the
// program's run.
void InstallOSDialUp(const wxString& dataDir);
