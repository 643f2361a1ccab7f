// What an outsider plants in a settings snapshot he mails: every key that
// names a host, port, address, domain, proxy, relay, number, device, mail
// address or file, what the program runs and where it finds a program,
// the keys of the routers and of the settings, the transfer's own state,
// and keys the settings do not know (yet). None of them may be taken from
// a mail. Beside them, what costs the owner airtime, holds his mail or
// changes how the program runs, and the preferences a restore brings back.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/fileutil.h"
#include "mailrobot/mailbot.h"

namespace planted {

struct Key {
    const char* group;
    const char* key;
    std::string value; // differs from what the test settings hold
};

// "%settings%" in a value stands for the settings file's own path.
inline const std::vector<Key>& Keys()
{
    static const std::vector<Key> keys = {
        // Where the program connects and logs in.
        {"Gateway", "gateway", "planted.example"},
        {"Gateway", "xport", "2525"},
        {"Gateway", "username", "planted"},
        {"Gateway", "password", "plantedpw"},
        // Who may open the settings.
        {"Gateway", "is_password", "1"},
        {"Gateway", "set_password", "planted"},
        // The dial-up and its device.
        {"Connection", "profile", "planted"},
        {"Connection", "username", "planted"},
        {"Connection", "password", "plantedpw"},
        {"Connection", "connection", "planted"},
        {"Connection", "type", "7"},
        {"Connection", "useifopen", "1"},
        {"Connection", "leaveopen", "1"},
        {"Connection", "dialoveride", "1"},
        {"Connection", "phonenum", "0099555"},
        {"Connection", "ipdialaddr", "planted.example"},
        {"Connection", "ipdialport", "2323"},
        {"Connection", "ipdialoverride", "1"},
        {"Connection", "ipdevpassword", "plantedpw"},
        // What it runs, and where the local servers listen.
        {"Mail", "mailapp", "touch /tmp/planted"},
        {"Mail", "runapptype", "2"},
        {"Mail", "toolbarmailapp", "3"},
        {"Mail", "pop3port", "1110"},
        {"Mail", "smtpport", "2526"},
        // The dealer's and the desk's addresses.
        {"Agent", "Domain", "planted.example"},
        {"Agent", "SupEmail", "desk@planted.example"},
        {"Agent", "RegEmail", "reg@planted.example"},
        {"Agent", "SupTel", "0099555"},
        // The relay and the mail domain (the robot's and the desk's address).
        {"Sat", "MailRelayAddr", "10.9.9.9"},
        {"Sat", "relayflag", "1"},
        {"Sat", "domain", "planted.example"},
        {"MailFilter", "smssatnum", "0099555"},
        // Programs, their folders, the key of the passwords, state.
        {"Misc", "pppd", "/tmp/planted"},
        {"Misc", "ppppeers", "/tmp/planted"},
        {"Misc", "pppprivate", "/tmp/planted"},
        {"Misc", "ppplog", "/tmp/planted"},
        {"Misc", "helpertool", "/tmp/planted"},
        {"Misc", "firefoxdir", "/tmp/planted"},
        {"Misc", "thunderbirddir", "/tmp/planted"},
        {"Misc", "scribedir", "/tmp/planted"},
        {"Misc", "scramblekey", "planted"},
        {"Misc", "hiprioritymsg", "1"},
        // The position sources and where they are repeated.
        {"GPSRepeater", "GPSOnTCPPort", "1"},
        {"GPSRepeater", "GPSTCPHost", "planted.example"},
        {"GPSRepeater", "GPSTCPPort", "2999"},
        {"GPSRepeater", "GPSComIn", "/dev/planted"},
        {"GPSRepeater", "GPSComAOut", "/dev/planted"},
        {"GPSRepeater", "GPSComBOut", "/dev/planted"},
        {"GPSRepeater", "EnableNetRepeater", "1"},
        {"GPSRepeater", "NetPort", "2998"},
        // The tracking account and its viewer.
        {"Tracking", "FleetName", "planted"},
        {"Tracking", "FleetPassword", "plantedpw"},
        {"Tracking", "RunTrack", "4"},
        {"Tracking", "TrackAppPath", "/bin/sh"},
        // Addresses posts and mail go to, and a file read into a mail.
        {"simplemailer", "eaddr", "planted@planted.example"},
        {"SubAccounts", "welcome", "%settings%"},
        {"SocialMedia", "dbEmail", "wall@planted.example"},
        {"SocialMedia", "twitterToken", "planted"},
        {"SocialMedia", "twitterSecret", "planted"},
        {"SocialMedia", "linkedInToken", "planted"},
        {"SocialMedia", "linkedInSecret", "planted"},
        {"Sailblogs", "RemoteEmail", "blog@planted.example"},
        {"Sailblogs", "Secret", "planted"},
        {"Sailblogs", "bPro", "0"},
        // The transfer's own state.
        {"MailPro", "xack", "7"},
        {"MailPro", "xack_anna", "7"},
        {"MailPro", "xini_refused", "7"},
        // The browsing proxy and the routers.
        {"Lumo", "proxy", "planted.example"},
        {"IriWifi", "login", "1"},
        {"IriWifi", "firewall", "2"},
        {"zib", "host", "planted.example"},
        {"zib", "port", "2997"},
        {"zib", "SSID", "planted"},
        {"zib", "PSK", "plantedpw"},
        {"zib", "admin", "plantedpw"},
        {"zib", "remote", "0"},
        {"zib", "ipdial", "1"},
        {"zib", "firewall", "2"},
        {"zib", "md5sum", "planted"},
        // Keys the settings do not know: one added later is not taken.
        {"Misc", "laterhost", "planted.example"},
        {"Relay", "host", "planted.example"},
    };
    return keys;
}

// What spends the owner's airtime, holds his mail or changes how the
// program runs, each at a value its settings page takes and the test
// settings do not hold: when and how often the program calls by itself,
// how long a call or a link stays up, what goes out by itself or at what
// size, what holds or refuses his mail, and the reduced mode.
inline const std::vector<Key>& CostBearing()
{
    static const std::vector<Key> keys = {
        // How the program runs.
        {"Misc", "minimal", "1"},
        // When and how often it calls by itself.
        {"Mail", "transread", "1"},
        {"Mail", "transwrite", "1"},
        {"Mail", "transsilent", "1"},
        {"Mail", "concurrency", "1"},
        {"Mail", "autorestart", "0"},
        {"Tracking", "AutomaticUpdates", "1"},
        {"Tracking", "UpdateInterval", "1"},
        {"Tracking", "PauseAutomaticUpdates", "1"},
        {"Tracking", "PauseKeepAlive", "1"},
        {"Tracking", "PauseKeepAliaveInterval", "1"},
        {"Tracking", "PauseTerminate", "1"},
        {"Tracking", "PauseTerminateInterval", "60"},
        {"Connection", "persist", "1"},
        {"Connection", "attempts", "2147483646"},
        {"Connection", "secs", "0"},
        {"IriWifi", "reconnect", "1"},
        // How long a call or a link stays up.
        {"Connection", "comtimeout", "2147483"},
        {"Gateway", "connection_timeout", "2147483647"},
        {"Gateway", "xfer_timeout", "2147483647"},
        {"Gateway", "bTimeOutOverride", "1"},
        {"IriWifi", "idle", "2147483647"},
        {"zib", "idle", "2147483640"},
        {"zib", "signal", "1"},
        {"IriWifi", "signal", "1"},
        {"Lumo", "persist", "0"},
        // What goes out by itself, and at what size.
        {"FileTransfer", "bEnable", "0"},
        {"Mail", "blockrestart", "0"},
        {"Mail", "readpipe", "2147483647"},
        {"Mail", "writepipe", "0"},
        {"Tracking", "EnableTracking", "1"},
        {"Tracking", "StampOutGoingMail", "1"},
        {"Tracking", "StaleCutOff", "2147483647"},
        {"Tracking", "ZIBinterval", "1"},
        {"Tracking", "ZIBfbb", "1"},
        {"Tracking", "ZIBiop", "1"},
        {"Tracking", "ZIBisat", "1"},
        {"Lumo", "compression", "0"},
        {"Lumo", "images", "1"},
        {"Lumo", "lumoonly", "1"},
        {"SocialMedia", "ImageWidth", "2147483647"},
        {"SocialMedia", "ImageQuality", "100"},
        {"SocialMedia", "ImageMax", "0"},
        {"SocialMedia", "bResample", "0"},
        {"Sailblogs", "bPos", "1"},
        {"MailFilter", "smssattype", "2"},
        {"GPSRepeater", "EnableGPS", "1"},
        {"GPSRepeater", "GSPBaud", "115200"},
        {"GPSRepeater", "EnableGPSRepeaterComA", "1"},
        {"GPSRepeater", "EnableGPSRepeaterComB", "1"},
        // What holds or refuses his mail.
        {"MailFilter", "outcutoffsize", "1"},
        {"MailFilter", "cutoffsize", "1"},
        {"Misc", "usewhitelistonsend", "1"},
        {"Misc", "allowplusbigmailonsend", "0"},
        {"Misc", "bigmailnotifyenum", "2"},
        {"SocialMedia", "bBypassBigMail", "1"},
    };
    return keys;
}

// Preferences a restore brings back, with a value the test settings do not
// hold: what costs the owner nothing.
inline const std::vector<Key>& Preferences()
{
    static const std::vector<Key> keys = {
        {"Gateway", "realname", "Restored Name"},
        {"Mail", "smtplog", "1"},
        {"Mail", "hidewhendone", "1"},
        {"WxObs", "TempUnit", "1"},
        {"ColumnSize", "cv_Subject", "333"},
        {"ColumnSize", "xf_Folder", "150"},
        {"Frame", "width", "900"},
        {"Lumo", "browser", "1"},
        {"Sailblogs", "Author", "Ann Skipper"},
        {"Sailblogs", "Lat", "12 34.5 N"},
    };
    return keys;
}

// Whether the "Left out of the import" line names group/key.
inline bool Named(const std::string& line, const std::string& name)
{
    for (const char* before : {" ", "("})
        for (const char* after : {",", ")"})
            if (line.find(before + name + after) != std::string::npos)
                return true;
    return false;
}

// Whether the "Left out of the import" line names group/key as the owner
// sees it: its page and field, and never the settings file's own name;
// one no page shows among those counted, or a name the settings do not
// have as the snapshot spells it.
inline bool NamedAsSeen(const std::string& line, const std::string& group, const std::string& key)
{
    const std::string field = fileutil::ToUtf8(CMailBot::SeenAs(wxString::FromUTF8(group), wxString::FromUTF8(key)));
    if (field.empty())
        return Named(line, group + "/" + key) || line.find("no page shows") != std::string::npos;
    return Named(line, field) && !Named(line, group + "/" + key);
}

// The text of a settings file holding `keys`, each group once.
inline std::string Ini(const std::vector<Key>& keys, const std::string& settingsFile = "")
{
    std::map<std::string, std::string> groups;
    std::vector<std::string> order;
    for (const Key& k : keys) {
        if (!groups.count(k.group))
            order.push_back(k.group);
        groups[k.group] += std::string(k.key) + "=" + (k.value == "%settings%" ? settingsFile : k.value) + "\n";
    }
    std::string text;
    for (const std::string& g : order)
        text += "[" + g + "]\n" + groups[g];
    return text;
}

} // namespace planted
