#include "app/core/transfercontrol.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include <wx/log.h>

#include "app/core/busyflag.h"
#include "base/ownedthread.h"
#include "integration/lumothread.h"
#include "integration/mailclientbaseiscribe2.h"
#include "integration/mailclientbasethunderbird.h"
#include "mailservice/subaccounts.h"
#include "platform/events.h"
#include "platform/notifier.h"
#include "settings/init.h"
#include "settings/registry.h"
#include "transfer/devicecall.h"
#include "transfer/ipglue.h"
#include "transfer/ippasswd.h"
#include "transfer/mail.h"
#include "transfer/mailthread.h"

namespace {

class MailRun : public CTransferRun {
public:
    explicit MailRun(wxEvtHandler* sink) : m_thread(sink) {}
    long Sequence() const override { return m_thread.Sequence(); }
    void Cancel() override { m_thread.Cancel(); }

private:
    CMailThread m_thread;
};

class PasswordRun : public CTransferRun {
public:
    PasswordRun(wxEvtHandler* sink, int mode, const wxString& account, const wxString& oldPassword,
                const wxString& newPassword)
        : m_request(sink, mode, account, oldPassword, newPassword)
    {}
    long Sequence() const override { return m_request.Sequence(); }
    void Cancel() override { m_request.Cancel(); }

private:
    CIPPasswd m_request;
};

class ThreadStarter : public CTransferStarter {
public:
    explicit ThreadStarter(wxEvtHandler* sink) : m_sink(sink) {}
    std::unique_ptr<CTransferRun> StartTransfer() override { return std::make_unique<MailRun>(m_sink); }
    std::unique_ptr<CTransferRun> StartPasswordRequest(int mode, const wxString& account, const wxString& oldPassword,
                                                       const wxString& newPassword) override
    {
        return std::make_unique<PasswordRun>(m_sink, mode, account, oldPassword, newPassword);
    }
    void HangUpIfDialled() override
    {
        CIPGlue link(m_sink, false);
        link.HangUpIfDialled();
    }

private:
    wxEvtHandler* m_sink;
};

} // namespace

std::unique_ptr<CTransferStarter> MakeTransferStarter(wxEvtHandler* sink)
{
    return std::make_unique<ThreadStarter>(sink);
}

// --- factory reset

void CFactoryResetSubsystems::ResetSettings() { GetRegistry().ResetToDefaults(); }

void CFactoryResetSubsystems::ResetMailPrograms()
{
    CMailClientBaseThunderbird thunderbird;
    CMailClientBaseIScribe2 scribe;
    thunderbird.FactoryDefaults();
    scribe.FactoryDefaults();
}

void CFactoryResetSubsystems::ResetBrowser()
{
    CLumoThread browser(nullptr, BROWSE_OFFLINE); // never run
    browser.FactoryDefaults();
}

void CFactoryResetSubsystems::ResetUserList()
{
    CInit init;
    init.ResetUserList();
}

void CFactoryResetSubsystems::RemoveOrphanSubAccounts()
{
    CSubAccounts subAccounts;
    subAccounts.Load();
    subAccounts.RemoveOrphans();
    subAccounts.Save();
}

void CFactoryResetSubsystems::AnnounceExit()
{
    GetNotifier().Message("Factory defaults have now been set. The program will now exit. Restart by double clicking "
                          "icon on the desktop.",
                          "Message");
}

void RunFactoryReset(CFactoryResetSteps& steps)
{
    if (!steps.ConfirmReset())
        return;
    {
        CRegistry& reg = GetRegistry();
        if (!reg.CopyOf(reg.minimal))
            steps.PurgeRestartFiles();
    }
    steps.ResetSettings();
    steps.ResetMailPrograms();
    steps.ResetBrowser();
    steps.ResetUserList();
    steps.RemoveOrphanSubAccounts();
    steps.AnnounceExit();
    steps.AskExit();
}

// --- the life cycle

CTransferControl::CTransferControl(CTransferListener& listener, std::unique_ptr<CTransferStarter> starter,
                                   std::unique_ptr<CAppTimer> watchdog)
    : m_listener(listener), m_starter(std::move(starter)), m_watchdog(std::move(watchdog)),
      m_hangUpGate(std::make_shared<EventGate>(&m_hangUpEvents))
{
    m_hangUpEvents.Bind(wxEVT_THREAD, [this](wxThreadEvent& event) { OnHangUpEnded(event.GetInt()); });
}

CTransferControl::~CTransferControl()
{
    m_watchdog->Stop();
    ReleaseWorkers();
    m_hangUpGate->Close(); // a worker let go by its join posts nothing more
}

bool CTransferControl::IsBusy() { return busy::IsSet(); }

bool CTransferControl::TryBegin()
{
    if (!busy::TryTake())
        return false;
    m_listener.OnTransferBusy(true);
    return true;
}

void CTransferControl::End()
{
    busy::Release();
    m_listener.OnTransferBusy(false);
}

bool CTransferControl::RefusedForSettings()
{
    // Defaults in place of the user's settings: no account of theirs, the
    // default gateway and connection. A run with them would dial and try
    // that gateway for nothing.
    const wxString refusal = GetRegistry().LoadRefusal();
    if (refusal.empty())
        return false;
    AppendToAppLog(wxString::Format("No transfer started: %s. Start the program again once the file can be read.",
                                    refusal),
                   "Transfer");
    return true;
}

wxString CTransferControl::WhyPasswordRequestNotStarted()
{
    const wxString refusal = GetRegistry().LoadRefusal();
    if (refusal.empty())
        return "Previous transfer in progress. Try again later";
    return wxString::Format("No password request started: %s. Start the program again once the file can be read.",
                            refusal);
}

bool CTransferControl::StartTransfer()
{
    if (RefusedForSettings() || !TryBegin())
        return false;
    m_listener.OnTransferStarting();
    m_inDoubtBefore = devicecall::CallsInDoubt();
    m_transfer = m_starter->StartTransfer();
    m_currentSequence = m_transfer->Sequence();
    return true;
}

bool CTransferControl::StartPasswordChange(const wxString& account, const wxString& oldPassword,
                                           const wxString& newPassword)
{
    return StartPasswordRequest(CIPPasswd::MODE_CHANGE, account, oldPassword, newPassword);
}

bool CTransferControl::StartPasswordRecovery(const wxString& account)
{
    return StartPasswordRequest(CIPPasswd::MODE_RECOVER, account, wxString(), wxString());
}

bool CTransferControl::StartPasswordRequest(int mode, const wxString& account, const wxString& oldPassword,
                                            const wxString& newPassword)
{
    if (RefusedForSettings() || !TryBegin())
        return false;
    m_inDoubtBefore = devicecall::CallsInDoubt();
    m_passwordRequest = m_starter->StartPasswordRequest(mode, account, oldPassword, newPassword);
    m_currentSequence = m_passwordRequest->Sequence();
    return true;
}

void CTransferControl::StopThreads()
{
    if (m_passwordRequest)
        m_passwordRequest->Cancel();
    if (!m_transfer)
        return;
    m_transfer->Cancel();
    // The transfer thread may be blocked in the dial: the hang-up ends it.
    // It may wait on the device (pppd's end), so not on the GUI thread.
    StartHangUp();
}

bool CTransferControl::IsHangingUp() const { return m_hangUp && m_hangUp->Running(); }

bool CTransferControl::HeldForStop() const { return m_stoppedSequence != 0 || m_flagWaitsForHangUp; }

void CTransferControl::StartHangUp()
{
    if (IsHangingUp())
        return;       // the one under way hangs up the same link
    m_hangUp.reset(); // an ended one: joins at once
    const int serial = ++m_hangUpSerial;
    m_hangUp = std::make_unique<OwnedThread>("stop hang-up",
                                             [starter = m_starter, gate = m_hangUpGate, serial](std::stop_token) {
                                                 struct Done {
                                                     std::shared_ptr<EventGate> gate;
                                                     int serial;
                                                     ~Done()
                                                     {
                                                         auto* ended = new wxThreadEvent(wxEVT_THREAD);
                                                         ended->SetInt(serial);
                                                         gate->QueueEvent(ended);
                                                     }
                                                 } done{gate, serial};
                                                 starter->HangUpIfDialled();
                                             });
}

void CTransferControl::JoinHangUp()
{
    // At an end: the hang-up has its own bound (and the end's). Nothing is
    // shown (a lost display ends the links too); the flag stays as it is.
    if (m_hangUp)
        m_hangUp->StopAndJoin();
    m_hangUp.reset();
    m_flagWaitsForHangUp = false;
}

void CTransferControl::OnHangUpEnded(int serial)
{
    if (serial != m_hangUpSerial || !m_hangUp)
        return;       // an older worker's event, or one an end has joined
    m_hangUp.reset(); // its entry is returning: joins at once
    if (!m_flagWaitsForHangUp)
        return;
    m_flagWaitsForHangUp = false;
    // The stopped run has ended (or was given up on) before, and no run
    // took the flag meanwhile.
    if (m_stoppedSequence == 0 && m_currentSequence == 0) {
        SayIfCallInDoubt();
        Finish();
    }
}

void CTransferControl::Stop()
{
    // A new transfer must not meet the old link either: the flag waits for
    // the hang-up too, until its end arrives.
    if (m_transfer)
        m_flagWaitsForHangUp = true;
    StopThreads();
    const bool cancelled = m_transfer || m_passwordRequest;
    if (m_transfer)
        m_stopped.push_back(std::move(m_transfer));
    if (m_passwordRequest)
        m_stopped.push_back(std::move(m_passwordRequest));
    if (cancelled) {
        // The flag stays taken until the cancelled run has really ended:
        // a new transfer must not meet the old one on the link.
        m_stoppedSequence = m_currentSequence;
        m_currentSequence = 0;
        m_watchdog->Start(WatchdogMilliseconds(), true);
    } else if (m_stoppedSequence == 0 && !m_flagWaitsForHangUp) {
        End(); // nothing of ours runs: whoever holds the flag lets go
    }
    m_listener.OnTransferReset();
}

// Twice the transfer timeout, in 64-bit milliseconds held to what a timer
// takes.
int CTransferControl::WatchdogMilliseconds() const
{
    int connect = 0, transfer = 0;
    GetRegistry().GetTimeouts(connect, transfer);
    const std::int64_t ms = std::int64_t{std::max(1, transfer)} * 2 * 1000;
    return static_cast<int>(std::min<std::int64_t>(ms, INT_MAX));
}

bool CTransferControl::IsStopWatchdogRunning() const { return m_watchdog->IsRunning(); }

void CTransferControl::OnStopWatchdog()
{
    if (m_stoppedSequence == 0)
        return;
    m_stoppedSequence = 0;
    if (m_flagWaitsForHangUp) {
        // The hang-up has its own bound; the flag is freed at its end.
        wxLogMessage("The stopped transfer did not end in time; a new one may start once the hang-up has ended.");
        return;
    }
    wxLogMessage("The stopped transfer did not end in time; a new one may start.");
    End();
}

void CTransferControl::ForgetStopped(long sequence)
{
    // A cancelled run that has ended can now be let go of (joined).
    std::erase_if(m_stopped, [sequence](const auto& run) { return run->Sequence() == sequence; });
}

void CTransferControl::OnRunFinished(long sequence, int result)
{
    ForgetStopped(sequence);
    if (sequence != 0 && sequence == m_stoppedSequence) {
        m_stoppedSequence = 0;
        m_watchdog->Stop();
        if (!m_flagWaitsForHangUp) {
            SayIfCallInDoubt();
            Finish(); // else once the hang-up has ended
        }
        return;
    }
    if (sequence == 0 || sequence != m_currentSequence)
        return; // the end of a run no longer waited for
    if (result != MAIL_RESULT_OK && result != MAIL_RESULT_FAILED)
        return;
    // Counted before the flag is free: who waits for the flag reads it then.
    if (m_transfer)
        busy::NoteTransferEnd(result == MAIL_RESULT_OK);
    // The run is over before anything of its success is shown: a box the
    // mail program's launch opens must not keep the flag from the next run.
    // (A hang-up of the run's own call that was not confirmed is said by
    // the run, as its last line.)
    Finish();
    if (result == MAIL_RESULT_OK)
        m_listener.OnTransferSucceeded();
}

void CTransferControl::SayIfCallInDoubt()
{
    // A call in doubt since before the run began is not the run's own: the
    // run's dial named it.
    const std::vector<std::uint64_t> inDoubt = devicecall::CallsInDoubt();
    const bool own = std::any_of(inDoubt.begin(), inDoubt.end(), [&](std::uint64_t number) {
        return std::find(m_inDoubtBefore.begin(), m_inDoubtBefore.end(), number) == m_inDoubtBefore.end();
    });
    if (own)
        wxLogMessage("The hang-up after Stop was not confirmed: the call may still be up. Force Disconnect asks "
                     "the device again.");
}

void CTransferControl::Finish()
{
    m_transfer.reset(); // has ended: joins at once
    m_passwordRequest.reset();
    m_currentSequence = 0;
    End();
    m_listener.OnTransferReset();
}

void CTransferControl::ReleaseWorkers()
{
    StopThreads();
    // Each destructor cancels (again) and joins, bounded; the hang-up,
    // under way meanwhile, ends a dial the transfer thread waits in.
    m_transfer.reset();
    m_passwordRequest.reset();
    m_stopped.clear();
    JoinHangUp();
}

bool CTransferControl::PurgeRestartFiles()
{
    // The files of a running transfer are not pulled from under it.
    if (!TryBegin())
        return false;
    CMail::PurgeRestartFiles();
    End();
    return true;
}
