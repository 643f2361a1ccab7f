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

// What the monitor's thread touches; the thread holds it.
struct COutBoxMonitorThread::State {
    State(wxEvtHandler* sink, const wxString& outbox, Transfer transfer, int passMs)
        : gate(sink), outbox(outbox.Clone()), transfer(std::move(transfer)), passMs(passMs)
    {}
    void Entry(std::stop_token token);

    EventGate gate; // passes the events to the sink until the owner gives up
    const wxString outbox;
    const Transfer transfer;
    const int passMs;
    std::atomic<bool> stop{false}; // the stop request, as the transfer reads it
};

COutBoxMonitorThread::COutBoxMonitorThread(wxEvtHandler* sink, const wxString& outbox, Transfer transfer, int passMs)
{
    if (!transfer)
        transfer = [](const std::atomic<bool>& stop) { CTransparent(&stop).Transfer(true); };
    m_state = std::make_shared<State>(sink, outbox, std::move(transfer), passMs);
    m_thread.Start("Outbox monitor", [state = m_state](std::stop_token token) { state->Entry(token); });
}

COutBoxMonitorThread::~COutBoxMonitorThread()
{
    if (!m_thread.StopAndJoin())
        m_state->gate.Close();
}

void COutBoxMonitorThread::State::Entry(std::stop_token token)
{
    std::stop_callback onStop(token, [this] { stop.store(true); });
    CFileTransferAccounts accounts;
    int passes = 0;
    bool waiting = false;
    while (OwnedThread::SleepFor(token, std::chrono::milliseconds(passMs))) {
        CRegistry& reg = GetRegistry();
        std::vector<wxString> folders, masks;
        if (reg.CopyOf(reg.bEnable))
            accounts.GetOutboundAccounts(folders, masks);
        folders.push_back(outbox);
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
                    transfer(stop);
                    passes = 0;
                }
            }
            break;
        }

        if (token.stop_requested())
            break;
        if (something) {
            wxQueueEvent(&gate, new wxThreadEvent(wxEVT_THREAD, ID_TRAY_MAIL_WAITING));
            waiting = true;
        } else if (waiting) {
            waiting = false;
            wxQueueEvent(&gate, new wxThreadEvent(wxEVT_THREAD, ID_TRAY_OUTBOX_EMPTY));
        }
    }
}
