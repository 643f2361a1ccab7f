/*
 * Runs one compressed-browsing period on a worker thread and carries its handshake with the GUI
 * thread. Entry chooses the online or offline period of the CFirefox object. Inside that period,
 * LaunchAndSync posts a launch request and waits on m_wake for SetLaunchedPid, and RequestStop
 * sets m_stop and wakes the same wait. Every wait shares m_waitMutex and wakes at least every
 * kSliceMs to poll the framework's destroy flag, which sends no notification of its own.
 */
#include "integration/lumothread.h"

#include <chrono>
#include <wx/event.h>
#include <wx/log.h>

#include "integration/firefox.h"
#include "platform/events.h"

// Defaults in milliseconds: 30 s for the launch answer, 250 ms between process searches, and
// passes of 3 s online and 1 s offline.
std::atomic<int> CLumoThread::s_launchAnswerMs{30000};
std::atomic<int> CLumoThread::s_searchPauseMs{250};
std::atomic<int> CLumoThread::s_onlinePassMs{3000};
std::atomic<int> CLumoThread::s_offlinePassMs{1000};

namespace {
// With the default pause, 75 fruitless searches spend about 18.75 s pausing before giving up.
constexpr int kSearchTries = 75;
constexpr int kSliceMs = 100;
} // namespace

CLumoThread::CLumoThread(wxEvtHandler* sink, int mode)
    : wxThread(wxTHREAD_JOINABLE), m_eventSink(sink), m_mode(mode), m_browser(std::make_unique<CFirefox>(this))
{}

// Members are destroyed in reverse order, so without this reset the mutex and condition variable
// would go before the browser object, which was given this thread.
CLumoThread::~CLumoThread() { m_browser.reset(); }

void CLumoThread::SetLaunchedPid(int pid)
{
    {
        // Writing under the mutex means a waiter that has just checked the value cannot miss the
        // notification.
        std::lock_guard<std::mutex> lock(m_waitMutex);
        m_pid = pid;
    }
    m_wake.notify_all();
}

int CLumoThread::GetLaunchedPid()
{
    std::lock_guard<std::mutex> lock(m_waitMutex);
    return m_pid;
}

bool CLumoThread::IsBrowserInstalled() { return m_browser->IsInstalled(); }
void CLumoThread::KillBrowser() { m_browser->KillBrowser(); }
void CLumoThread::FactoryDefaults() { m_browser->FactoryDefaults(); }

void CLumoThread::RequestStop()
{
    {
        std::lock_guard<std::mutex> lock(m_waitMutex);
        m_stop = true;
    }
    m_wake.notify_all();
}

// A thread that is not running answers from m_stop alone.
bool CLumoThread::StopRequested() { return m_stop.load() || (IsRunning() && TestDestroy()); }

bool CLumoThread::SleepUnlessStopped(int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock<std::mutex> lock(m_waitMutex);
    for (;;) {
        if (m_stop.load())
            return true;
        // The mutex is released while TestDestroy runs, so SetLaunchedPid and RequestStop are not
        // held up meanwhile.
        lock.unlock();
        const bool destroy = IsRunning() && TestDestroy();
        lock.lock();
        if (destroy)
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            return false;
        // Each wait lasts at most kSliceMs: for ms = 250 the waits are 100, 100 and 50 ms, or
        // fewer when woken. An ms of 0 or less returns false after the stop checks.
        m_wake.wait_for(lock,
                        std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(kSliceMs)));
    }
}

void CLumoThread::Post(int request, const wxString& text)
{
    // Without a sink the event is dropped, which is the case for the profile-only instances.
    if (!m_eventSink)
        return;
    auto* event = new wxThreadEvent(wxEVT_THREAD, EVT_BROWSER);
    event->SetInt(request);
    event->SetString(text);
    wxQueueEvent(m_eventSink, event);
}

int CLumoThread::LaunchAndSync(const wxString& command)
{
    {
        std::lock_guard<std::mutex> lock(m_waitMutex);
        // Resetting before the post keeps an answer from an earlier launch from counting as this
        // one.
        m_pid = LAUNCH_PID_PENDING;
    }
    Post(BROWSER_LAUNCH, command);

    // The answer comes from the GUI thread; wait without spinning, and not
    // past a stop request or the time limit.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(s_launchAnswerMs.load());
    int answer;
    {
        std::unique_lock<std::mutex> lock(m_waitMutex);
        while (m_pid == LAUNCH_PID_PENDING && !m_stop.load() && std::chrono::steady_clock::now() < end) {
            lock.unlock();
            const bool destroy = IsRunning() && TestDestroy();
            lock.lock();
            if (destroy)
                break;
            m_wake.wait_for(lock, std::chrono::milliseconds(kSliceMs));
        }
        // No answer in time, a stop or a destroy request counts as a failed launch, 0.
        answer = m_pid == LAUNCH_PID_PENDING ? 0 : m_pid;
    }

    if (answer == -1) {
        // Started without a known id: look for the browser on our profile.
        for (int attempt = 0; attempt < kSearchTries && !StopRequested(); ++attempt) {
            const auto pids = m_browser->FindRunning();
            if (!pids.empty())
                return pids.front();
            if (SleepUnlessStopped(s_searchPauseMs.load()))
                break;
        }
    }
    if (answer > 0)
        return answer;
    Post(BROWSER_MESSAGE, "Lumo launch sync error.");
    return answer;
}

wxThread::ExitCode CLumoThread::Entry()
{
    try {
        // When the browser is not installed, the period ends at once with BROWSER_ENDED; a mode
        // that is neither value does the same.
        if (m_browser->IsInstalled()) {
            wxString error;
            if (m_mode == BROWSE_ONLINE) {
                // A failed period posts only its message, never BROWSER_ENDED.
                if (!m_browser->Browse(error)) {
                    Post(BROWSER_MESSAGE, "Connection failed: " + error);
                    return 0;
                }
            } else if (m_mode == BROWSE_OFFLINE) {
                if (!m_browser->RunOffline(error)) {
                    Post(BROWSER_MESSAGE, "Offline error: " + error);
                    return 0;
                }
            }
        }
        Post(BROWSER_ENDED);
    } catch (const std::exception& e) {
        wxLogMessage("Compressed browsing ended by an error: %s", e.what());
        Post(BROWSER_MESSAGE, "Connection failed: Unknown error.");
    } catch (...) {
        wxLogMessage("Compressed browsing ended by an unknown error.");
        Post(BROWSER_MESSAGE, "Connection failed: Unknown error.");
    }
    return 0;
}

void CLumoThread::UpdateProfileAndStopBrowser()
{
    // Building the object rewrites the profile. It is never started and is destroyed on return.
    CLumoThread thread(nullptr, BROWSE_OFFLINE);
    thread.KillBrowser();
}
