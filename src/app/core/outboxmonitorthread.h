// The outbox monitor: once a second it looks at the outbound file-transfer
// folders and the outbox, posts ID_TRAY_MAIL_WAITING while something waits
// and one ID_TRAY_OUTBOX_EMPTY when nothing waits any more, and starts a
// silent send/receive on every twelfth pass in which an immediate-transfer
// folder is the first with files (unless automatic transfers are paused).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <wx/event.h>
#include <wx/string.h>

class COutBoxMonitorThread {
public:
    // Runs a silent send/receive and returns when it is over or `stop` is
    // set.
    using Transfer = std::function<void(const std::atomic<bool>& stop)>;

    // Starts the thread. `sink` gets the events (wxEVT_THREAD with their
    // ids); without `transfer` the transparent trigger asks the main window.
    COutBoxMonitorThread(wxEvtHandler* sink, const wxString& outbox, Transfer transfer = {}, int passMs = 1000);
    // Stops the thread and waits for it (a transfer in progress is asked to
    // stop waiting).
    ~COutBoxMonitorThread();
    COutBoxMonitorThread(const COutBoxMonitorThread&) = delete;
    COutBoxMonitorThread& operator=(const COutBoxMonitorThread&) = delete;

    void Stop();

private:
    void Entry();
    bool Sleep();

    wxEvtHandler* m_sink;
    wxString m_outbox;
    Transfer m_transfer;
    int m_passMs;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::thread m_thread;
};
