// The outbox monitor: once a second it looks at the outbound file-transfer
// folders and the outbox, posts ID_TRAY_MAIL_WAITING while something waits
// and one ID_TRAY_OUTBOX_EMPTY when nothing waits any more, and starts a
// silent send/receive on the twelfth pass in which an immediate-transfer
// folder is the first with files and holds one that no transfer was started
// for yet (unless automatic transfers are paused). A file the transfer left
// waits for the user; after a transfer that failed, the monitor starts none
// until one went well or the automatic transfers would try again.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <wx/event.h>
#include <wx/string.h>

#include "base/ownedthread.h"

class COutBoxMonitorThread {
public:
    // Runs a silent send/receive and returns when it is over or `stop` is
    // set.
    using Transfer = std::function<void(const std::atomic<bool>& stop)>;

    // Starts the thread. `sink` gets the events (wxEVT_THREAD with their
    // ids); without `transfer` the transparent trigger asks the main window.
    // `minuteMs`: the unit of the automatic transfers' interval.
    COutBoxMonitorThread(wxEvtHandler* sink, const wxString& outbox, Transfer transfer = {}, int passMs = 1000,
                         int minuteMs = 60000);
    // Stops the thread and waits for it, within the join bound (a transfer
    // in progress is asked to stop waiting). A thread still running then
    // finishes on its own and posts nothing more.
    ~COutBoxMonitorThread();
    COutBoxMonitorThread(const COutBoxMonitorThread&) = delete;
    COutBoxMonitorThread& operator=(const COutBoxMonitorThread&) = delete;

    void Stop() { m_thread.RequestStop(); }

private:
    struct State;
    std::shared_ptr<State> m_state;
    OwnedThread m_thread;
};
