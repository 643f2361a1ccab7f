// The thread of one compressed-browsing period. The main window starts it
// with its answer to "Browse online?" as the mode and answers its launch
// requests; start-up, the account change and the factory reset build one
// without an event sink only to rewrite the browser profile, stop the
// browser or restore the profile, and delete it unrun.
//
// Events: wxThreadEvent of type wxEVT_THREAD and id EVT_BROWSER, queued to
// the event sink; GetInt() is BROWSER_ENDED, BROWSER_LAUNCH (GetString():
// the command to start; answer with SetLaunchedPid) or BROWSER_MESSAGE
// (GetString(): the text to show).
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <wx/string.h>
#include <wx/thread.h>

class wxEvtHandler;
class CFirefox;

enum {
    BROWSE_ONLINE = 2,  // "Yes" of the question
    BROWSE_OFFLINE = 8, // "No"
};
inline constexpr int LAUNCH_PID_PENDING = -99999;

class CLumoThread : public wxThread {
public:
    // Builds the browser object, which rewrites the browser profile from
    // the settings. The thread is joinable: its owner asks it to stop
    // (RequestStop or the framework's Delete) and waits for it.
    CLumoThread(wxEvtHandler* sink, int mode);
    ~CLumoThread() override;

    // The launch answer of the main window: the browser's process id, 0
    // when the launch failed, -1 when it started without a known id.
    void SetLaunchedPid(int pid);
    int GetLaunchedPid();

    bool IsBrowserInstalled();
    void KillBrowser();
    void FactoryDefaults();

    // Asks a running period to end: the browser is sent SIGTERM and the
    // link is closed. Wakes every wait of the thread.
    void RequestStop();
    bool StopRequested();
    // Sleeps up to `ms`; true when a stop was requested meanwhile.
    bool SleepUnlessStopped(int ms);

    // Has the browser launched and finds its process: posts
    // BROWSER_LAUNCH and waits for the answer (at most 30 s, or until a
    // stop request). For -1 the browser is looked for among this user's
    // processes on our profile. A process id above 0 is returned as it is;
    // otherwise "Lumo launch sync error." is posted and the answer
    // returned.
    int LaunchAndSync(const wxString& command);

    // Posts an EVT_BROWSER event with that request and text to the sink.
    void Post(int request, const wxString& text = wxEmptyString);
    wxEvtHandler* Sink() const { return m_eventSink; }
    CFirefox& Browser() { return *m_browser; }

    // How long LaunchAndSync waits for the answer, and the pause between
    // two searches of the process list (tests shorten them).
    static std::atomic<int> s_launchAnswerMs;
    static std::atomic<int> s_searchPauseMs;
    // The pass of the watch loop: online (reconnect, heartbeat) and
    // offline.
    static std::atomic<int> s_onlinePassMs;
    static std::atomic<int> s_offlinePassMs;

    // The short-lived use of start-up and of an account change: rewrite
    // the browser profile and stop a browser left running on it.
    static void UpdateProfileAndStopBrowser();

protected:
    ExitCode Entry() override;

private:
    wxEvtHandler* m_eventSink;
    int m_pid = LAUNCH_PID_PENDING;
    int m_mode;
    std::unique_ptr<CFirefox> m_browser;
    std::mutex m_waitMutex;
    std::condition_variable m_wake;
    std::atomic<bool> m_stop{false};
};
