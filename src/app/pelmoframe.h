// The main window: menus, toolbar, gauges, log view and status bar; the
// reduced layout of minimal mode. It forwards the transfer commands (start,
// stop, password requests, factory reset) to its CTransferControl and shows
// what that reports.
#pragma once

#include <memory>
#include <vector>
#include <wx/frame.h>
#include <wx/timer.h>

#include "app/core/autotransfertimer.h"
#include "app/core/transfercontrol.h"

class CControlServer;
class CHeldLinkControl;
class CLumoThread;
class EventGate;
class CServerSettingsSheet;
class wxGauge;
class wxLog;
class wxMenu;
class wxStatusBar;
class wxTextCtrl;
class wxToolBar;
class wxToolBarToolBase;

class CPelmoFrame : public wxFrame, private CTransferListener, private CAutoTransferListener {
public:
    CPelmoFrame(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
                long style);
    ~CPelmoFrame() override;

    // The frame style the application builds the window with: kept off the
    // task bar only where a tray icon can be shown.
    static long DefaultStyle();

    bool Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
                long style);
    void CreateControls();

    static void RemoveDoubleSeparators(wxMenu* menu);

    // Shows and raises the window, or takes it off the screen: hidden when
    // the desktop has a tray to bring it back from, else minimised.
    void ShowWindow(bool show);
    // True while the window is on the screen (shown and not minimised).
    bool IsOnScreen() const;

    // Busy flag (see app/core/busyflag.h); the transfer commands below go
    // to the transfer control.
    bool IsBusy() const;
    bool TryBeginTransfer();
    void EndTransfer();
    // True while a thread keeps the link up (the browsing thread). Any
    // thread may ask.
    bool HoldsLink() const;

    void StartTransfer();
    // Stop: cancels the running transfer or password request and hangs up.
    // The flag stays taken until the cancelled thread's end arrives (or
    // the watchdog gives up on it), also through a second Stop; with
    // nothing running and nothing waited for it is freed at once. The
    // gauges go to 0.
    void StopTransfer();
    // Cancels the running threads and hangs up a dialled link.
    void StopThreads();
    // Stops and joins every thread that posts to the window (shutdown).
    void ReleaseWorkers();
    // Break: hangs the link up; the flag and the threads stay as they are.
    // A held link is hung up as "hangup" does it, and let go once its
    // device confirms.
    void ForceDisconnect();
    void UpdatePauseTool();
    // The gateway signal: keep-alive 3 during a pause to the gateway host;
    // 1 and 2 to local programs (any thread). Each is also recorded.
    void SignalGateway(int signal);
    void SignalLocal(int signal);
    void SendSignal(int value, const wxString& host, int port);

    // Control port and held link (pelmoframe_control.cpp).
    void StartControlServer();
    // Closes the control port and ends the held link now, hanging it up
    // (within the link's join bound); touches no window. For an end of the
    // program that cannot wait for the windows to go.
    void EndHeldLink();
    // Force Disconnect's work on the held link's control (see
    // CHeldLinkControl::ForceDisconnect), its outcome said in the log once
    // it has settled; with `onlyInDoubt` only a hang-up in doubt is asked
    // again, and with `thenStart` the transfer the user asked for starts
    // then. False when one is under way already.
    bool ForceDisconnectLink(bool onlyInDoubt, bool thenStart = false);
    // The same for every link of the window: the transfer or password
    // request is cancelled and joined (hanging up its call, or the dial
    // under way), a browsing period is ended (hanging up its link), then
    // the held link is ended. Touches no window.
    void EndLinks();
    bool DialUp(wxString& reply);
    bool HangUp(wxString& reply);
    void NetworkStatus(wxString& reply);
    const std::vector<int>& GetSignalsSent() const { return m_signalsSent; }
    bool IsPauseTimerRunning() const { return m_autoTransfers->IsPauseTimerRunning(); }
    // The automatic transfers and their pause (the application starts and
    // stops the update timer).
    CAutoTransferTimer& AutoTransfers() { return *m_autoTransfers; }
    void SaveGeometry();

    // The sequence number of the transfer or password request that owns
    // the flag now (0: none); only its EVT_MAIL_DONE is acted on.
    long CurrentSequence() const { return m_transfer->CurrentSequence(); }
    bool IsStopWatchdogRunning() const { return m_transfer->IsStopWatchdogRunning(); }
    CLumoThread* GetBrowsingThread() const { return m_browsing.get(); }
    // Takes over a started browsing thread as the link holder (a second
    // one while one runs is logged and dropped).
    void HoldBrowsing(std::unique_ptr<CLumoThread> thread);

    wxTextCtrl* GetLogControl() const { return m_log; }
    wxToolBar* GetToolbar() const { return m_toolbar; }
    wxGauge* GetSendGauge() const { return m_sendGauge; }
    wxGauge* GetReceiveGauge() const { return m_receiveGauge; }

protected:
    // A position given to the window once it has shown is where it is meant
    // to be from then on: the placing still pending from the first show is
    // dropped, so that it never moves the window back.
    void DoSetSize(int x, int y, int width, int height, int sizeFlags) override;

private:
    void BuildMenus();
    void BuildToolbar();
    void BuildClientArea();
    void PruneForMinimalMode();

    void OnClose(wxCloseEvent& event);
    void OnStart(wxCommandEvent& event);
    void OnStop(wxCommandEvent& event);
    void OnForceDisconnect(wxCommandEvent& event);
    void OnThreadEvent(wxThreadEvent& event);
    void OnHide(wxCommandEvent& event);
    void OnShow(wxCommandEvent& event);
    void OnClearLog(wxCommandEvent& event);
    void OnExit(wxCommandEvent& event);
    void OnToolPauseClick(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnSettings(wxCommandEvent& event);
    void OnUpdateFacebook(wxUpdateUIEvent& event);
    void OnUpdateLinkedIn(wxUpdateUIEvent& event);
    void OnUpdateTwitter(wxUpdateUIEvent& event);
    void OnUpdateBrowse(wxUpdateUIEvent& event);
    void AppendLog(const wxString& text);
    // Commands of the menus (the transfer controls are above).
    void BindCommands();
    void OnViewLog(wxCommandEvent& event);
    void OnPrimaryUsers(wxCommandEvent& event);
    void OnSubAccounts(wxCommandEvent& event);
    void OnLaunchMailClient(wxCommandEvent& event);
    void OnLaunchBrowsing(wxCommandEvent& event);
    void OnSnapshot(wxCommandEvent& event);
    void OnResetDefaults(wxCommandEvent& event);
    void OnMailDialogs(wxCommandEvent& event);
    // Posts, the server-account requests and the file-transfer and
    // remote-mail lists (pelmoframe_requests.cpp).
    void BindRequestCommands();
    void OnPurgeRestartFiles(wxCommandEvent& event);
    void OnRestartHelper(wxCommandEvent& event);
    void OnHelp(wxCommandEvent& event);
    // Asks, then removes the transfer's restart files and the outbox; not
    // while a transfer runs.
    void PurgeRestartFiles();
    void OnPost(wxCommandEvent& event);
    void OnAccountRequest(wxCommandEvent& event);
    void OnTransferLists(wxCommandEvent& event);
    void OnMailDone(wxThreadEvent& event);
    void OnBrowser(wxThreadEvent& event);
    void EndBrowsing();
    // What the transfer control reports.
    void OnTransferBusy(bool busy) override;
    void OnTransferStarting() override;
    void OnTransferSucceeded() override;
    void OnTransferReset() override;
    // What the automatic transfers ask for.
    void OnTransferDue() override;
    void OnPauseChanged() override;
    void OnKeepAliveDue() override;

    wxMenu* m_programMenu = nullptr;
    wxMenu* m_optionsMenu = nullptr;
    wxMenu* m_toolsMenu = nullptr;
    wxMenu* m_filtersMenu = nullptr;
    wxMenu* m_viewMenu = nullptr;
    wxMenu* m_helpMenu = nullptr;
    wxToolBar* m_toolbar = nullptr;
    wxStatusBar* m_statusBar = nullptr;
    wxGauge* m_sendGauge = nullptr;
    wxGauge* m_receiveGauge = nullptr;
    wxTextCtrl* m_log = nullptr;
    wxLog* m_previousLog = nullptr;
    wxLog* m_ownLog = nullptr;
    wxToolBarToolBase* m_asidePause = nullptr;
    wxTimer m_placeTimer;
    std::unique_ptr<CTransferControl> m_transfer;
    std::unique_ptr<CAutoTransferTimer> m_autoTransfers;
    std::unique_ptr<CLumoThread> m_browsing;
    std::vector<int> m_signalsSent;
    std::vector<int> m_localSignals;
    // Control port and held link (pelmoframe_control.cpp).
    void StopControlServer();
    void OnIpcDialUp(wxCommandEvent& event);
    void OnIpcHangUp(wxCommandEvent& event);
    void OnIpcNetworkStatus(wxCommandEvent& event);
    // What came of the work ForceDisconnectLink started, and the start that
    // waited for it.
    void OnLinkHungUp(wxThreadEvent& event);
    // A start the user asked for; one refused for a taken flag is said.
    void StartAskedTransfer();
    // A start that came while Force Disconnect's work had not settled.
    enum class StartWaiting { None, Automatic, Asked };
    // True, said in the log and the start kept for later, while Force
    // Disconnect's work has not settled.
    bool StartWaitsForForceDisconnect(StartWaiting who);
    StartWaiting m_startWaiting = StartWaiting::None;
    // A start asked for while the flag is held for a Stop that has not
    // settled (its hang-up under way): said in the log, and started once
    // the flag is free.
    bool m_startAfterStop = false;
    // A password request or a browsing period asked for while Force
    // Disconnect's work has not settled is refused, said in a box.
    bool RefusedForForceDisconnect();
    std::unique_ptr<CHeldLinkControl> m_heldLink;
    // The hang-ups' threads reach the window only through this gate,
    // closed before they are let go (ReleaseWorkers, StopControlServer).
    std::shared_ptr<EventGate> m_linkGate;
    std::unique_ptr<CControlServer> m_controlServer;
    bool m_geometrySaved = false;
    bool m_placedOnScreen = false;
    // The Settings sheet while one is open.
    CServerSettingsSheet* m_settingsSheet = nullptr;
};
