// The life cycle of a send/receive and of a password request, without a
// window: one run at a time under the busy flag, each run known by the
// sequence number its end event carries. Stop cancels the run and keeps it
// until its end really arrives; the flag stays taken meanwhile, guarded by a
// watchdog that gives up after twice the transfer timeout. Stop's hang-up
// runs on a worker of the control, and the flag stays taken until it has
// ended too. The end of a run the control no longer waits for is ignored.
// Also the purge of the restart files and the factory reset across the
// subsystems.
//
// The main window forwards its commands here and shows what its listener is
// told; it supplies the watchdog's timer and the factory reset's question.
// Everything runs on the GUI thread except IsBusy and the hang-up.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <wx/event.h>

#include "app/core/apptimer.h"

class EventGate;
class OwnedThread;
class wxString;

// A started transfer or password request. The control keeps it until its
// end has arrived; destroying it joins its thread (within its bound).
class CTransferRun {
public:
    virtual ~CTransferRun() = default;
    // The number this run's EVT_MAIL_DONE carries.
    virtual long Sequence() const = 0;
    // Asks the run to end; it posts its end event when it has.
    virtual void Cancel() = 0;
};

// Starts the runs and hangs up after a stopped transfer. The program's
// starter (MakeTransferStarter) reaches the transfer threads; tests use
// their own.
class CTransferStarter {
public:
    virtual ~CTransferStarter() = default;
    virtual std::unique_ptr<CTransferRun> StartTransfer() = 0;
    // `mode` as CIPPasswd takes it (change or recover).
    virtual std::unique_ptr<CTransferRun> StartPasswordRequest(int mode, const wxString& account,
                                                               const wxString& oldPassword,
                                                               const wxString& newPassword) = 0;
    // Hangs up a link the system dialled, unless the network is to stay up.
    // Runs on the control's hang-up worker and may wait on the device.
    virtual void HangUpIfDialled() = 0;
};

// The starter of the program: CMailThread, CIPPasswd and a CIPGlue, each
// posting to `sink`.
std::unique_ptr<CTransferStarter> MakeTransferStarter(wxEvtHandler* sink);

// What the window shows of the control's work.
class CTransferListener {
public:
    virtual ~CTransferListener() = default;
    // The flag was taken (true) or freed: the Start tool follows it.
    virtual void OnTransferBusy(bool busy) = 0;
    // A transfer has the flag and is about to start: a pause of automatic
    // transfers ends here.
    virtual void OnTransferStarting() = 0;
    // The run that owned the flag ended well. The flag is already free and
    // the reset done: a box shown from here holds up no later run.
    virtual void OnTransferSucceeded() = 0;
    // The run ended or was stopped: the progress gauges go back to 0.
    virtual void OnTransferReset() = 0;
};

// The steps of a factory reset, in the order RunFactoryReset takes them.
class CFactoryResetSteps {
public:
    virtual ~CFactoryResetSteps() = default;
    // The question; anything but yes ends the reset before anything changes.
    virtual bool ConfirmReset() = 0;
    // The purge of the restart files, with its own question (skipped in
    // minimal mode).
    virtual void PurgeRestartFiles() = 0;
    virtual void ResetSettings() = 0;
    virtual void ResetMailPrograms() = 0;
    virtual void ResetBrowser() = 0;
    virtual void ResetUserList() = 0;
    // Drops the sub-accounts of the users the reset removed.
    virtual void RemoveOrphanSubAccounts() = 0;
    // Tells the user the program will now exit.
    virtual void AnnounceExit() = 0;
    // Asks the application to exit (its own question follows).
    virtual void AskExit() = 0;
};

// The steps that reach the subsystems themselves; the question, the purge
// (with its box when a transfer runs) and the request to exit (an event of
// the window library) are left to the window.
class CFactoryResetSubsystems : public CFactoryResetSteps {
public:
    void ResetSettings() override;
    void ResetMailPrograms() override;
    void ResetBrowser() override;
    void ResetUserList() override;
    void RemoveOrphanSubAccounts() override;
    void AnnounceExit() override;
};

// Asks, purges (unless minimal mode is set), resets every subsystem and
// announces the exit.
void RunFactoryReset(CFactoryResetSteps& steps);

class CTransferControl {
public:
    CTransferControl(CTransferListener& listener, std::unique_ptr<CTransferStarter> starter,
                     std::unique_ptr<CAppTimer> watchdog);
    // Runs still held are cancelled and joined (each within its bound).
    ~CTransferControl();
    CTransferControl(const CTransferControl&) = delete;
    CTransferControl& operator=(const CTransferControl&) = delete;

    // The busy flag (app/core/busyflag.h): any thread may ask.
    static bool IsBusy();
    // Takes the flag when it is free, never waiting.
    bool TryBegin();
    // Frees the flag.
    void End();

    // Takes the flag and starts a transfer; false (and nothing more) when
    // the flag is taken. While the settings file could not be read (the run
    // holds defaults) nothing starts: false, and the application log says
    // why.
    bool StartTransfer();
    // The same for a password request; false when the flag is taken or the
    // settings file could not be read.
    bool StartPasswordChange(const wxString& account, const wxString& oldPassword, const wxString& newPassword);
    bool StartPasswordRecovery(const wxString& account);
    // What the user is told when a password request did not start: the
    // settings file that could not be read at start, or the run that holds
    // the flag.
    static wxString WhyPasswordRequestNotStarted();

    // Stop: cancels the running run and hangs up, off the GUI thread. The
    // flag stays taken until the cancelled run's end arrives (or the
    // watchdog gives up on it) and the hang-up has ended; with nothing
    // running and nothing waited for it is freed at once.
    void Stop();
    // Cancels the running runs and starts the hang-up of a dialled link on
    // the hang-up worker (unless one is under way); the flag and the runs
    // stay as they are.
    void StopThreads();
    // Shutdown: cancels every run, the stopped ones too, hangs up, and joins
    // them and the hang-up (each within its bound).
    void ReleaseWorkers();
    // Stop's hang-up is under way on its worker.
    bool IsHangingUp() const;
    // The flag is held for a Stop that has not settled: its stopped run has
    // not ended (nor been given up on) or its hang-up has not ended. It is
    // freed once they have.
    bool HeldForStop() const;
    // The end of a run (EVT_MAIL_DONE): acted on only for the run that owns
    // the flag, or the stopped run the flag waits for.
    void OnRunFinished(long sequence, int result);
    // The watchdog expired: the stopped run did not end in time.
    void OnStopWatchdog();

    // Takes the flag, removes the restart files and the outbox (after the
    // transfer's own question) and frees the flag; false when the flag is
    // taken, nothing removed.
    bool PurgeRestartFiles();

    // The sequence number of the run that owns the flag now (0: none).
    long CurrentSequence() const { return m_currentSequence; }
    bool IsStopWatchdogRunning() const;

private:
    // True, and said in the application log, when the settings file could
    // not be read at start.
    static bool RefusedForSettings();
    bool StartPasswordRequest(int mode, const wxString& account, const wxString& oldPassword,
                              const wxString& newPassword);
    void ForgetStopped(long sequence);
    // Stop's work has ended with a hang-up not confirmed: the window says
    // the call may still be up.
    void SayIfCallInDoubt();
    void Finish();
    int WatchdogMilliseconds() const;
    // Starts the hang-up worker unless one is under way.
    void StartHangUp();
    // The hang-up worker with this serial has ended (its event).
    void OnHangUpEnded(int serial);
    // At an end: waits for the hang-up worker within its bound.
    void JoinHangUp();

    CTransferListener& m_listener;
    // Shared with the hang-up worker, which may outlive a bounded join.
    std::shared_ptr<CTransferStarter> m_starter;
    std::unique_ptr<CAppTimer> m_watchdog;
    std::unique_ptr<CTransferRun> m_transfer;
    std::unique_ptr<CTransferRun> m_passwordRequest;
    // Cancelled runs whose end has not arrived yet.
    std::vector<std::unique_ptr<CTransferRun>> m_stopped;
    long m_currentSequence = 0;
    long m_stoppedSequence = 0; // the cancelled run the flag waits for
    // The calls in doubt as the last run began.
    std::vector<std::uint64_t> m_inDoubtBefore;
    // The hang-up worker's end comes back to the GUI thread through a gate
    // the destructor closes.
    wxEvtHandler m_hangUpEvents;
    std::shared_ptr<EventGate> m_hangUpGate;
    std::unique_ptr<OwnedThread> m_hangUp;
    int m_hangUpSerial = 0;
    bool m_flagWaitsForHangUp = false; // Stop's hang-up keeps the flag taken
};
