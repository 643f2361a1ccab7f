#pragma once

#include <wx/string.h>

// "Miscellaneous": resuming downloads, the automatic transfers with their
// pause, and the relay control of the local SMTP server.
struct CMiscPageCore {
    bool restartDownloads = false;
    bool automaticTransfers = false;
    wxString intervalText;
    bool keepAlive = false;
    int keepAliveSeconds = 0;
    bool autoTerminate = false;
    int terminateMinutes = 0;
    bool relayByDomain = false;
    wxString relayAddress;
    wxString domain;

    void Load();
    // The checks in their order; empty when they pass, else the message.
    wxString Check() const;
    // Writes the Sat and Tracking groups and "Pelmo.Ini", then restarts the
    // automatic-transfer timer.
    void Save();
};
