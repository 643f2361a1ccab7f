// Starting and stopping the outside helper tool (platform/helpertool.h).
// The calls return at once; only Restart pauses its caller for a second.
#pragma once

class CMacHelper {
public:
    virtual ~CMacHelper() = default;
    static void Start();
    static void Stop();
    // Stop, a one-second pause, then Start.
    static void Restart();
    // True when a file exists at the tool's path.
    static bool IsInstalled();
};
