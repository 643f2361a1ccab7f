/*
 * Hands work from a worker thread to the GUI thread and back: Run queues a wxThreadEvent carrying
 * a shared Request, Serve runs it on the GUI thread and signals its condition variable, and the
 * worker returns the stored result.
 */
#include "app/core/mainthreadrunner.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <wx/filename.h>
#include <wx/thread.h>

#include "base/launch.h"
#include "platform/events.h"

namespace {

// Held through a shared_ptr by both the waiting worker and the event, so Serve can still finish it
// after the worker stopped waiting.
struct Request {
    std::function<bool()> work;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool result = false;
};

} // namespace

bool CMainThreadRunner::Run(std::function<bool()> work)
{
    if (m_closed.load())
        return false;
    if (wxThread::IsMain())
        return work();
    auto request = std::make_shared<Request>();
    request->work = std::move(work);
    auto* event = new wxThreadEvent(wxEVT_THREAD, ID_APP_RUN_COMMAND);
    event->SetPayload(request);
    wxQueueEvent(m_target, event);
    std::unique_lock<std::mutex> lock(request->mutex);
    // Waits in 100 ms slices because Close() notifies nothing, so m_closed is checked between
    // them.
    while (!request->finished) {
        if (m_closed.load())
            return false;
        request->done.wait_for(lock, std::chrono::milliseconds(100));
    }
    return request->result;
}

void CMainThreadRunner::Serve(wxThreadEvent& event)
{
    auto request = event.GetPayload<std::shared_ptr<Request>>();
    if (!request)
        return;
    bool result = false;
    // An exception from the work counts as false, so the waiting worker still gets an answer.
    try {
        result = request->work();
    } catch (...) {
        result = false;
    }
    std::lock_guard<std::mutex> lock(request->mutex);
    request->result = result;
    request->finished = true;
    request->done.notify_all();
}

bool RunCommandLine(const wxString& commandLine, const wxString& workDir)
{
    wxString program, arguments;
    SplitCommandLine(commandLine, program, arguments);
    // A folder can carry the executable bit, so one is opened as a document.
    const bool executable = wxFileName::IsFileExecutable(program) && !wxFileName::DirExists(program);
    return OpenFile(commandLine, executable ? OpenAs::Program : OpenAs::Document, workDir);
}
