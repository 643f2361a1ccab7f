#include "dialers/externaldialerthread.h"

#include "settings/registry.h"

namespace {

constexpr const char* kUnknownError = "Unknown error.";

wxString ErrorText(const CBlockingSocketException& e)
{
    char buffer[CIPGlue::kLineSize];
    e.GetErrorMessage(buffer, sizeof buffer);
    return wxString::FromUTF8(buffer);
}

} // namespace

CExternalDialerThread::CExternalDialerThread() : CIPGlue(nullptr, false)
{
    m_thread = std::thread([this] { Entry(); });
}

CExternalDialerThread::~CExternalDialerThread()
{
    End();
    Join();
}

void CExternalDialerThread::End()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_end = true;
    m_cond.notify_all();
}

void CExternalDialerThread::Join()
{
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void CExternalDialerThread::Entry()
{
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

bool CExternalDialerThread::RunOnThread(const std::function<bool()>& task)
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

bool CExternalDialerThread::DialAndLogin(wxString& message)
{
    wxString text = kUnknownError;
    const bool ok = RunOnThread([this, &text] {
        try {
            Connect();
            CRegistry& reg = *m_settings;
            const wxString user = reg.CopyOf(reg.m_GatewayInfo.username);
            const wxString password = reg.CopyOf(reg.m_GatewayInfo.password);
            const int type = reg.CopyOf(reg.m_DUNInfo.type);
            if (LoginAccount(user, password, type, true))
                return true;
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
    m_settings->ClearLoginOverride();
    if (!ok)
        message = text;
    return ok;
}

bool CExternalDialerThread::Disconnect(wxString& message)
{
    wxString text = kUnknownError;
    const bool ok = RunOnThread([this, &text] {
        try {
            Logout();
            return true;
        } catch (const CBlockingSocketException& e) {
            text = ErrorText(e);
        } catch (...) {
            text = kUnknownError;
        }
        return false;
    });
    if (!ok)
        message = text;
    return ok;
}

bool CExternalDialerThread::IsNetworkUp()
{
    try {
        return IsLinkUp();
    } catch (...) {
        return false;
    }
}
