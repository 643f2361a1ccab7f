// Starting and stopping the outside helper tool (platform/helpertool.h) at
// the path of the setting Misc/helpertool. The calls return at once; only
// Restart pauses its caller for a second.
#pragma once

#include <wx/string.h>

class CMacHelper {
public:
    virtual ~CMacHelper() = default;
    static void Start();
    static void Stop();
    // Stop, a one-second pause, then Start.
    static void Restart();
    // True when a file exists at the tool's path.
    static bool IsInstalled();
    // The configured path (default "/usr/local/bin/pelmohelper"), read
    // fresh from the settings each time and never written back.
    static wxString Path();
};
