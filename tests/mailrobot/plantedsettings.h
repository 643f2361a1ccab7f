// What an outsider plants in a settings snapshot he mails: every key that
// names a host, port, address, domain, proxy, relay, number, device, mail
// address or file, what the program runs and where it finds a program,
// the keys of the routers and of the settings, the transfer's own state,
// and keys the settings do not know (yet). None of them may be taken from
// a mail. Beside them, preferences a restore brings back.
#pragma once

#include <map>
#include <string>
#include <vector>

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

// Preferences a restore brings back, with a value the test settings do not
// hold.
inline const std::vector<Key>& Preferences()
{
    static const std::vector<Key> keys = {
        {"Gateway", "realname", "Restored Name"},
        {"Gateway", "xfer_timeout", "171"},
        {"Mail", "smtplog", "1"},
        {"Mail", "autorestart", "0"},
        {"Tracking", "UpdateInterval", "173"},
        {"SocialMedia", "ImageWidth", "641"},
        {"Lumo", "compression", "3"},
        {"MailFilter", "outcutoffsize", "179"},
    };
    return keys;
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
