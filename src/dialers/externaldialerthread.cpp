#include "dialers/externaldialerthread.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "dialers/ipdialbase.h"
#include "settings/init.h"
#include "settings/registry.h"
#include "transfer/dialservice.h"
#include "transfer/ipglue.h"

namespace {

constexpr const char* kUnknownError = "Unknown error.";

wxString ErrorText(const CBlockingSocketException& e)
{
    char buffer[CIPGlue::kLineSize];
    e.GetErrorMessage(buffer, sizeof buffer);
    return wxString::FromUTF8(buffer);
}

} // namespace

// The held link itself and the hand-over of tasks to its thread. The thread
// holds it, so that it lives until the thread has ended.
class CExternalDialerThread::Link : public CIPGlue {
public:
    Link() : CIPGlue(nullptr, false) {}

    void Entry(std::stop_token token);
    // Runs `task` on the link's thread and waits for its result.
    bool RunOnThread(const std::function<bool()>& task);
    // The steps of DialAndLogin and Disconnect, on the link's thread.
    bool DialAndLogin(wxString& text);
    bool Disconnect(wxString& text);
    bool HangUpLink(wxString& text);
    bool HangUpUnconfirmed() const { return m_unconfirmed.load(); }

private:
    void End();

    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::function<bool()> m_task;
    bool m_taskDone = false;
    bool m_taskResult = false;
    bool m_end = false;
    // This link raised the network itself (a device or the dial-up), so
    // its hang-up is something to confirm. The link's thread only.
    bool m_dialled = false;
    std::atomic<bool> m_unconfirmed{false};
};

CExternalDialerThread::CExternalDialerThread() : m_link(std::make_shared<Link>())
{
    m_thread.Start("Held link", [link = m_link](std::stop_token token) { link->Entry(token); });
}

CExternalDialerThread::~CExternalDialerThread() { m_thread.StopAndJoin(); }

void CExternalDialerThread::Cancel() { m_link->Cancel(); }

void CExternalDialerThread::LetGo()
{
    m_link->RunOnThread([this] {
        m_link->KeepLink();
        return true;
    });
}

void CExternalDialerThread::Link::End()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_end = true;
    m_cond.notify_all();
}

void CExternalDialerThread::Link::Entry(std::stop_token token)
{
    std::stop_callback onStop(token, [this] { End(); });
    try {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_cond.wait(lock, [this] { return m_end || (m_task && !m_taskDone); });
            if (m_task && !m_taskDone) {
                const std::function<bool()> task = m_task;
                lock.unlock();
                bool result = false;
                try {
                    result = task();
                } catch (...) {}
                lock.lock();
                m_taskResult = result;
                m_taskDone = true;
                m_cond.notify_all();
                continue;
            }
            break; // asked to end
        }
        lock.unlock();
        // The link goes down here, on the link's own thread.
        CloseLink();
    } catch (const CBlockingSocketException& e) {
        Log(e.MessageText());
    } catch (...) {
        Log("Unknown exception");
    }
}

bool CExternalDialerThread::Link::RunOnThread(const std::function<bool()>& task)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_end)
        return false;
    m_task = task;
    m_taskDone = false;
    m_cond.notify_all();
    m_cond.wait(lock, [this] { return m_taskDone; });
    m_task = nullptr;
    return m_taskResult;
}

bool CExternalDialerThread::DialAndLogin(wxString& message) { return m_link->DialAndLogin(message); }

bool CExternalDialerThread::Link::DialAndLogin(wxString& message)
{
    wxString text = kUnknownError;
    const bool ok = RunOnThread([this, &text] {
        try {
            Connect();
            m_dialled = CIPDialBase::IsDeviceConnected() || GetDialService().IsRemembered();
            const auto settings = Settings(); // the copy the opening took
            if (LoginAccount(settings->gateway.username, settings->gateway.password, settings->connection.type, true)) {
                // Held up: a refused hang-up keeps the device to ask again.
                KeepDeviceAfterFailedHangup();
                return true;
            }
            text = wxString::FromUTF8(m_lastReply);
            return false;
        } catch (const CBlockingSocketException& e) {
            text = ErrorText(e);
        } catch (...) {
            text = kUnknownError;
        }
        // A half-made connection is no link to report as up.
        m_socket->Close();
        return false;
    });
    // The override serves this dial only, whatever became of it.
    GetRegistry().ClearLoginOverride();
    if (!ok)
        message = text;
    return ok;
}

bool CExternalDialerThread::Disconnect(wxString& message)
{
    m_saidGoodbye = true;
    return m_link->Disconnect(message);
}

bool CExternalDialerThread::Link::Disconnect(wxString& message)
{
    wxString text = kUnknownError;
    const bool ok = RunOnThread([this, &text] {
        // A goodbye the server does not take (it ended the session after
        // its idle time, or is gone) gives the server connection up and
        // hangs nothing up: the hang-up that follows is the link's own,
        // and its result alone says whether the link went down.
        const bool kept = m_keepLink;
        m_keepLink = true;
        bool said = false;
        try {
            Logout();
            said = true;
        } catch (const CBlockingSocketException& e) {
            text = ErrorText(e);
        } catch (...) {
            text = kUnknownError;
        }
        m_keepLink = kept;
        return said;
    });
    if (!ok) {
        message = text;
        Log("The server did not take the goodbye: " + text);
    }
    return ok;
}

bool CExternalDialerThread::HangUp(wxString& message) { return m_link->HangUpLink(message); }

bool CExternalDialerThread::Link::HangUpLink(wxString& message)
{
    wxString why;
    const bool ok = RunOnThread([this, &why] {
        try {
            m_socket->Close();
        } catch (const CBlockingSocketException&) {
            // The hang-up matters more than a failed close.
        }
        const auto settings = Settings();
        if (!m_dialled || !settings->NeedsDialling() || settings->connection.leaveopen)
            return true;
        // A dial-up no longer remembered was stopped already: nothing of
        // this link is up to hang up. What the link dialled decides, not
        // what the connection table now says of the type.
        const bool device = WhatItDialled() == Dialled::kDevice ||
            (WhatItDialled() == Dialled::kNothing && CInit().HasIpDial(settings->connection.type));
        if (!device && !GetDialService().IsRemembered()) {
            m_dialled = false;
            KeepLink();
            return true;
        }
        try {
            if (HangUp()) {
                m_dialled = false;
                KeepLink(); // the end of the link asks nothing more
                return true;
            }
        } catch (const CBlockingSocketException& e) {
            why = ErrorText(e);
        } catch (...) {
            why = kUnknownError;
        }
        return false;
    });
    m_unconfirmed.store(!ok);
    if (!ok) {
        message = kHangUpNotConfirmed;
        Log(why.empty() ? message : message + ": " + why);
    }
    return ok;
}

bool CExternalDialerThread::HangUpInDoubt() const { return m_link->HangUpUnconfirmed(); }

std::uint64_t CExternalDialerThread::CallNumber() const { return m_link->DeviceCallNumber(); }

bool CExternalDialerThread::IsNetworkUp()
{
    if (m_link->HangUpUnconfirmed())
        return true;
    try {
        return m_link->IsLinkUp();
    } catch (...) {
        return false;
    }
}
