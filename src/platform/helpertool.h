// The helper tool installed outside the application. It is run with the
// single argument "start" or "stop" and never waited for. Its path comes
// from the caller (the settings layer reads it); a system without the tool
// simply goes without it.
#pragma once

#include <wx/string.h>

class HelperTool {
public:
    virtual ~HelperTool() = default;
    virtual void Start(const wxString& path) = 0;
    virtual void Stop(const wxString& path) = 0;
    virtual bool IsInstalled(const wxString& path) = 0;
};

// The process-wide helper tool. Until one is installed, the one below is
// used.
HelperTool& GetHelperTool();
void SetHelperTool(HelperTool* tool);

// Runs the tool at the given path through the process-wide Launcher. A
// missing tool or a failed start is logged, nothing more.
class InstalledHelperTool : public HelperTool {
public:
    void Start(const wxString& path) override { Run(path, "start"); }
    void Stop(const wxString& path) override { Run(path, "stop"); }
    bool IsInstalled(const wxString& path) override;

private:
    void Run(const wxString& path, const wxString& argument);
};
