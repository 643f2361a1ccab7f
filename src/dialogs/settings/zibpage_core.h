#pragma once

#include <climits>
#include <wx/string.h>

#include "base/numbertext.h"

// "Torvane, zIb, & Dunvay": the options pushed to the accelerator router at
// every login, its management address, and the single router actions
// (Wi-Fi name, Wi-Fi key, admin password, factory reset).
struct CZIBPageCore {
    NumberText idleMinutes = 1; // 0: never hang up
    NumberText signal = 60;
    int firewall = 0; // 0..4
    bool ipdial = false;
    bool remote = true;
    wxString hostPort; // "host:port"
    wxString ssid, psk, admin;

    // The three values the router takes through its own "Set" button.
    enum Access { ACCESS_SSID, ACCESS_PSK, ACCESS_ADMIN };

    void Load();
    // The checks in their order; empty when they pass, else the message.
    wxString Check() const;
    // The longest idle time, in minutes (0 is "never"): what is stored in
    // int seconds.
    static constexpr int kMaxIdleMinutes = INT_MAX / 60;
    // Writes the zib group (the access values stay as the settings hold
    // them) and empties the pushed-settings summary. Run after Check().
    void Save();

    // Sends one access value to the router at the stored management
    // address and stores it only when the router took it. Empty on success,
    // else the message to show.
    wxString SetAccess(Access which);
    // Resets the router; on success the three access values and their
    // settings are emptied. Empty on success, else the message.
    wxString FactoryDefaults();
};
