// Follows the PPP daemon's log file while a link that dialled through the
// operating system exists, and copies every new line into that link's
// application log as "     PPP <message>".
//
// The owner stops and joins the monitor before it goes (Stop, or the
// destructor), also when the file failed to open. A thread still running
// after the join bound finishes on its own and logs nothing more: the
// thread never logs through a link that is gone.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <wx/string.h>

#include "base/ownedthread.h"
#include "dialers/dialowner.h"

// Where pppd writes its log unless the settings name another file.
inline constexpr const char* kDefaultPPPLogPath = "/var/log/ppp.log";

class CPPPLogMonThread {
public:
    // Opens `path` (the platform's PPP log file) and starts following it.
    CPPPLogMonThread(CIPDialOwner* owner, const wxString& path);
    ~CPPPLogMonThread();
    CPPPLogMonThread(const CPPPLogMonThread&) = delete;
    CPPPLogMonThread& operator=(const CPPPLogMonThread&) = delete;

    // Asks the thread to end and waits for it. Safe to call twice.
    void Stop();
    bool IsEnabled() const { return m_enabled; }

    // Pause between two passes over the file.
    static constexpr int kPassMs = 200;

private:
    struct State;
    bool m_enabled = true;
    std::shared_ptr<State> m_state;
    OwnedThread m_thread;
};
