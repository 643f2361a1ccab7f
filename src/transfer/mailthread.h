// One send/receive on a worker thread of its own: up to the configured
// number of attempts, each a complete mail transaction, with a wait between
// failed ones; with concurrent receiving the receive phase runs at the same
// time on a second server connection (CMailReaderThread). Exactly one
// EVT_MAIL_DONE goes to the event sink at the end, after every object of the
// last attempt is released, carrying MAIL_RESULT_OK or MAIL_RESULT_FAILED as
// its integer and the run's sequence number as its extra long.
//
// The run reads the number of attempts from the settings once; each attempt
// reads the settings once at its start (TransferSettings) and hands that
// copy to its transactions, so a save during an attempt reaches the next one.
//
// The object owns its thread: the owner keeps it until the event arrived
// (or cancels it) and destroys it; the destructor cancels and joins within
// the join bound. Everything the thread touches lives in a run state that
// the thread shares, so a run that outlasts the bound finishes on its own
// without touching this object or the event sink (its events are dropped).
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "base/ownedthread.h"

class CMail;
class wxEvtHandler;

class CMailReaderThread {
public:
    // Starts the concurrent receive on the transaction (not owned) at once.
    explicit CMailReaderThread(CMail* mail);
    // Joins: the transaction's cancel flag ends every wait of the receive.
    ~CMailReaderThread();
    void Join();
    // False when the receive failed.
    bool Succeeded() const { return m_ok.load(); }

private:
    void Entry();
    CMail* m_mail;
    std::atomic<bool> m_ok{false};
    OwnedThread m_thread;
};

class CMailThread {
public:
    // `sink` receives EVT_MAIL_DONE; null takes the application context's.
    explicit CMailThread(wxEvtHandler* sink = nullptr);
    ~CMailThread();
    CMailThread(const CMailThread&) = delete;
    CMailThread& operator=(const CMailThread&) = delete;

    // Stops the transfer: every wait of the running attempt ends within
    // about a second and no further attempt starts. Also holds when it
    // comes before the thread began. Callable from any thread; returns 0.
    int Cancel();
    // Waits up to `timeoutMs` for the thread to end; true when it ended.
    bool WaitDone(int timeoutMs);
    bool IsDone() const;
    // The number carried by this run's EVT_MAIL_DONE.
    long Sequence() const;
    // How long the destructor waits for a cancelled run to end.
    void SetJoinBound(std::chrono::milliseconds bound) { m_thread.SetJoinBound(bound); }

    // The number for the next run's EVT_MAIL_DONE. Transfers and password
    // requests draw from this one counter, so that no two runs share one.
    static long NextSequence();

    // Transactions built so far in this process (the first empties the log).
    static int TransactionCount();

private:
    struct Run;
    std::shared_ptr<Run> m_run;
    OwnedThread m_thread;
};
