// A worker thread that belongs to one object: started with an entry
// function, asked to stop through its stop token, joined within a bound.
//
// The entry runs behind an exception barrier: whatever it throws is caught
// and logged with the thread's name, and the thread ends cleanly.
//
// Lifetime. The owner stops and joins the thread before anything the entry
// uses goes. When a bounded join gives up, the thread is let go and runs to
// its end on its own; so an entry that can outlive its join holds everything
// it touches itself (a shared_ptr captured by the entry), never its owner's
// `this`, and reaches outside handlers only through an EventGate that the
// owner closes when it gives up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <wx/event.h>

class OwnedThread {
public:
    using Entry = std::function<void(std::stop_token)>;
    // How long the destructor waits for the entry to return.
    static constexpr std::chrono::milliseconds kDefaultJoinBound{60000};

    OwnedThread() = default;
    // Starts `entry` at once (see Start).
    OwnedThread(std::string name, Entry entry) { Start(std::move(name), std::move(entry)); }
    // StopAndJoin.
    ~OwnedThread();
    OwnedThread(const OwnedThread&) = delete;
    OwnedThread& operator=(const OwnedThread&) = delete;

    // Starts the entry on a new thread. `name` goes into the log line of an
    // exception the entry lets out. One start per object.
    void Start(std::string name, Entry entry);
    // Asks the entry to end: its stop token reports it and SleepFor wakes.
    void RequestStop() { m_stop.request_stop(); }
    bool StopRequested() const { return m_stop.stop_requested(); }
    // True from the start until the entry has returned.
    bool Running() const;
    // Waits up to `bound` for the entry to return, and joins the thread
    // when it did. True when no thread is left running (also when none was
    // started); false when the bound passed first.
    bool Join(std::chrono::milliseconds bound);
    // Waits for the entry to return, without a bound, and joins the thread.
    void Join();
    // Asks the entry to stop and joins within the join bound. False when the
    // entry was still running then: the thread is let go (see above).
    bool StopAndJoin();
    void SetJoinBound(std::chrono::milliseconds bound) { m_joinBound = bound; }
    std::chrono::milliseconds JoinBound() const { return m_joinBound; }

    // Waits `duration`, or less when a stop is requested through `token`.
    // False when it ended because of the stop request.
    static bool SleepFor(std::stop_token token, std::chrono::milliseconds duration);
    // Waits up to `bound` until no entry of any OwnedThread of the process
    // is running, those of threads let go by a bounded join included (the
    // end of the program: what still runs then is cut off). True when none
    // is left.
    static bool WaitForAll(std::chrono::milliseconds bound);

private:
    // What the running thread shares with its owner: whether it has ended.
    struct Status {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
    };

    std::string m_name;
    std::shared_ptr<Status> m_status;
    std::stop_source m_stop;
    std::thread m_thread;
    std::chrono::milliseconds m_joinBound = kDefaultJoinBound;
};

// Passes every event queued to it on to its target until it is closed;
// afterwards queued events are dropped. A thread that may outlive its owner
// posts through a gate its owner closes when it gives up on the thread, so
// that a late event never reaches a handler that is gone. Only queued
// events pass (wxQueueEvent, AddPendingEvent).
class EventGate : public wxEvtHandler {
public:
    explicit EventGate(wxEvtHandler* target) : m_target(target) {}
    void QueueEvent(wxEvent* event) override;
    void AddPendingEvent(const wxEvent& event) override;
    // No event passes once this returns.
    void Close();

private:
    std::mutex m_mutex;
    wxEvtHandler* m_target;
};
