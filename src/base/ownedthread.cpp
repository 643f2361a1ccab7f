/*
 * Runs each entry on a std::thread whose lambda holds its own copies of the name, the entry, the
 * stop token and a shared Status, so the owner only waits on Status under a bound, joins, or
 * detaches. A process-wide Census counts the entries still running, for WaitForAll. EventGate
 * forwards queued events to its target under a mutex until Close clears it.
 */
#include "base/ownedthread.h"

#include <exception>
#include <wx/log.h>

namespace {

// The entries running in the process. Never destroyed: a thread let go may
// still end while the program's statics go.
struct Census {
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;

    void Add(int n)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            running += n;
        }
        changed.notify_all();
    }
};

Census& ThreadCensus()
{
    static Census* census = new Census;
    return *census;
}

} // namespace

OwnedThread::~OwnedThread() { StopAndJoin(); }

void OwnedThread::Start(std::string name, Entry entry)
{
    m_name = std::move(name);
    m_status = std::make_shared<Status>();
    // Counted before the thread exists, so WaitForAll never sees zero while a started entry is yet
    // to run; the catch takes the count back when std::thread throws.
    ThreadCensus().Add(1);
    // The thread keeps its own copies: it never reaches back into this
    // object, which may be gone when a bounded join gave up on it.
    try {
        m_thread = std::thread([status = m_status, name = m_name, entry = std::move(entry), token = m_stop.get_token()] {
            try {
                entry(token);
            } catch (const std::exception& e) {
                wxLogError("%s: unexpected error: %s", name, e.what());
            } catch (...) {
                wxLogError("%s: unexpected error", name);
            }
            {
                std::lock_guard<std::mutex> lock(status->mutex);
                status->done = true;
            }
            status->ended.notify_all();
            // Dropped only after done is published, so a zero count means every entry has
            // returned.
            ThreadCensus().Add(-1);
        });
    } catch (...) {
        ThreadCensus().Add(-1);
        throw;
    }
}

bool OwnedThread::WaitForAll(std::chrono::milliseconds bound)
{
    Census& census = ThreadCensus();
    std::unique_lock<std::mutex> lock(census.mutex);
    return census.changed.wait_for(lock, bound, [&] { return census.running == 0; });
}

bool OwnedThread::Running() const
{
    if (!m_status)
        return false;
    std::lock_guard<std::mutex> lock(m_status->mutex);
    return !m_status->done;
}

bool OwnedThread::Join(std::chrono::milliseconds bound)
{
    if (!m_thread.joinable())
        return true;
    // A thread cannot wait for itself (its entry let its owner go).
    if (m_thread.get_id() == std::this_thread::get_id())
        return false;
    {
        std::unique_lock<std::mutex> lock(m_status->mutex);
        // std::thread::join takes no timeout, so the bound is kept on Status; join follows only
        // once done is set, when just the thread's last steps remain.
        if (!m_status->ended.wait_for(lock, bound, [this] { return m_status->done; }))
            return false;
    }
    m_thread.join();
    return true;
}

void OwnedThread::Join()
{
    // Skipped on the thread itself, where join would throw resource_deadlock_would_occur.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

bool OwnedThread::StopAndJoin()
{
    RequestStop();
    if (Join(m_joinBound))
        return true;
    if (m_thread.get_id() != std::this_thread::get_id())
        wxLogError("%s: the thread did not end in time; it finishes on its own", m_name);
    // Join returned false, so the thread is still joinable, and destroying a joinable std::thread
    // calls std::terminate.
    m_thread.detach();
    return false;
}

bool OwnedThread::SleepFor(std::stop_token token, std::chrono::milliseconds duration)
{
    std::mutex mutex;
    std::condition_variable_any wakeUp;
    std::unique_lock<std::mutex> lock(mutex);
    // Nothing notifies this local variable: only the stop request, through the stop_token
    // overload, or the timeout ends the wait, and the false predicate ignores spurious wakeups.
    wakeUp.wait_for(lock, token, duration, [] { return false; });
    return !token.stop_requested();
}

void EventGate::QueueEvent(wxEvent* event)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The lock makes Close wait for a send in progress, so no event reaches the target after Close
    // returns; a dropped event is deleted because QueueEvent owns it.
    if (m_target)
        m_target->QueueEvent(event);
    else
        delete event;
}

void EventGate::AddPendingEvent(const wxEvent& event) { QueueEvent(event.Clone()); }

void EventGate::Close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_target = nullptr;
}
