// Runs work on the GUI thread for a worker thread and hands the result
// back. Every call carries its own request, so calls from several workers
// at once each get their own answer.
#pragma once

#include <atomic>
#include <functional>
#include <wx/event.h>

class CMainThreadRunner {
public:
    // `target` receives one wxEVT_THREAD event with id ID_APP_RUN_COMMAND per
    // request and must pass it to Serve() on the GUI thread.
    explicit CMainThreadRunner(wxEvtHandler* target) : m_target(target) {}

    // Runs `work` at once on the GUI thread; from any other thread, queues it
    // and waits for its result. False without running it once Close() was
    // called.
    bool Run(std::function<bool()> work);
    // The GUI thread's half: runs the request the event carries.
    static void Serve(wxThreadEvent& event);
    // Refuses new requests and ends the waits of queued ones with false.
    void Close() { m_closed.store(true); }

private:
    wxEvtHandler* m_target;
    std::atomic<bool> m_closed{false};
};

// Runs a command line (a program or a document, with its argument) with the
// given working folder, without changing this process's own.
bool RunCommandLine(const wxString& commandLine, const wxString& workDir);
