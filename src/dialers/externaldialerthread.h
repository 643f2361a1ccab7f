// The held external link: a server link that opens the network as the
// connection settings say, logs in and then stays, keeping the link up for
// other programs, until its owner ends it. Dial, login and goodbye run on
// the link's own thread while the caller waits; ending the thread closes
// the link there (hanging up a link it dialled). The owner joins the thread
// and deletes the object; it never deletes itself.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <wx/string.h>

#include "transfer/ipglue.h"

class CExternalDialerThread : public CIPGlue {
public:
    // No event window; appends to the application log. The thread starts
    // idling at once.
    CExternalDialerThread();
    // Ends and joins the thread, then the link part goes (gateway signal 2).
    ~CExternalDialerThread() override;

    // Opens the network and the server connection and logs in with the
    // control port's login override when one is set (and clears it), else
    // with the gateway account. False with the reason in `message`.
    bool DialAndLogin(wxString& message);
    // Says goodbye to the server; the link stays open. False with the
    // reason in `message`.
    bool Disconnect(wxString& message);
    bool IsNetworkUp();

    // Asks the thread to end: it closes the link and returns. Does not wait.
    void End();
    // Waits until the thread has ended.
    void Join();

private:
    void Entry();
    // Runs `task` on the link's thread and waits for its result.
    bool RunOnThread(const std::function<bool()>& task);

    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::function<bool()> m_task;
    bool m_taskDone = false;
    bool m_taskResult = false;
    bool m_end = false;
    std::thread m_thread;
};
