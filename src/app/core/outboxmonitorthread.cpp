#include "app/core/outboxmonitorthread.h"

#include <vector>
#include <wx/dir.h>
#include <wx/log.h>

#include "mailrobot/filetransferaccounts.h"
#include "mailservice/transparent.h"
#include "platform/events.h"
#include "settings/registry.h"

namespace {
// Passes that must qualify before a silent transfer starts.
constexpr int kPassesBeforeTransfer = 11;
} // namespace

COutBoxMonitorThread::COutBoxMonitorThread(wxEvtHandler* sink, const wxString& outbox, Transfer transfer, int passMs)
    : m_sink(sink), m_outbox(outbox.Clone()), m_transfer(std::move(transfer)), m_passMs(passMs)
{
    if (!m_transfer)
        m_transfer = [](const std::atomic<bool>& stop) { CTransparent(&stop).Transfer(true); };
    m_thread = std::thread(&COutBoxMonitorThread::Entry, this);
}

COutBoxMonitorThread::~COutBoxMonitorThread()
{
    Stop();
    if (m_thread.joinable())
        m_thread.join();
}

void COutBoxMonitorThread::Stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop.store(true);
    m_cond.notify_all();
}

bool COutBoxMonitorThread::Sleep()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return !m_cond.wait_for(lock, std::chrono::milliseconds(m_passMs), [this] { return m_stop.load(); });
}

void COutBoxMonitorThread::Entry()
{
    try {
        CFileTransferAccounts accounts;
        int passes = 0;
        bool waiting = false;
        while (!m_stop.load()) {
            if (!Sleep())
                break;
            CRegistry& reg = GetRegistry();
            std::vector<wxString> folders, masks;
            if (reg.CopyOf(reg.bEnable))
                accounts.GetOutboundAccounts(folders, masks);
            folders.push_back(m_outbox);
            masks.push_back("*.?ail");

            bool something = false;
            for (size_t i = 0; i < folders.size(); ++i) {
                if (!wxDir::Exists(folders[i]))
                    continue;
                wxLogNull quiet;
                wxDir dir(folders[i]);
                if (!dir.IsOpened() || !dir.HasFiles(masks[i]))
                    continue;
                something = true;
                if (!reg.CopyOf(reg.m_Tracking.PauseAutomaticUpdates) && accounts.IsImmediateFolder(folders[i])) {
                    if (passes < kPassesBeforeTransfer) {
                        ++passes;
                    } else {
                        m_transfer(m_stop);
                        passes = 0;
                    }
                }
                break;
            }

            if (m_stop.load())
                break;
            if (something) {
                wxQueueEvent(m_sink, new wxThreadEvent(wxEVT_THREAD, ID_TRAY_MAIL_WAITING));
                waiting = true;
            } else if (waiting) {
                waiting = false;
                wxQueueEvent(m_sink, new wxThreadEvent(wxEVT_THREAD, ID_TRAY_OUTBOX_EMPTY));
            }
        }
    } catch (const std::exception& e) {
        wxLogError("Outbox monitor: %s", e.what());
    } catch (...) {
        wxLogError("Outbox monitor: unexpected error");
    }
}
