#include "app/pelmoapp.h"

#include <chrono>
#include <csignal>

#include <wx/filename.h>
#include <wx/fs_arc.h>
#include <wx/html/helpctrl.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/stdpaths.h>
#include <wx/sysopt.h>
#include <wx/taskbar.h>

#include "app/assertlogger.h"
#include "app/core/appids.h"
#include "app/core/busyflag.h"
#include "app/core/gatewaysignal.h"
#include "app/core/heldlink.h"
#include "app/core/logmon.h"
#include "app/core/mailservers.h"
#include "app/core/startup.h"
#include "app/displayloss.h"
#include "app/guinotifier.h"
#include "app/ipcchannel.h"
#include "app/pelmoframe.h"
#include "app/reallyexitdlg.h"
#include "app/taskbaricon.h"
#include "base/appdir.h"
#include "base/fileutil.h"
#include "base/launch.h"
#include "base/ownedthread.h"
#include "dialers/dialerregistration.h"
#include "dialogs/reports/bloginfo.h"
#include "dialogs/settings/serversettingssheet.h"
#include "gui/helpwindow.h"
#include "gui/jpegresampler.h"
#include "gui/passworddlg.h"
#include "integration/mailclientinit.h"
#include "mailrobot/snapshotrequests.h"
#include "platform/events.h"
#include "platform/instancelock.h"
#include "settings/init.h"
#include "transfer/devicecall.h"
#include "settings/registry.h"
#include "transfer/hangupbound.h"
#include "transfer/ipglue.h"

namespace {

// Counts the modal dialogs on the screen, so that the command channel can
// refuse requests while one is open.
class ModalCounter : public wxModalDialogHook {
public:
    int Enter(wxDialog*) override
    {
        ++m_count;
        return wxID_NONE;
    }
    void Exit(wxDialog*) override { --m_count; }
    int Count() const { return m_count; }

private:
    int m_count = 0;
};

// The boxes of the windowless code. It lives as long as the process: the
// reaper of an opener may report a failure at any time, even while the
// application object goes.
CGuiNotifier& AppNotifier()
{
    static CGuiNotifier notifier;
    return notifier;
}

// How long the end of the program waits for a worker that its join gave up on.
constexpr std::chrono::seconds kLastWorkersBound{10};

// The signal that asked the program to end (SIGTERM, SIGHUP, SIGINT), or 0;
// read by the signal watch on the GUI thread.
volatile std::sig_atomic_t g_terminateSignal = 0;
// Until this start holds the instance's lock it holds nothing to let go of
// in order, and may wait long for a running instance that does not answer:
// a signal meanwhile ends it at once, as the signal does by default.
volatile std::sig_atomic_t g_endsAtOnce = 1;
constexpr int kSignalWatchMs = 200;

// How often a second launch asks a running instance that does not answer on
// the channel before it says so, and the pause between: about 5 s where each
// refusal comes at once (a box open there).
constexpr int kHandOverAttempts = 25;
constexpr int kHandOverRetryMs = 200;

// The end's bound on the hang-ups starts here, with the signal: the GUI
// thread may be waiting for a hang-up itself (a second launch's "hangup",
// Force Disconnect), and sees the signal only once that hang-up gives up.
void NoteTerminateSignal(int signal)
{
    if (g_endsAtOnce) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    g_terminateSignal = signal;
    hangupbound::BeginProgramEnd();
}

} // namespace

int PelmoApp::s_startupExitCode = -1;

PelmoApp::PelmoApp() : m_runner(this)
{
    Bind(wxEVT_MENU, &PelmoApp::OnShowWindow, this, ID_APP_SHOW_WINDOW);
    Bind(wxEVT_MENU, &PelmoApp::OnHideWindow, this, ID_APP_HIDE_WINDOW);
    Bind(wxEVT_MENU, &PelmoApp::OnAskExit, this, ID_APP_ASK_EXIT);
    Bind(wxEVT_MENU, &PelmoApp::OnShutdown, this, ID_APP_SHUTDOWN);
    Bind(wxEVT_MENU, &PelmoApp::OnPreferences, this, wxID_PREFERENCES);
    Bind(wxEVT_THREAD, &PelmoApp::OnThreadEvent, this);
    Bind(wxEVT_TASKBAR_LEFT_DOWN, &PelmoApp::OnTaskBarLeftDown, this);
}

PelmoApp::~PelmoApp()
{
    if (HasAppContext() && &GetAppContext() == this)
        SetAppContext(nullptr);
    if (&GetNotifier() == &AppNotifier())
        SetNotifier(nullptr);
}

bool PelmoApp::OnInit()
{
    WatchTerminateSignal();
    if (!ClaimInstance()) {
        s_startupExitCode = m_notHandedOver ? 1 : 0;
        return false;
    }
    const bool newDataDir = ResolveFolders();
    InstallSeams();
    // A data folder away from the start is noted and said before anything
    // reads or writes there.
    if (!m_awayAtStart.empty()) {
        NoteDataFolderHeldBefore(fileutil::ToUtf8(m_dataDir));
        TellDataFolderAway(AwayAtStartText(m_awayAtStart, DefaultSettingsFile()));
    }
    const wxString word = argc > 1 ? wxString(argv[1]) : wxString();
    LoadSettings(word);
    if (word == "setup") {
        RunSetupMode();
        s_startupExitCode = 0;
        return false;
    }
    ConfigureServices(newDataDir);
    OpenWindow();
    if (!StartServices())
        return false;
    StartHelp();
    WatchDataFolderComingBack();
    if (word == "minimized")
        m_frame->ShowWindow(false);
    WatchDisplayLoss(&PelmoApp::OnDisplayLoss);
    return true;
}

bool PelmoApp::ClaimInstance()
{
    std::signal(SIGPIPE, SIG_IGN);
    InstallAssertLogger();
    // The lock stays out of the home folder, beside the channel's socket in
    // the private folder. Only a live holder keeps a start out: a file left
    // by an end that could not remove it names no instance.
    const wxString folder = ChannelFolder();
    const std::string lock = ((folder.empty() ? wxGetHomeDir() : folder) + "/" + InstanceLockName()).utf8_string();
    m_instanceLock = std::make_unique<InstanceLock>(lock);
    // A holder not answering on the channel may be starting (its channel
    // not open yet) or ending (its channel refuses words then): it is asked
    // again a short while, and once it has let go of the lock this start
    // goes on as the instance; a word to end the instance is done then.
    const wxString word = argc > 1 ? wxString(argv[1]) : wxString();
    const bool heldAtFirst = m_instanceLock->Result() == InstanceLock::Claim::HeldByAnother;
    for (int attempt = 1; m_instanceLock->Result() == InstanceLock::Claim::HeldByAnother; ++attempt) {
        m_instanceLock.reset();
        if (ForwardToInstance(word))
            return false;
        m_instanceLock = std::make_unique<InstanceLock>(lock);
        if (m_instanceLock->Result() != InstanceLock::Claim::HeldByAnother)
            break;
        if (attempt >= kHandOverAttempts) {
            m_instanceLock.reset();
            m_notHandedOver = true;
            wxMessageBox(UnansweredInstanceMessage(lock, ChannelSocketPath(), wxGetHomeDir() + "/.Dunvay.ipc"),
                         kUnansweredInstanceCaption, wxOK | wxICON_INFORMATION);
            return false;
        }
        wxMilliSleep(kHandOverRetryMs);
        m_instanceLock = std::make_unique<InstanceLock>(lock);
    }
    g_endsAtOnce = 0; // the lock is this start's: an end lets go of it
    if (heldAtFirst) {
        const std::optional<ChannelCommand> command = FindChannelCommand(word);
        if (command && (command->id == ID_APP_SHUTDOWN || command->id == ID_APP_ASK_EXIT)) {
            m_instanceLock.reset();
            return false;
        }
    }
    m_modalHook = std::make_unique<ModalCounter>();
    m_modalHook->Register();
    StartIpcServer();
    return true;
}

bool PelmoApp::ResolveFolders()
{
    // The application name names the settings file and the data folder.
    SetAppName("Dunvay");
    SetVendorName("Orbitane");

    const wxString cwd = wxGetCwd();
    m_exePath = wxString(argv[0]);
    m_appDir = FindApplicationDir(m_exePath, cwd, "MYAPPDIR", GetAppName());
    if (m_appDir.empty())
        m_appDir = cwd;
    wxFileName resources = wxFileName::DirName(m_appDir);
    resources.RemoveLastDir();
    resources.AppendDir("Resources");
    m_resourcesDir = resources.GetPath();
    wxSystemOptions::SetOption("mac.listctrl.always_use_generic", 1);
    if (wxFileName::DirExists("/usr/share/pelmo"))
        m_resourcesDir = "/usr/share/pelmo";

    m_dataDir = wxStandardPaths::Get().GetUserLocalDataDir() + ".d";
    m_iniFile = m_dataDir + "/Pelmo.Ini";
    m_netIniFile = m_dataDir + "/Net.Ini";
    m_snapshotFile = m_dataDir + "/snapshot.ini";
    m_peersDir = m_dataDir + "/ppp/peers";
    m_scriptsDir = m_resourcesDir + "/spool/ppp/scripts";

    // Its disk out at the start, the folder is neither made nor seeded: the
    // empty folder a disk mounts on is no first start.
    m_awayAtStart = DataFolderAwayAtStart(m_dataDir, DefaultSettingsFile());
    const bool newDataDir = m_awayAtStart.empty() && PrepareDataFolder(m_dataDir, m_resourcesDir);
    LinkScribe(m_dataDir);
    return newDataDir;
}

void PelmoApp::InstallSeams()
{
    wxImage::AddHandler(new wxXPMHandler);
    wxImage::AddHandler(new wxPNGHandler);
    wxImage::AddHandler(new wxJPEGHandler);
    wxImage::AddHandler(new wxGIFHandler);
    SetAppContext(this);
    SetNotifier(&AppNotifier());
}

void PelmoApp::LoadSettings(const wxString& word)
{
    CRegistry& reg = GetRegistry();
    SetAppDisplayName(reg.m_Agent.AppName);
    if (word == "minimal") {
        reg.minimal = true;
        reg.SaveMisc();
    }
}

void PelmoApp::ConfigureServices(bool newDataDir)
{
    CRegistry& reg = GetRegistry();
    // The data folder away at the start keeps what the earlier start wrote
    // there; later account and port changes still reach the mail programs.
    if (m_awayAtStart.empty()) {
        ConfigureMail(wxStandardPaths::Get().GetExecutablePath(), reg.m_GatewayInfo.username,
                      reg.m_GatewayInfo.password, reg.m_GatewayInfo.realname, reg.domain, reg.relayflag,
                      reg.GetAppName(), newDataDir);
    } else {
        InstallMailClientAccountHook();
        InstallMailClientPortsHook();
    }
    InstallOSDialUp(m_dataDir);
    RegisterDeviceDialers(); // the held link and the transfers dial through them
    InstallImageResampler(); // pictures of posts are resized before they go
}

void PelmoApp::OpenWindow()
{
    CRegistry& reg = GetRegistry();
    m_frame = new CPelmoFrame(nullptr, ID_MAIN_FRAME, "Pelmo Wireless Gateway", wxDefaultPosition, wxSize(655, 400),
                              CPelmoFrame::DefaultStyle());
    m_frame->SetTitle(MakeWindowTitle(reg.m_Agent.AppName, reg.m_Agent.CompanyName));
    m_frame->Show(true);
    SetTopWindow(m_frame);
    // Now that the window holds the log: a damaged connection table is
    // read as far as it goes, and said so once.
    if (const wxString damage = NetIniDamageReport(m_netIniFile); !damage.empty())
        wxLogMessage("%s", damage);
    // A settings snapshot request an earlier build noted without its time
    // waits from this start; one that waited its time ends, said in the
    // application log, which the window shows in time order.
    snapshotrequests::Read([](const wxString& line) { AppendToAppLog(line, "Pelmo"); });
    ReadCallNote();
}

void PelmoApp::ReadCallNote()
{
    // A call an earlier run dialled and never saw end, also one a crash
    // left: known from now on, and said.
    if (const wxString call = devicecall::KeepNoteIn(devicecall::NoteFile(fileutil::ToUtf8(m_dataDir)));
        !call.empty())
        wxLogMessage("%s", call);
}

bool PelmoApp::StartServices()
{
    m_taskBarIcon = std::make_unique<CTaskBarIcon>();
    {
        CInit init;
        wxString outbox = init.GetOutBoxDir();
        while (outbox.length() > 1 && outbox.EndsWith("/"))
            outbox.RemoveLast();
        // The monitor's reports reach the icon through this object, and only
        // while the icon exists.
        m_taskBarIcon->Create(outbox, this);
    }
    if (!StartLogMonitor())
        return FailStartup("FATAL: Could not start logging monitor");
    if (!GetRegistry().minimal) {
        if (const wxString failure = StartServers(); !failure.empty())
            return FailStartup(failure);
        StartUpdateTimer();
    }
    return true;
}

void PelmoApp::StartHelp()
{
    wxFileSystem::AddHandler(new wxArchiveFSHandler);
    m_helpController = std::make_unique<CHelpController>(wxHF_DEFAULT_STYLE, nullptr);
    {
        wxLogNull quiet; // a missing help book is not worth a box at start-up
        m_helpController->Initialize(m_resourcesDir + "/help/pelmo.hhp");
    }
    SetHelpSectionHandler([this](const wxString& section) { ShowHelpSection(section); });
}

// Start-up ends without an event loop (so without OnExit): what it started
// goes here.
bool PelmoApp::FailStartup(const wxString& message)
{
    GetNotifier().Fatal(message, "Fatal Error");
    TearDown();
    ReleaseInstance();
    return false;
}

void PelmoApp::RunSetupMode()
{
    CRegistry& reg = GetRegistry();
    if (m_awayAtStart.empty())
        ConfigureMail(wxString(), reg.m_GatewayInfo.username, reg.m_GatewayInfo.password,
                      reg.m_GatewayInfo.realname, reg.domain, reg.relayflag, reg.GetAppName(), false);
    {
        CServerSettingsSheet sheet(nullptr, ID_SETTINGS_SHEET, "Settings", wxDefaultPosition, wxDefaultSize,
                                   wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER);
        sheet.m_reduced = true;
        if (VerifySettingsPassword())
            sheet.ShowModal();
    }
    OnExit();
}

int PelmoApp::OnExit()
{
    ReleaseInstance();
    // Shutdown has joined every worker within its bound; one it gave up on
    // gets a last while to finish, before the statics it may use go.
    if (!OwnedThread::WaitForAll(kLastWorkersBound))
        wxLogError("A worker thread is still running at exit.");
    return wxApp::OnExit();
}

void PelmoApp::ReleaseInstance()
{
    m_runner.Close();
    m_ipcServer.reset();    // removes the channel's socket
    m_instanceLock.reset(); // removes the lock file
    if (m_modalHook) {
        m_modalHook->Unregister();
        m_modalHook.reset();
    }
}

void PelmoApp::ConfigureMail(wxString programPath, wxString user, wxString password, wxString realName, wxString domain,
                             bool relay, wxString appName, bool newDataDir)
{
    MailConfig config;
    config.programPath = programPath;
    config.user = user;
    config.password = password;
    config.realName = realName;
    config.domain = domain;
    config.relay = relay;
    config.appName = appName;
    config.newDataDir = newDataDir;
    ConfigureMailService(config);
}

wxString PelmoApp::StartServers()
{
    if (!m_mailServers)
        m_mailServers = std::make_unique<CMailServers>(m_iniFile);
    return m_mailServers->Start();
}

void PelmoApp::StopServers()
{
    if (m_mailServers)
        m_mailServers->Stop();
}

void PelmoApp::RestartServers()
{
    StopServers();
    if (const wxString failure = StartServers(); !failure.empty())
        wxLogMessage("%s", failure);
}

bool PelmoApp::StartLogMonitor()
{
    try {
        m_logMonitor = std::make_unique<CLogMon>(m_frame);
    } catch (const std::exception& e) {
        wxLogError("%s", e.what());
        return false;
    }
    return true;
}

void PelmoApp::StopLogMonitor()
{
    if (!m_logMonitor)
        return;
    m_logMonitor->Stop();
    for (int i = 0; i < 20 && m_logMonitor->IsRunning(); ++i)
        wxMilliSleep(200);
    m_logMonitor.reset(); // joins the thread
}

void PelmoApp::StartUpdateTimer()
{
    if (m_frame)
        m_frame->AutoTransfers().Start();
}

void PelmoApp::TearDown()
{
    m_signalWatch.Stop();
    m_awayWatch.Stop();
    // From here on a device that never confirms its hang-up holds the end
    // only a short while.
    hangupbound::BeginProgramEnd();
    // The transfer goes first: an outbox monitor waiting for it returns.
    if (m_frame) {
        m_frame->AutoTransfers().Stop();
        m_frame->ReleaseWorkers();
    }
    StopServers();
    StopLogMonitor();
    SetHelpSectionHandler(nullptr);
    m_helpController.reset();
    m_taskBarIcon.reset(); // stops the outbox monitor
    if (m_frame) {
        m_frame->Destroy();
        m_frame = nullptr;
    }
    // A box without the window as its parent (one shown before the window
    // opened: the data folder away at the start) would keep the toolkit's
    // loop, and so the process and its lock, going after the end: nothing
    // shown outlives it.
    const wxWindowList left = wxTopLevelWindows;
    for (wxWindow* window : left)
        if (!window->IsBeingDeleted())
            window->Destroy();
}

void PelmoApp::Shutdown()
{
    if (m_shuttingDown)
        return;
    m_shuttingDown = true;
    m_runner.Close();
    TearDown();
}

void PelmoApp::WatchTerminateSignal()
{
    struct sigaction action {};
    action.sa_handler = &NoteTerminateSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    // The terminal it was started from gone, or Ctrl-C there, ends it the
    // same way; unless whoever started it chose to ignore them (nohup).
    for (int signal : {SIGHUP, SIGINT}) {
        struct sigaction before {};
        if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler != SIG_IGN)
            ::sigaction(signal, &action, nullptr);
    }
    m_signalWatch.Bind(wxEVT_TIMER, &PelmoApp::OnSignalWatch, this);
    m_signalWatch.Start(kSignalWatchMs);
}

void PelmoApp::WatchDataFolderComingBack()
{
    if (m_awayAtStart.empty())
        return;
    m_awayWatch.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        if (m_shuttingDown || !DataFolderAway().empty())
            return;
        m_awayWatch.Stop();
        m_awayAtStart.clear();
        // What the start left for the folder: what it lacks of the seed,
        // and the servers with the log names its settings give.
        PrepareDataFolder(m_dataDir, m_resourcesDir);
        wxLogMessage("The data folder %s is back; the program goes on with it.", m_dataDir);
        // The note of a call it holds was out of reach at the start; one
        // noted in this run meanwhile is newer and stays.
        if (devicecall::CurrentState() == devicecall::State::kNone)
            ReadCallNote();
        if (!GetRegistry().minimal)
            RestartServers();
    });
    m_awayWatch.Start(kAwayWatchMs);
}

void PelmoApp::OnSignalWatch(wxTimerEvent&)
{
    const int signal = g_terminateSignal;
    if (!signal)
        return;
    m_signalWatch.Stop();
    if (!IsModalDialogShown() && IsMainLoopRunning()) {
        Shutdown();
        return;
    }
    // The windows cannot go while a modal loop runs (nor before the start
    // is done), but no link stays up: the transfer's call or dial is hung
    // up too.
    hangupbound::BeginProgramEnd();
    if (m_frame)
        m_frame->EndLinks();
    // No destructor runs after the signal: the channel and the lock go now.
    ReleaseInstance();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void PelmoApp::OnDisplayLoss()
{
    hangupbound::BeginProgramEnd();
    if (wxTheApp) {
        PelmoApp& app = wxGetApp();
        if (app.m_frame)
            app.m_frame->EndLinks();
        // The process ends without its destructors: the channel and the
        // lock go now.
        app.ReleaseInstance();
    }
}

void PelmoApp::ReallyExit()
{
    if (m_shuttingDown)
        return;
    ShowMainWindow(true);
    CRegistry& reg = GetRegistry();
    if (!reg.exitsilently) {
        CReallyExitDlg dlg(nullptr, ID_REALLY_EXIT, "Really Exit?", wxDefaultPosition, wxSize(400, 300),
                           CReallyExitDlg::DefaultStyle());
        if (dlg.ShowModal() != wxID_OK)
            return;
        if (dlg.GetRemember()) {
            reg.Assign(reg.exitsilently, true);
            reg.SaveMisc();
        }
    }
    Shutdown();
}

void PelmoApp::StartIpcServer()
{
    const wxString path = ChannelSocketPath();
    if (path.empty())
        return;
    m_ipcServer = std::make_unique<stServer>(*this);
    wxLogNull quiet;
    if (!m_ipcServer->Create(path))
        m_ipcServer.reset();
}

bool PelmoApp::ForwardToInstance(const wxString& word)
{
    wxLogNull quiet;
    stClient client;
    const wxString path = ChannelSocketPath();
    wxConnectionBase* connection = path.empty() ? nullptr : client.MakeConnection("localhost", path, kChannelTopic);
    if (!connection)
        return false;
    connection->Execute(word);
    connection->Disconnect();
    delete connection;
    return true;
}

void PelmoApp::ShowMainWindow(bool show)
{
    if (!m_frame)
        return;
    m_frame->ShowWindow(show);
    if (show)
        wxQueueEvent(m_frame, new wxCommandEvent(wxEVT_MENU, ID_MENU_CLEAR_LOG));
}

bool PelmoApp::ShowHelpContents() { return m_helpController && m_helpController->DisplayContents(); }

bool PelmoApp::ShowHelpSection(const wxString& section)
{
    return m_helpController && m_helpController->DisplaySection(section);
}

bool PelmoApp::IsModalDialogShown() const
{
    return m_modalHook && static_cast<const ModalCounter*>(m_modalHook.get())->Count() > 0;
}

wxEvtHandler* PelmoApp::ChannelHandler(ChannelReceiver receiver)
{
    if (m_shuttingDown)
        return nullptr;
    if (receiver == ChannelReceiver::Application)
        return this;
    return m_frame;
}

bool PelmoApp::IsBusy() const { return busy::IsSet(); }

void PelmoApp::PostStartTransfer()
{
    if (m_frame)
        wxQueueEvent(m_frame, new wxThreadEvent(wxEVT_THREAD, ID_TOOL_START));
}

void PelmoApp::PostShowWindow() { wxQueueEvent(this, new wxThreadEvent(wxEVT_THREAD, ID_APP_SHOW_WINDOW)); }

bool PelmoApp::RunOnMainThread(const wxString& program, const wxString& argument, const wxString& workDir)
{
    wxString commandLine = program;
    if (!argument.empty())
        commandLine += " " + argument;
    return m_runner.Run([commandLine, workDir] { return RunCommandLine(commandLine, workDir); });
}

wxEvtHandler* PelmoApp::EventSink() const { return m_frame; }

// Straight to the signal socket, which sends only while the main window
// exists and outlives every thread that may signal.
void PelmoApp::SignalLocal(int signal) { CGatewaySignal::Instance().Send(signal, "127.0.0.1", CGatewaySignal::kPort); }

bool PelmoApp::HoldsLink() const { return CHeldLinkControl::IsAnyLinkHeld() || busy::LinkHeld(); }

void PelmoApp::OnShowWindow(wxCommandEvent&) { ShowMainWindow(true); }
void PelmoApp::OnHideWindow(wxCommandEvent&)
{
    if (m_frame)
        m_frame->ShowWindow(false);
}
void PelmoApp::OnAskExit(wxCommandEvent&) { ReallyExit(); }
void PelmoApp::OnShutdown(wxCommandEvent&) { Shutdown(); }

void PelmoApp::OnPreferences(wxCommandEvent&)
{
    ShowMainWindow(true);
    if (m_frame)
        wxQueueEvent(m_frame, new wxCommandEvent(wxEVT_MENU, wxID_PREFERENCES));
}

void PelmoApp::OnThreadEvent(wxThreadEvent& event)
{
    switch (event.GetId()) {
    case ID_APP_RUN_COMMAND: CMainThreadRunner::Serve(event); break;
    case ID_APP_SHOW_WINDOW: ShowMainWindow(true); break;
    case ID_APP_HIDE_WINDOW:
        if (m_frame)
            m_frame->ShowWindow(false);
        break;
    case ID_TRAY_MAIL_WAITING:
    case ID_TRAY_OUTBOX_EMPTY:
        if (m_taskBarIcon)
            m_taskBarIcon->ProcessEvent(event);
        break;
    default: event.Skip(); break;
    }
}

void PelmoApp::OnTaskBarLeftDown(wxEvent&) { ShowMainWindow(true); }
