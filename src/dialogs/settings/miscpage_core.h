#pragma once

#include <climits>
#include <wx/string.h>

#include "base/numbertext.h"

// "Miscellaneous": resuming downloads, the automatic transfers with their
// pause, and the relay control of the local SMTP server.
struct CMiscPageCore {
    bool restartDownloads = false;
    bool automaticTransfers = false;
    wxString intervalText;
    bool keepAlive = false;
    NumberText keepAliveSeconds = 0;
    bool autoTerminate = false;
    NumberText terminateMinutes = 0;
    bool relayByDomain = false;
    wxString relayAddress;
    wxString domain;

    void Load();
    // The checks in their order; empty when they pass, else the message.
    wxString Check() const;
    // The longest interval, keep-alive period and pause that still fit the
    // arithmetic they go into: the update and pause timers take their
    // periods in int milliseconds, and the pause's end is stored in int
    // seconds.
    static constexpr int kMaxIntervalMinutes = INT_MAX / (60 * 1000);
    static constexpr int kMaxKeepAliveSeconds = INT_MAX / 1000;
    static constexpr int kMaxTerminateMinutes = INT_MAX / 60;
    // Writes the Sat and Tracking groups and "Pelmo.Ini", then restarts the
    // automatic-transfer timer.
    void Save();
};
