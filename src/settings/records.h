// Records that hold groups of the settings in memory. Each member is named
// after the key it is stored under (the profile name of t_DUNInfo is stored
// under "profile").
#pragma once

#include <cstddef>
#include <wx/string.h>

class wxArchive;

// The most characters of a full name (the Gateway page's "Real Full Name:"
// shows 28): every name a person goes by, with room to spare; it goes on
// the From line of every mail the mail programs send.
inline constexpr size_t kFullNameChars = 64;

// Gateway group: the account at the provider and its server.
struct t_GatewayInfo {
    wxString realname, username, password, gateway;
    int xport = 443;
    int connection_timeout = 20;
    int xfer_timeout = 60;
    bool is_password = false;
    bool is_password_spool = false;
    bool is_password_accounts = false;
    wxString set_password; // the settings password, scrambled
    bool bTimeOutOverride = false;
};

// Connection group: the connection profile in use (also one entry of the
// connection-profile file).
struct t_DUNInfo {
    wxString name; // key "profile"
    wxString username, password;
    wxString connection = "Network Connection";
    wxString phonenum;
    bool dialoveride = false;
    int type = 0;
    bool persist = false;
    int attempts = 1;
    int secs = 185;
    bool useifopen = false;
    bool leaveopen = false;
    int comtimeout = 10;
    wxString ipdialaddr;
    int ipdialport = 0;
    bool ipdialoverride = false;
    wxString ipdevpassword;

    // Writes or reads (as the archive does) the record as one entry of the
    // connection-profile file; the archive's IsOk afterwards.
    bool Serialize(wxArchive& archive);
};

// MailFilter group. The sizes are kilobytes held as text.
struct t_FilterInfo {
    wxString outcutoffsize = "250";
    wxString cutoffsize = "50";
    int smssattype = 0;
    wxString smssatnum;
};

// GPSRepeater group.
struct t_GPSInfo {
    bool EnableGPS = false;
    bool GPSOnTCPPort = false;
    wxString GPSTCPHost = "127.0.0.1";
    int GPSTCPPort = 2114;
    wxString GPSComIn;
    wxString GSPBaud = "4800";
    bool EnableGPSRepeaterComA = false;
    wxString GPSComAOut;
    bool EnableGPSRepeaterComB = false;
    wxString GPSComBOut;
    bool EnableNetRepeater = false;
    int NetPort = 2112;
    bool NMEADebug = false;
    bool LogVsp = false;
};

// Tracking group: position tracking, automatic transfers and their pause,
// and the tracking options of the accelerator router.
struct t_Tracking {
    bool EnableTracking = false;
    bool StampOutGoingMail = false;
    bool AutomaticUpdates = false;
    bool PauseAutomaticUpdates = false;
    bool PauseKeepAlive = false;
    int PauseKeepAliaveInterval = 15;
    bool PauseTerminate = false;
    int PauseTerminateInterval = 900;
    int UpdateInterval = 60;
    wxString FleetName, FleetPassword;
    int RunTrack = 1;
    wxString TrackAppPath;
    int StaleCutOff = 3600;
    wxString ZIBinterval = "60";
    bool ZIBfbb = false;
    bool ZIBiop = false;
    bool ZIBisat = false;
};

// Agent group: the dealer block.
struct t_Agent {
    wxString Agent, Tier1Dealer, AppName, CompanyName, Domain, RegEmail, RegFax, RegTel, RegUrl, SupEmail, SupFax,
        SupTel, SupUrl;

    t_Agent() = default;
    t_Agent(const t_Agent&) = default;
    t_Agent& operator=(const t_Agent&) = default;
};

// The most characters of the blog dialog's "Title:", "Location:" and
// "Author:" (one line each, the title's field 400 pixels wide): a line of a
// post's head, with room to spare. Each goes into every post.
inline constexpr size_t kBlogLineChars = 128;
// The most characters of a position the blog dialog keeps ("Lat", "Lon"):
// it writes degrees, minutes and the hemisphere, as "179 59.99'W".
inline constexpr size_t kBlogPositionChars = 16;

// Sailblogs group: blog posts.
struct t_Sailblogs {
    wxString Title, Location, Author, Lat, Lon;
    bool bPos = false;
    bool InfoDlg = true;
    bool bPro = true;
    wxString Secret, RemoteEmail;
};

// zib group: the accelerator router.
struct t_ZIB {
    int idle = 60;
    int signal = 60;
    int firewall = 0;
    wxString SSID, PSK, admin;
    bool remote = true;
    wxString md5sum;
    bool ipdial = false;
    wxString host = "192.168.10.1";
    int port = 5454;
};

// SocialMedia group.
struct t_SocialMedia {
    wxString dbEmail, linkedInToken, linkedInSecret, twitterToken, twitterSecret;
    int ImageWidth = 300;
    int ImageQuality = 65;
    int ImageMax = 300;
    bool bResample = true;
    bool bBypassBigMail = false;
};
