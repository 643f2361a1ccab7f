// The application object: start-up and shutdown, the well-known paths, the
// local servers, the automatic-transfer timer, the single-instance channel
// and the services other parts ask of the application.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <wx/app.h>
#include <wx/timer.h>

#include "app/core/mainthreadrunner.h"
#include "app/ipcchannel.h"
#include "platform/appcontext.h"

class CLogMon;
class InstanceLock;
class CPelmoFrame;
class CTaskBarIcon;
class CMailServers;
class wxHtmlHelpController;
class wxModalDialogHook;

class PelmoApp : public wxApp, public AppContext, public ChannelHost {
public:
    PelmoApp();
    ~PelmoApp() override;

    bool OnInit() override;
    int OnExit() override;

    void Shutdown();
    void ReallyExit();
    void ConfigureMail(wxString programPath, wxString user, wxString password, wxString realName, wxString domain,
                       bool relay, wxString appName, bool newDataDir);
    // Empty when both servers listen, else what the start-up box says.
    wxString StartServers();
    void StopServers();
    void RestartServers() override; // also AppContext
    bool StartLogMonitor();
    void StopLogMonitor();
    void StartUpdateTimer() override; // also AppContext

    void StartIpcServer();
    // Hands the word over to the running instance on the command channel;
    // false when it did not answer.
    bool ForwardToInstance(const wxString& word);

    CPelmoFrame* GetFrame() const { return m_frame; }
    void ShowMainWindow(bool show);
    bool ShowHelpContents() override; // also AppContext
    bool ShowHelpSection(const wxString& section);
    // The exit status of a run whose start-up handed over to another
    // instance or ran the set-up mode and so ended without an event loop
    // (0), or could not hand its word over (1: the busy box); -1 when
    // start-up failed.
    static int StartupExitCode() { return s_startupExitCode; }

    // True while a modal dialog of this program is shown.
    bool IsModalDialogShown() const override; // also ChannelHost
    wxEvtHandler* ChannelHandler(ChannelReceiver receiver) override;

    // AppContext
    wxString DataDir() const override { return m_dataDir; }
    wxString IniFile() const override { return m_iniFile; }
    wxString NetIniFile() const override { return m_netIniFile; }
    wxString AppDir() const override { return m_appDir; }
    wxString ResourcesDir() const override { return m_resourcesDir; }
    wxString SnapshotFile() const override { return m_snapshotFile; }
    bool IsBusy() const override;
    void PostStartTransfer() override;
    void PostShowWindow() override;
    bool RunOnMainThread(const wxString& program, const wxString& argument, const wxString& workDir) override;
    wxEvtHandler* EventSink() const override;
    void SignalLocal(int signal) override;
    bool HoldsLink() const override;

    // Well-known paths (set by OnInit).
    wxString m_exePath, m_appDir, m_resourcesDir, m_dataDir, m_peersDir, m_scriptsDir, m_iniFile, m_netIniFile,
        m_snapshotFile;

private:
    // The steps of start-up, in the order OnInit takes them.
    // False when another instance runs: the word went to it.
    bool ClaimInstance();
    // The program's, the resources' and the data folder with its files;
    // creates and seeds the data folder on the first run (then true).
    bool ResolveFolders();
    // The image handlers and what the windowless code reaches the program
    // through: the application context and the boxes.
    void InstallSeams();
    // The settings, and the word "minimal", which stays set.
    void LoadSettings(const wxString& word);
    // The mail service and mail programs, the dial-ups, the picture resizer.
    void ConfigureServices(bool newDataDir);
    void OpenWindow();
    // The dock icon with its outbox monitor, the log monitor and, unless in
    // minimal mode, the local servers and the automatic transfers. False
    // after a fatal box: everything started is stopped again.
    bool StartServices();
    void StartHelp();

    bool FailStartup(const wxString& message);
    void RunSetupMode();
    void OnShowWindow(wxCommandEvent& event);
    void OnHideWindow(wxCommandEvent& event);
    void OnAskExit(wxCommandEvent& event);
    void OnShutdown(wxCommandEvent& event);
    void OnPreferences(wxCommandEvent& event);
    void OnThreadEvent(wxThreadEvent& event);
    void OnTaskBarLeftDown(wxEvent& event);
    void TearDown();
    // SIGTERM (the system's shutdown, a logout), SIGHUP and SIGINT end the
    // program as "kill" does. While a modal dialog runs its own loop the
    // windows cannot go in order: the held link is ended (hung up), the
    // instance lets go of its channel and lock, and the program ends at once,
    // by the signal. The signal only sets a flag; the watch reads it on the
    // GUI thread, in any event loop. Watched from the first step of the
    // start: one that comes before the main loop runs ends the program
    // there, or as soon as the start is done. Before the start holds the
    // instance's lock (a launch waiting for a running instance) it ends the
    // process at once: there is nothing to let go of yet.
    void WatchTerminateSignal();
    void OnSignalWatch(wxTimerEvent& event);
    // With the data folder away at the start: once it is back, what the
    // start skipped there (the seed's missing parts) is done and the local
    // servers start again with the settings it holds.
    void WatchDataFolderComingBack();
    // Reads the note of a call an earlier run dialled and never saw end (a
    // crash's too), and says it.
    void ReadCallNote();
    // The display is gone: the held link is ended, touching no window, and
    // the instance lets go of its channel and lock.
    static void OnDisplayLoss();
    // Ends this instance's hold on the command channel and the instance lock.
    void ReleaseInstance();

    // The toolkit deletes a window: Shutdown destroys it, and forgets it.
    CPelmoFrame* m_frame = nullptr;
    std::unique_ptr<CTaskBarIcon> m_taskBarIcon;
    std::unique_ptr<CLogMon> m_logMonitor;
    std::unique_ptr<CMailServers> m_mailServers;
    std::unique_ptr<wxHtmlHelpController> m_helpController;
    std::unique_ptr<InstanceLock> m_instanceLock;
    // The running instance did not take this launch's word (the busy box).
    bool m_notHandedOver = false;
    std::unique_ptr<stServer> m_ipcServer;
    CMainThreadRunner m_runner;
    std::unique_ptr<wxModalDialogHook> m_modalHook;
    // Why the data folder was away at the start ("" when it was there or
    // new): nothing was made or configured there.
    std::string m_awayAtStart;
    bool m_shuttingDown = false;
    wxTimer m_signalWatch;
    wxTimer m_awayWatch;
    static constexpr int kAwayWatchMs = 1000;
    static int s_startupExitCode;
};

wxDECLARE_APP(PelmoApp);
