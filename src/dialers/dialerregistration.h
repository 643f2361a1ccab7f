// Hooks the device dialers and the PPP log monitor into the server link.
#pragma once

#include <memory>

#include <wx/string.h>

class CIPGlue;
class CPPPLogMonThread;

// Registers "at", "zib", "ccp" and "maxwell" with the link's dialer factory.
// The application calls it once at start-up.
void RegisterDeviceDialers();

// A PPP log monitor that copies into a link's application log. Destroying
// it stops and joins the monitor thread; the link must outlive it.
class CLinkPPPLogMonitor {
public:
    CLinkPPPLogMonitor(CIPGlue& link, const wxString& pppLogPath);
    ~CLinkPPPLogMonitor();
    bool IsEnabled() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
