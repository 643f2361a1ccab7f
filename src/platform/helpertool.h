// The helper tool installed outside the application. It is run with the
// single argument "start" or "stop" and never waited for. Its path is the
// setting Misc/helpertool (default "/usr/local/bin/pelmohelper"); a system
// without the tool simply goes without it.
#pragma once

#include <wx/string.h>

class HelperTool {
public:
    virtual ~HelperTool() = default;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual bool IsInstalled() = 0;
};

// The process-wide helper tool. Until one is installed, the one below is
// used.
HelperTool& GetHelperTool();
void SetHelperTool(HelperTool* tool);

// Runs the tool at the configured path through the process-wide Launcher.
// A missing tool or a failed start is logged, nothing more.
class InstalledHelperTool : public HelperTool {
public:
    void Start() override { Run("start"); }
    void Stop() override { Run("stop"); }
    bool IsInstalled() override;
    // The configured path, read fresh from the settings each time.
    static wxString Path();

private:
    void Run(const wxString& argument);
};
