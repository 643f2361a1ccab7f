// One send/receive on a worker thread of its own: up to the configured
// number of attempts, each a complete mail transaction, with a wait between
// failed ones; with concurrent receiving the receive phase runs at the same
// time on a second server connection (CMailReaderThread). Exactly one
// EVT_MAIL_DONE goes to the event sink at the end, after every object of the
// last attempt is released, carrying MAIL_RESULT_OK or MAIL_RESULT_FAILED as
// its integer and the run's sequence number as its extra long.
//
// The object owns its thread: the owner keeps it until the event arrived
// (or cancels it) and destroys it; the destructor cancels and joins.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class CMail;
class wxEvtHandler;

class CMailReaderThread {
public:
    // Starts the concurrent receive on the transaction (not owned) at once.
    explicit CMailReaderThread(CMail* mail);
    ~CMailReaderThread();
    void Join();
    // False when the receive failed.
    bool Succeeded() const { return m_ok.load(); }

private:
    void Entry();
    CMail* m_mail;
    std::atomic<bool> m_ok{false};
    std::thread m_thread;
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
    bool IsDone() const { return m_done.load(); }
    // The number carried by this run's EVT_MAIL_DONE.
    long Sequence() const { return m_sequence; }

    // The number for the next run's EVT_MAIL_DONE. Transfers and password
    // requests draw from this one counter, so that no two runs share one.
    static long NextSequence();

    // Transactions built so far in this process (the first empties the log).
    static int TransactionCount();

private:
    void Entry();
    // One attempt; true when it failed.
    bool RunAttempt(int attempt, int attempts, int waitSeconds);
    std::unique_ptr<CMail> MakeTransaction(bool blockrestart, bool first);

    wxEvtHandler* m_sink;
    long m_sequence;
    std::recursive_mutex m_lock; // guards the three pointers and m_attemptRunning
    std::unique_ptr<CMail> m_mail, m_receiveMail;
    std::unique_ptr<CMailReaderThread> m_reader;
    bool m_attemptRunning = false;
    std::atomic<bool> m_cancelRequested{false};
    std::atomic<bool> m_done{false};
    std::mutex m_doneMutex;
    std::condition_variable m_doneCv;
    std::thread m_thread;
};
