#pragma once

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
    // The longest interval (a day), keep-alive period (a day) and pause
    // (a week).
    static constexpr int kMaxIntervalMinutes = 24 * 60;
    static constexpr int kMaxKeepAliveSeconds = 24 * 60 * 60;
    static constexpr int kMaxTerminateMinutes = 7 * 24 * 60;
    // Writes the Sat and Tracking groups and "Pelmo.Ini", then restarts the
    // automatic-transfer timer.
    void Save();
};
