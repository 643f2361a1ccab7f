// Follows the PPP daemon's log file while a link that dialled through the
// operating system exists, and copies every new line into that link's
// application log as "     PPP <message>".
//
// The owner stops and joins the monitor before it goes (Stop, or the
// destructor), also when the file failed to open: the thread never outlives
// the link it logs through.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include <wx/string.h>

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
    void Entry();
    // One pass: reads what was appended since `m_position`.
    void Pass();

    CIPDialOwner* m_owner;
    int m_fd = -1;
    bool m_enabled = true;
    long long m_position = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
