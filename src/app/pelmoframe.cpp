#include "app/pelmoframe.h"

#include <algorithm>

#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/display.h>
#include <wx/filedlg.h>
#include <wx/gauge.h>
#include <wx/iconbndl.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/taskbar.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>

#include "app/about.h"
#include "app/core/appids.h"
#include "app/core/busyflag.h"
#include "app/core/controlserver.h"
#include "app/core/heldlink.h"
#include "app/core/logmon.h"
#include "app/pictures.h"
#include "base/fileutil.h"
#include "base/ownedthread.h"
#include "dialogs/mail/accounts.h"
#include "dialogs/mail/bigmaildlg.h"
#include "dialogs/mail/mailfilterdlg.h"
#include "dialogs/mail/subaccountsdlg.h"
#include "dialogs/mail/viewmaildlg.h"
#include "dialogs/settings/serversettingssheet.h"
#include "gui/dialogframe.h"
#include "gui/passworddlg.h"
#include "integration/launchmail.h"
#include "integration/lumothread.h"
#include "mailrobot/mailbot.h"
#include "platform/appcontext.h"
#include "platform/events.h"
#include "platform/notifier.h"
#include "platform/process.h"
#include "settings/registry.h"
#include "transfer/ipglue.h"

namespace {

constexpr size_t kLogLimit = 0x80000;      // characters kept in the log view
constexpr long kLogTrim = 102400;          // characters dropped when it is full
constexpr int kPlaceDelayMs = 300;         // from the first show to the placing
constexpr int kGatewaySignalKeepAlive = 3; // the gateway signal of a pause tick
// Where the "not installed" box sends the user for the browser (set at
// deployment).
constexpr const char* kBrowserDownloadAddress = "https://www.mozilla.org/firefox/";

// `at` moved as far as it takes for a window of `size` (no larger than
// `area`) to lie whole within `area`.
wxPoint WithinArea(const wxPoint& at, const wxSize& size, const wxRect& area)
{
    return wxPoint(std::max(area.x, std::min(at.x, area.x + area.width - size.x)),
                   std::max(area.y, std::min(at.y, area.y + area.height - size.y)));
}

} // namespace

long CPelmoFrame::DefaultStyle()
{
    const long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER;
    // The tray icon is the way back to the window; without a tray the
    // window keeps its task-bar button, or a minimised window would be out
    // of reach.
    return wxTaskBarIcon::IsAvailable() ? style | wxFRAME_NO_TASKBAR : style;
}

CPelmoFrame::CPelmoFrame(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                         const wxSize& size, long style)
{
    CTransferListener& listener = *this;
    m_transfer = std::make_unique<CTransferControl>(listener, MakeTransferStarter(this),
                                                    MakeToolkitTimer([this] { m_transfer->OnStopWatchdog(); }));
    m_autoTransfers = std::make_unique<CAutoTransferTimer>(static_cast<CAutoTransferListener&>(*this));
    CRegistry& reg = GetRegistry();
    wxSize useSize = size;
    wxPoint usePos = pos;
    // A saved geometry (the settings may hold one from another screen, or
    // one a mail brought back) is taken where it gives a window the user
    // can reach and use: at least half the size the window is built with,
    // no larger than the display it is placed on (shrunk to it where it is:
    // a larger one puts its menus off the screen, and one so shrunk is moved
    // as far as it takes to lie whole on it), its top left corner on a
    // display, and at least that half of it on that display. Else the
    // window is built as the first time. A window without a saved place is
    // centred on the main display.
    const wxSize least(std::max(size.x, 0) / 2, std::max(size.y, 0) / 2);
    if (reg.width > 0 && reg.height > 0 && reg.width >= least.x && reg.height >= least.y)
        useSize = wxSize(reg.width, reg.height);
    const wxPoint saved(reg.x, reg.y);
    const int savedDisplay = reg.x != 0 && reg.y != 0 ? wxDisplay::GetFromPoint(saved) : wxNOT_FOUND;
    const wxRect area = wxDisplay(static_cast<unsigned>(std::max(savedDisplay, 0))).GetClientArea();
    const wxSize wanted = useSize;
    if (!area.IsEmpty())
        useSize.DecTo(area.GetSize());
    if (savedDisplay != wxNOT_FOUND) {
        const wxRect shown = wxRect(saved, useSize).Intersect(area);
        if (shown.width >= least.x && shown.height >= least.y)
            usePos = useSize == wanted ? saved : WithinArea(saved, useSize, area);
    }
    Create(parent, id, caption, usePos, useSize, style);
}

CPelmoFrame::~CPelmoFrame()
{
    // The toolkit sends a frame's destroy event from its base destructor,
    // when this object is gone: the geometry is saved here instead.
    SaveGeometry();
    StopControlServer();
    m_placeTimer.Stop();
    m_autoTransfers->Stop();
    ReleaseWorkers();
    if (m_ownLog && wxLog::GetActiveTarget() == m_ownLog) {
        wxLog::SetActiveTarget(m_previousLog);
        delete m_ownLog;
    }
    delete m_asidePause;
}

bool CPelmoFrame::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                         const wxSize& size, long style)
{
    wxFrame::Create(parent, id, caption, pos, size, style, "frame");
    CreateControls();
    if (pos == wxDefaultPosition)
        Centre(wxBOTH);
    // A window manager may place a new window where it likes, once it has
    // taken the window over: a moment after the window first shows, it is
    // put where it was meant to be. (Then the toolkit may not know the
    // window's size yet, so the centre is worked out from the size it was
    // built with.)
    m_placeTimer.Bind(wxEVT_TIMER, [this, pos, size](wxTimerEvent&) {
        // By now the window manager's frame is known: a window it makes
        // larger than the display is shrunk to the display, and moved to lie
        // whole on it.
        const wxRect area = wxDisplay(this).GetClientArea();
        wxSize fits = size;
        bool shrunk = false;
        if (const wxSize framed = GetSize(); !area.IsEmpty() && (framed.x > area.width || framed.y > area.height)) {
            fits = framed;
            fits.DecTo(area.GetSize());
            SetSize(fits);
            shrunk = true;
        }
        if (pos != wxDefaultPosition) {
            Move(shrunk ? WithinArea(pos, fits, area) : pos);
            return;
        }
        Move(area.x + (area.width - fits.x) / 2, area.y + (area.height - fits.y) / 2);
    });
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        event.Skip();
        if (event.IsShown() && !m_placedOnScreen) {
            m_placedOnScreen = true;
            m_placeTimer.StartOnce(kPlaceDelayMs);
        }
    });

    wxIconBundle icons;
    icons.AddIcon(pictures::Icon("Icons/qov32x32.xpm"));
    icons.AddIcon(pictures::Icon("Icons/qov16x16.xpm"));
    SetIcons(icons);

    m_ownLog = new wxLogTextCtrl(m_log);
    m_previousLog = wxLog::SetActiveTarget(m_ownLog);
    wxLog::DisableTimestamp();

    m_statusBar->SetFieldsCount(2);
    const int widths[] = {-2, -1};
    m_statusBar->SetStatusWidths(2, widths);
    m_statusBar->SetStatusText("powered by Pelmo", 1);
    StartControlServer();
    return true;
}

void CPelmoFrame::CreateControls()
{
    BuildMenus();
    BuildToolbar();
    m_statusBar = new wxStatusBar(this, ID_STATUS_BAR, wxSTB_SIZEGRIP | wxNO_BORDER);
    m_statusBar->SetFieldsCount(1);
    SetStatusBar(m_statusBar);
    BuildClientArea();

    Bind(wxEVT_CLOSE_WINDOW, &CPelmoFrame::OnClose, this);
    Bind(wxEVT_MENU, &CPelmoFrame::OnStart, this, ID_MENU_START);
    Bind(wxEVT_MENU, &CPelmoFrame::OnStart, this, ID_TOOL_START);
    Bind(wxEVT_MENU, &CPelmoFrame::OnStop, this, ID_MENU_STOP);
    Bind(wxEVT_MENU, &CPelmoFrame::OnForceDisconnect, this, ID_MENU_FORCE_DISCONNECT);
    Bind(wxEVT_THREAD, &CPelmoFrame::OnThreadEvent, this);
    Bind(wxEVT_MENU, &CPelmoFrame::OnHide, this, ID_MENU_HIDE);
    Bind(wxEVT_MENU, &CPelmoFrame::OnShow, this, ID_MENU_SHOW);
    Bind(wxEVT_MENU, &CPelmoFrame::OnClearLog, this, ID_MENU_CLEAR_LOG);
    Bind(wxEVT_MENU, &CPelmoFrame::OnExit, this, wxID_EXIT);
    Bind(wxEVT_MENU, &CPelmoFrame::OnToolPauseClick, this, ID_TOOL_PAUSE);
    Bind(wxEVT_MENU, &CPelmoFrame::OnAbout, this, wxID_ABOUT);
    Bind(wxEVT_MENU, &CPelmoFrame::OnSettings, this, wxID_PREFERENCES);
    Bind(wxEVT_UPDATE_UI, &CPelmoFrame::OnUpdateFacebook, this, ID_MENU_FACEBOOK);
    Bind(wxEVT_UPDATE_UI, &CPelmoFrame::OnUpdateFacebook, this, ID_TOOL_FACEBOOK);
    Bind(wxEVT_UPDATE_UI, &CPelmoFrame::OnUpdateLinkedIn, this, ID_MENU_LINKEDIN);
    Bind(wxEVT_UPDATE_UI, &CPelmoFrame::OnUpdateLinkedIn, this, ID_TOOL_LINKEDIN);
    Bind(wxEVT_UPDATE_UI, &CPelmoFrame::OnUpdateTwitter, this, ID_MENU_TWEET);
    Bind(wxEVT_UPDATE_UI, &CPelmoFrame::OnUpdateTwitter, this, ID_TOOL_TWITTER);
    Bind(wxEVT_UPDATE_UI, &CPelmoFrame::OnUpdateBrowse, this, ID_TOOL_BROWSE);
    BindCommands();

    if (GetRegistry().minimal)
        PruneForMinimalMode();
    else
        UpdatePauseTool();
}

void CPelmoFrame::BuildMenus()
{
    auto* bar = new wxMenuBar;

    m_programMenu = new wxMenu;
    m_programMenu->Append(ID_MENU_HIDE, "&Hide", "");
    m_programMenu->Append(ID_MENU_SHOW, "&Show", "");
    m_programMenu->AppendSeparator();
    m_programMenu->Append(ID_MENU_START, "&Start", "");
    m_programMenu->Append(ID_MENU_STOP, "S&top", "");
    m_programMenu->Append(ID_MENU_FORCE_DISCONNECT, "&Force Disconnect", "");
    m_programMenu->AppendSeparator();
    auto* password = new wxMenu;
    password->Append(ID_MENU_CHANGE_PASSWORD, "Change Password", "");
    password->Append(ID_MENU_RECOVER_PASSWORD, "Recover Lost Password", "");
    password->Append(ID_MENU_CHANGE_EMAIL_OF_RECORD, "Change Email of Record", "");
    m_programMenu->Append(ID_MENU_PASSWORD_MANAGEMENT, "Password Management", password);
    m_programMenu->AppendSeparator();
    auto* exportMenu = new wxMenu;
    exportMenu->Append(ID_MENU_EXPORT_SNAPSHOT_LOCAL, "To Local Computer", "");
    exportMenu->Append(ID_MENU_EXPORT_SNAPSHOT_SERVER, "To Server", "");
    exportMenu->Append(ID_MENU_EXPORT_SNAPSHOT_SUPPORT, "To Support", "");
    exportMenu->Append(ID_MENU_EXPORT_SNAPSHOT_FILE, "To File", "");
    m_programMenu->Append(ID_MENU_EXPORT_SNAPSHOT, "Export Snapshot", exportMenu);
    auto* importMenu = new wxMenu;
    importMenu->Append(ID_MENU_IMPORT_SNAPSHOT_LOCAL, "From Local Computer", "");
    importMenu->Append(ID_MENU_IMPORT_SNAPSHOT_SERVER, "From Server", "");
    importMenu->Append(ID_MENU_IMPORT_SNAPSHOT_FILE, "From File", "");
    m_programMenu->Append(ID_MENU_IMPORT_SNAPSHOT, "Import Snapshot", importMenu);
    m_programMenu->AppendSeparator();
    m_programMenu->Append(ID_MENU_RESET_DEFAULTS, "Reset Factory Defaults", "");
    m_programMenu->Append(wxID_EXIT, "&Exit", "");
    bar->Append(m_programMenu, "&Program");

    m_optionsMenu = new wxMenu;
    m_optionsMenu->Append(wxID_PREFERENCES, "&Settings...", "");
    m_optionsMenu->Append(ID_MENU_PRIMARY_USERS, "&Manage Primary Users...", "");
    m_optionsMenu->Append(ID_MENU_SUB_ACCOUNTS, "Manage &Sub Accounts...", "");
    m_optionsMenu->Append(ID_MENU_FILE_TRANSFER, "File &Transfer Control...", "");
    m_optionsMenu->Append(ID_MENU_REMOTE_MAIL, "Fetch &Remote Mail Control...", "");
    bar->Append(m_optionsMenu, "&Options");

    m_toolsMenu = new wxMenu;
    m_toolsMenu->Append(ID_MENU_FACEBOOK, "Post to Facebook Wall", "");
    m_toolsMenu->Append(ID_MENU_LINKEDIN, "Post to LinkedIn Share", "");
    m_toolsMenu->Append(ID_MENU_TWEET, "Post a Tweet", "");
    m_toolsMenu->Append(ID_MENU_BLOG, "Post a Blog to &Sailblogs", "");
    m_toolsMenu->AppendSeparator();
    m_toolsMenu->Append(ID_MENU_EXPLORE_MAIL, "&Explore Mail...", "");
    m_toolsMenu->AppendSeparator();
    m_toolsMenu->Append(ID_MENU_LAUNCH_BROWSING, "Launch Lumo", "");
    m_toolsMenu->AppendSeparator();
    m_toolsMenu->Append(ID_MENU_LAUNCH_MAIL_CLIENT, "Launch Email Client", "");
    m_toolsMenu->AppendSeparator();
    m_toolsMenu->Append(ID_MENU_PURGE_RESTART, "&Purge Restart Files...", "");
    m_toolsMenu->AppendSeparator();
    m_toolsMenu->Append(ID_MENU_RESTART_BONJOUR, "Restart &Bonjour", "");
    bar->Append(m_toolsMenu, "Too&ls");

    m_filtersMenu = new wxMenu;
    m_filtersMenu->Append(ID_MENU_FILTERS, "&Configure...", "");
    m_filtersMenu->Append(ID_MENU_BIGMAIL, "&Manage Big Mail...", "");
    bar->Append(m_filtersMenu, "F&ilters");

    m_viewMenu = new wxMenu;
    m_viewMenu->Append(ID_MENU_CLEAR_LOG, "&Clear Log", "");
    m_viewMenu->AppendSeparator();
    m_viewMenu->Append(ID_MENU_VIEW_TRANSACTION_LOG, "View &Transaction Log...", "");
    m_viewMenu->Append(ID_MENU_VIEW_POP_LOG, "View &POP Log", "");
    m_viewMenu->Append(ID_MENU_VIEW_SMTP_LOG, "View &SMTP Log", "");
    m_viewMenu->Append(ID_MENU_VIEW_SERIAL_LOG, "View S&erial Port Log", "");
    bar->Append(m_viewMenu, "&View");

    m_helpMenu = new wxMenu;
    m_helpMenu->Append(wxID_HELP, "&Help...", "");
    m_helpMenu->AppendSeparator();
    m_helpMenu->Append(wxID_ABOUT, "&About...", "");
    bar->Append(m_helpMenu, "&Help");

    SetMenuBar(bar);
}

void CPelmoFrame::BuildToolbar()
{
    m_toolbar = CreateToolBar(wxTB_FLAT | wxTB_HORIZONTAL | wxTB_TEXT, ID_TOOLBAR);
    m_toolbar->SetToolBitmapSize(wxSize(32, 32));
    struct Tool {
        const char* label;
        const char* help;
        const char* picture;
        int id;
    };
    const Tool tools[] = {
        {"Start", "Start mail transfer", "Icons/Icon32x32/start32x32.xpm", ID_TOOL_START},
        {"Stop", "Stop transfer and hangup", "Icons/Icon32x32/stop32x32.xpm", ID_TOOL_STOP},
        {"Pause", "Pause Automatic Transfers", "Icons/Icon32x32/pause32x32.xpm", ID_TOOL_PAUSE},
        {"Break", "Force dialup disconnect and hangup", "Icons/Icon32x32/break32x32.xpm", ID_TOOL_BREAK},
        {nullptr, nullptr, nullptr, 0},
        {"Email", "Launch email client", "Icons/Icon32x32/mail32x32.xpm", ID_TOOL_EMAIL},
        {"Lumo", "Launch turbo charged Lumo browsing", "Icons/Icon32x32/lumo32x32.xpm", ID_TOOL_BROWSE},
        {nullptr, nullptr, nullptr, 0},
        {"Facebook", "Post to Facebook Wall", "Icons/Icon32x32/fb32x32.xpm", ID_TOOL_FACEBOOK},
        {"LinkedIn", "Post a LinkedIn Share", "Icons/Icon32x32/ln32x32.xpm", ID_TOOL_LINKEDIN},
        {"Twitter", "Post a Tweet", "Icons/Icon32x32/tw32x32.xpm", ID_TOOL_TWITTER},
        {"Sailblogs", "Post a blog entry", "Icons/Icon32x32/sailblogs32x32.xpm", ID_TOOL_BLOG},
        {nullptr, nullptr, nullptr, 0},
        {"Spool", "Explore Mailboxes", "Icons/Icon32x32/spool32x32.xpm", ID_TOOL_SPOOL},
        {"Bigmail", "Download or delete selected BigMail on the server", "Icons/Icon32x32/bigmail32x32.xpm",
         ID_TOOL_BIGMAIL},
        {nullptr, nullptr, nullptr, 0},
    };
    for (const Tool& t : tools) {
        if (!t.label) {
            m_toolbar->AddSeparator();
            continue;
        }
        m_toolbar->AddTool(t.id, t.label, pictures::Bitmap(t.picture), wxNullBitmap, wxITEM_NORMAL, t.help, t.help);
    }
    m_toolbar->Realize();

    // Each tool sends the command of its menu twin.
    const std::pair<int, int> twins[] = {
        {ID_TOOL_STOP, ID_MENU_STOP},
        {ID_TOOL_BREAK, ID_MENU_FORCE_DISCONNECT},
        {ID_TOOL_EMAIL, ID_MENU_LAUNCH_MAIL_CLIENT},
        {ID_TOOL_BROWSE, ID_MENU_LAUNCH_BROWSING},
        {ID_TOOL_FACEBOOK, ID_MENU_FACEBOOK},
        {ID_TOOL_LINKEDIN, ID_MENU_LINKEDIN},
        {ID_TOOL_TWITTER, ID_MENU_TWEET},
        {ID_TOOL_BLOG, ID_MENU_BLOG},
        {ID_TOOL_SPOOL, ID_MENU_EXPLORE_MAIL},
        {ID_TOOL_BIGMAIL, ID_MENU_BIGMAIL},
    };
    for (const auto& [tool, menu] : twins) {
        const int target = menu;
        Bind(
            wxEVT_TOOL,
            [this, target](wxCommandEvent&) {
                wxCommandEvent forwarded(wxEVT_MENU, target);
                forwarded.SetEventObject(this);
                ProcessWindowEvent(forwarded);
            },
            tool);
    }
}

void CPelmoFrame::BuildClientArea()
{
    auto* panel = new wxPanel(this, ID_MAIN_PANEL);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(new wxStaticLine(panel, wxID_STATIC), 0, wxEXPAND | wxALL, 3);
    column->Add(new wxStaticText(panel, wxID_STATIC, "Mail Transfer Status:"), 0, wxLEFT | wxRIGHT | wxTOP, 5);

    auto* grid = new wxFlexGridSizer(2, 3, 2, 2);
    grid->AddGrowableCol(2);
    m_sendGauge =
        new wxGauge(panel, ID_GAUGE_SEND, 100, wxDefaultPosition, wxSize(-1, 13), wxGA_HORIZONTAL | wxGA_SMOOTH);
    m_receiveGauge =
        new wxGauge(panel, ID_GAUGE_RECEIVE, 100, wxDefaultPosition, wxSize(-1, 13), wxGA_HORIZONTAL | wxGA_SMOOTH);
    grid->AddSpacer(3);
    grid->Add(new wxStaticText(panel, wxID_STATIC, "Send:"), 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL);
    grid->Add(m_sendGauge, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
    grid->AddSpacer(3);
    grid->Add(new wxStaticText(panel, wxID_STATIC, "Receive:"), 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL);
    grid->Add(m_receiveGauge, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
    column->Add(grid, 0, wxEXPAND | wxALL, 3);
    m_sendGauge->SetValue(0);
    m_receiveGauge->SetValue(0);

    column->Add(new wxStaticText(panel, wxID_STATIC, "Log:"), 0, wxLEFT | wxRIGHT, 5);
    m_log = new wxTextCtrl(panel, ID_LOG_TEXT, "", wxDefaultPosition, wxDefaultSize,
                           wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2 | wxTE_WORDWRAP);
    column->Add(m_log, 1, wxEXPAND | wxALL, 5);
    panel->SetSizer(column);
}

void CPelmoFrame::PruneForMinimalMode()
{
    for (int id : {ID_TOOL_BIGMAIL, ID_TOOL_BROWSE, ID_TOOL_EMAIL, ID_TOOL_FACEBOOK, ID_TOOL_TWITTER, ID_TOOL_LINKEDIN,
                   ID_TOOL_BLOG, ID_TOOL_PAUSE, ID_TOOL_SPOOL})
        m_toolbar->DeleteTool(id);
    for (int i = 0; i < 3; ++i)
        m_toolbar->DeleteToolByPos(3);
    m_toolbar->Realize();

    for (int id : {ID_MENU_PASSWORD_MANAGEMENT, ID_MENU_EXPORT_SNAPSHOT, ID_MENU_IMPORT_SNAPSHOT})
        m_programMenu->Destroy(id);
    RemoveDoubleSeparators(m_programMenu);

    while (m_optionsMenu->GetMenuItemCount() > 1) {
        wxMenuItemList items = m_optionsMenu->GetMenuItems();
        for (wxMenuItem* item : items)
            if (item->GetId() != wxID_PREFERENCES) {
                m_optionsMenu->Destroy(item);
                break;
            }
    }

    wxMenuBar* bar = GetMenuBar();
    for (int i = 0; i < 3; ++i)
        delete bar->Remove(2);
    m_toolsMenu = m_filtersMenu = m_viewMenu = nullptr;
}

void CPelmoFrame::RemoveDoubleSeparators(wxMenu* menu)
{
    wxMenuItemList items = menu->GetMenuItems(); // as the menu stood before the walk
    bool previousIsSeparator = false;            // never read from an item already destroyed
    for (wxMenuItem* item : items) {
        const bool separator = item->IsSeparator();
        if (previousIsSeparator && separator)
            menu->Destroy(item);
        previousIsSeparator = separator;
    }
}

void CPelmoFrame::ShowWindow(bool show)
{
    if (show) {
        if (IsIconized())
            Iconize(false);
        Show(true);
        Raise();
        return;
    }
    // Without a tray there would be no way back to a hidden window.
    if (wxTaskBarIcon::IsAvailable())
        Show(false);
    else
        Iconize(true);
}

void CPelmoFrame::DoSetSize(int x, int y, int width, int height, int sizeFlags)
{
    if (m_placedOnScreen && (x != wxDefaultCoord || y != wxDefaultCoord))
        m_placeTimer.Stop();
    wxFrame::DoSetSize(x, y, width, height, sizeFlags);
}

bool CPelmoFrame::IsOnScreen() const { return IsShown() && !IsIconized(); }

bool CPelmoFrame::IsBusy() const { return CTransferControl::IsBusy(); }
bool CPelmoFrame::TryBeginTransfer() { return m_transfer->TryBegin(); }
void CPelmoFrame::EndTransfer() { m_transfer->End(); }
void CPelmoFrame::StartTransfer() { m_transfer->StartTransfer(); }
void CPelmoFrame::StopThreads() { m_transfer->StopThreads(); }
void CPelmoFrame::StopTransfer() { m_transfer->Stop(); }

void CPelmoFrame::OnMailDone(wxThreadEvent& event) { m_transfer->OnRunFinished(event.GetExtraLong(), event.GetInt()); }

// Start in the Program menu and the Start tool follow the flag together.
void CPelmoFrame::OnTransferBusy(bool busy)
{
    if (m_toolbar)
        m_toolbar->EnableTool(ID_TOOL_START, !busy);
    if (m_programMenu)
        m_programMenu->Enable(ID_MENU_START, !busy);
    // The start that waited for Stop to settle goes as any asked start.
    if (!busy && m_startAfterStop) {
        m_startAfterStop = false;
        wxQueueEvent(this, new wxCommandEvent(wxEVT_MENU, ID_TOOL_START));
    }
}

void CPelmoFrame::OnTransferStarting() { m_autoTransfers->EndPause(); }

void CPelmoFrame::OnTransferSucceeded()
{
    CLaunchMail launch(-1, wxEmptyString);
    if (GetRegistry().CopyOf(GetRegistry().hidewhendone))
        ShowWindow(false);
}

void CPelmoFrame::OnTransferReset()
{
    m_receiveGauge->SetValue(0);
    m_sendGauge->SetValue(0);
}

void CPelmoFrame::ReleaseWorkers()
{
    m_transfer->ReleaseWorkers();
    EndBrowsing();
    // Force Disconnect's hang-up, within the end's bound.
    if (m_linkGate)
        m_linkGate->Close();
    if (m_heldLink)
        m_heldLink->JoinForceDisconnect();
}

void CPelmoFrame::HoldBrowsing(std::unique_ptr<CLumoThread> thread)
{
    if (!thread)
        return;
    if (m_browsing) {
        wxLogMessage("Lumo is already running.");
        thread->RequestStop();
        if (thread->IsRunning())
            thread->Wait();
        return;
    }
    m_browsing = std::move(thread);
    busy::SetLinkHeld(true);
}

void CPelmoFrame::EndBrowsing()
{
    if (!m_browsing)
        return;
    m_browsing->RequestStop();
    if (m_browsing->IsRunning() || m_browsing->IsPaused())
        m_browsing->Wait();
    m_browsing.reset();
    busy::SetLinkHeld(false);
}

void CPelmoFrame::OnBrowser(wxThreadEvent& event)
{
    switch (event.GetInt()) {
    case BROWSER_ENDED: EndBrowsing(); break;
    case BROWSER_LAUNCH: {
        // A command line in single quotes is split as the shell would; any
        // other is one program path, blanks and all. No shell runs it.
        const wxString line = event.GetString();
        std::vector<std::string> argv;
        if (line.StartsWith("'")) {
            for (const wxString& word : CLaunchMail::SplitCommand(line))
                argv.push_back(fileutil::ToUtf8(word));
        } else if (!line.empty()) {
            argv.push_back(fileutil::ToUtf8(line));
        }
        const pid_t pid = argv.empty() ? -1 : proc::Spawn(argv);
        if (m_browsing)
            m_browsing->SetLaunchedPid(pid > 0 ? static_cast<int>(pid) : 0);
        break;
    }
    case BROWSER_MESSAGE:
        GetNotifier().Message(event.GetString(), "Message");
        EndBrowsing();
        break;
    default: break;
    }
}

void CPelmoFrame::ForceDisconnect()
{
    // A dial under way is ended (it hangs up what it raised); then a held
    // link is hung up as a "hangup" does it, so that its device is reached
    // (anew where its connection is gone) and the link let go; else the
    // link's device (or the OS dial-up) is hung up, asked again where a
    // hang-up was in doubt. Until that has settled no start or dial talks
    // to the device.
    if (!m_heldLink)
        return;
    if (!ForceDisconnectLink(false)) {
        wxLogMessage("A hang-up of the link is already under way.");
        return;
    }
    m_toolbar->EnableTool(ID_TOOL_STOP, false);
}

void CPelmoFrame::UpdatePauseTool()
{
    if (!m_toolbar)
        return;
    CRegistry& reg = GetRegistry();
    const bool automatic = reg.m_Tracking.AutomaticUpdates;
    const bool hasTool = m_toolbar->FindById(ID_TOOL_PAUSE) != nullptr;
    if (automatic) {
        if (m_asidePause && !hasTool) {
            m_toolbar->InsertTool(2, m_asidePause);
            m_asidePause = nullptr;
            m_toolbar->Realize();
        }
        m_toolbar->EnableTool(ID_TOOL_PAUSE, !reg.m_Tracking.PauseAutomaticUpdates);
    } else if (hasTool) {
        delete m_asidePause;
        m_asidePause = m_toolbar->RemoveTool(ID_TOOL_PAUSE);
        m_toolbar->Realize();
    }
}

void CPelmoFrame::OnToolPauseClick(wxCommandEvent&) { m_autoTransfers->Pause(); }

// The automatic-transfer timer's tick: the same start as the Start tool's,
// queued so that the tick's handler returns first.
void CPelmoFrame::OnTransferDue() { wxQueueEvent(this, new wxThreadEvent(wxEVT_THREAD, ID_TOOL_START)); }
void CPelmoFrame::OnPauseChanged() { UpdatePauseTool(); }
void CPelmoFrame::OnKeepAliveDue() { SignalGateway(kGatewaySignalKeepAlive); }

void CPelmoFrame::SaveGeometry()
{
    if (m_geometrySaved)
        return;
    m_geometrySaved = true;
    CRegistry& reg = GetRegistry();
    const wxPoint pos = GetPosition();
    const wxSize size = GetSize();
    // The whole height is stored: it is what the window is built with again.
    reg.Assign(reg.x, pos.x);
    reg.Assign(reg.y, pos.y);
    reg.Assign(reg.width, size.x);
    reg.Assign(reg.height, size.y);
    reg.SaveFrame();
}

void CPelmoFrame::OnClose(wxCloseEvent&) { ShowWindow(false); }

// The menu item and the tool are disabled while the flag is taken, so a
// start refused here for a taken flag came from elsewhere (a second
// launch's "go"): it is noted in the log rather than dropped unseen. The
// automatic transfers' ticks come as thread events and stay quiet. (A start
// refused for settings that could not be read is said by the control.)
void CPelmoFrame::OnStart(wxCommandEvent&)
{
    // A start the user asked for (the tool, the menu, a second launch's
    // "go") waits for Force Disconnect's hang-up to settle, and first asks
    // the device again to take a hang-up it did not confirm (the held
    // link's, or a call's), off the window's thread, going on once that
    // hang-up has settled; automatic transfers leave the held link alone.
    if (StartWaitsForForceDisconnect(StartWaiting::Asked))
        return;
    // Stop's hang-up (or its stopped run) still holds the flag: the start
    // waits for it rather than being turned away, and then begins as asked.
    if (m_transfer->HeldForStop()) {
        if (!m_startAfterStop)
            wxLogMessage("The start waits until the stopped transfer has ended and its link is hung up.");
        m_startAfterStop = true;
        return;
    }
    // A dial of the held link (the control port's or a second launch's
    // "dialup") keeps the link for its caller: a start asked meanwhile is
    // not carried out, said in the application log, which the window shows.
    if (m_heldLink && m_heldLink->IsDialing()) {
        AppendToAppLog("A dial of the held link is under way: this request to start a transfer was not carried out.",
                       "Pelmo");
        return;
    }
    if (m_heldLink && m_heldLink->AnyHangUpInDoubt() && ForceDisconnectLink(true, true))
        return;
    StartAskedTransfer();
}

void CPelmoFrame::StartAskedTransfer()
{
    if (!m_transfer->StartTransfer() && IsBusy())
        wxLogMessage("A transfer is already running or the link is in use: this request to start one was not "
                     "carried out.");
}
void CPelmoFrame::OnStop(wxCommandEvent&) { StopTransfer(); }
void CPelmoFrame::OnForceDisconnect(wxCommandEvent&) { ForceDisconnect(); }

void CPelmoFrame::OnThreadEvent(wxThreadEvent& event)
{
    switch (event.GetId()) {
    case ID_TOOL_START:
        // The automatic transfers' tick waits for Force Disconnect too.
        if (!StartWaitsForForceDisconnect(StartWaiting::Automatic))
            StartTransfer();
        break;
    case EVT_LOG_APPENDED: AppendLog(event.GetString()); break;
    case EVT_SEND_PROGRESS: m_sendGauge->SetValue(std::clamp(event.GetInt(), 0, 100)); break;
    case EVT_RECV_PROGRESS: m_receiveGauge->SetValue(std::clamp(event.GetInt(), 0, 100)); break;
    case EVT_MAIL_DONE: OnMailDone(event); break;
    case EVT_BROWSER: OnBrowser(event); break;
    default: event.Skip(); break;
    }
}

void CPelmoFrame::AppendLog(const wxString& text)
{
    if (!IsOnScreen())
        return; // text for a window off the screen is dropped
    if (m_log->GetLastPosition() > static_cast<long>(kLogLimit))
        m_log->Remove(0, kLogTrim);
    m_log->AppendText(text);
    m_log->ShowPosition(m_log->GetLastPosition());
}

void CPelmoFrame::OnHide(wxCommandEvent&) { ShowWindow(false); }
void CPelmoFrame::OnShow(wxCommandEvent&) { ShowWindow(true); }
void CPelmoFrame::OnClearLog(wxCommandEvent&)
{
    m_log->Clear();
    if (GetRegistry().CopyOf(GetRegistry().lumoonly))
        m_log->AppendText(
            "\nPress the Lumo icon on the tool bar or double click the Lumo icon on your Desktop to browse "
            "the Internet.\n\n");
    else
        m_log->AppendText("\nPress \"Start\" to start transfer\n\n");
}

void CPelmoFrame::BindCommands()
{
    for (int id : {ID_MENU_VIEW_TRANSACTION_LOG, ID_MENU_VIEW_POP_LOG, ID_MENU_VIEW_SMTP_LOG, ID_MENU_VIEW_SERIAL_LOG})
        Bind(wxEVT_MENU, &CPelmoFrame::OnViewLog, this, id);
    Bind(wxEVT_MENU, &CPelmoFrame::OnPrimaryUsers, this, ID_MENU_PRIMARY_USERS);
    Bind(wxEVT_MENU, &CPelmoFrame::OnSubAccounts, this, ID_MENU_SUB_ACCOUNTS);
    Bind(wxEVT_MENU, &CPelmoFrame::OnLaunchMailClient, this, ID_MENU_LAUNCH_MAIL_CLIENT);
    Bind(wxEVT_MENU, &CPelmoFrame::OnLaunchBrowsing, this, ID_MENU_LAUNCH_BROWSING);
    for (int id : {ID_MENU_EXPORT_SNAPSHOT_LOCAL, ID_MENU_EXPORT_SNAPSHOT_SERVER, ID_MENU_EXPORT_SNAPSHOT_SUPPORT,
                   ID_MENU_EXPORT_SNAPSHOT_FILE, ID_MENU_IMPORT_SNAPSHOT_LOCAL, ID_MENU_IMPORT_SNAPSHOT_SERVER,
                   ID_MENU_IMPORT_SNAPSHOT_FILE})
        Bind(wxEVT_MENU, &CPelmoFrame::OnSnapshot, this, id);
    Bind(wxEVT_MENU, &CPelmoFrame::OnResetDefaults, this, ID_MENU_RESET_DEFAULTS);
    for (int id : {ID_MENU_EXPLORE_MAIL, ID_MENU_FILTERS, ID_MENU_BIGMAIL})
        Bind(wxEVT_MENU, &CPelmoFrame::OnMailDialogs, this, id);
    BindRequestCommands();
}

void CPelmoFrame::OnResetDefaults(wxCommandEvent&)
{
    // The window's part of the reset: its question, the purge with its box,
    // and the request to exit.
    class Steps : public CFactoryResetSubsystems {
    public:
        explicit Steps(CPelmoFrame& frame) : m_frame(frame) {}
        bool ConfirmReset() override
        {
            return wxMessageBox("Are you certain you want to reset factory defaults an loose all your settings?",
                                "Set Factory Defaults", wxYES_NO | wxCANCEL | wxNO_DEFAULT | wxICON_QUESTION,
                                &m_frame) == wxYES;
        }
        void PurgeRestartFiles() override { m_frame.PurgeRestartFiles(); }
        void AskExit() override
        {
            if (wxTheApp)
                wxQueueEvent(wxTheApp, new wxCommandEvent(wxEVT_MENU, ID_APP_ASK_EXIT));
        }

    private:
        CPelmoFrame& m_frame;
    };
    Steps steps(*this);
    RunFactoryReset(steps);
}

void CPelmoFrame::OnSnapshot(wxCommandEvent& event)
{
    const int id = event.GetId();
    const bool exporting = id == ID_MENU_EXPORT_SNAPSHOT_FILE;
    wxString path;
    if (id == ID_MENU_EXPORT_SNAPSHOT_FILE || id == ID_MENU_IMPORT_SNAPSHOT_FILE) {
        wxFileDialog dialog(this, exporting ? "Choose export file" : "Choose import file", wxEmptyString,
                            "snapshot.ini", "INI Files (*.ini)|*.ini",
                            exporting ? wxFD_SAVE | wxFD_OVERWRITE_PROMPT : wxFD_OPEN | wxFD_FILE_MUST_EXIST,
                            wxDefaultPosition, wxDefaultSize, "filedlg");
        if (dialog.ShowModal() != wxID_OK)
            return;
        path = ChosenPath(dialog);
    }
    const wxString local = GetAppContext().SnapshotFile();
    CMailBot bot;
    switch (id) {
    case ID_MENU_EXPORT_SNAPSHOT_LOCAL: bot.DoExport(local); break;
    case ID_MENU_EXPORT_SNAPSHOT_SERVER:
        if (bot.SnapshotToServer())
            wxLogMessage("Snapshot will be uploaded to server on next connection.");
        break;
    case ID_MENU_EXPORT_SNAPSHOT_SUPPORT:
        if (bot.SnapshotToSupport())
            wxLogMessage("Snapshot will be mailed to support on next connection.");
        break;
    case ID_MENU_EXPORT_SNAPSHOT_FILE: bot.DoExport(path); break;
    case ID_MENU_IMPORT_SNAPSHOT_LOCAL: bot.DoImport(local); break;
    case ID_MENU_IMPORT_SNAPSHOT_SERVER:
        if (bot.RequestRestore())
            wxLogMessage("Load snapshot from server request will be processed on next connection.");
        break;
    case ID_MENU_IMPORT_SNAPSHOT_FILE: bot.DoImport(path); break;
    default: break;
    }
}

void CPelmoFrame::OnViewLog(wxCommandEvent& event)
{
    switch (event.GetId()) {
    case ID_MENU_VIEW_TRANSACTION_LOG: m_log->AppendText(ReadAppLogText()); break;
    case ID_MENU_VIEW_POP_LOG: m_log->AppendText(ReadPop3LogText()); break;
    case ID_MENU_VIEW_SMTP_LOG: m_log->AppendText(ReadSmtpLogText()); break;
    case ID_MENU_VIEW_SERIAL_LOG: m_log->AppendText(ReadVspLogText()); break;
    default: break;
    }
}

namespace {

// The account managers ask for the settings password only when it also
// guards the accounts.
bool AccountsAllowed()
{
    CRegistry& reg = GetRegistry();
    const t_GatewayInfo g = reg.CopyOf(reg.m_GatewayInfo);
    return !(g.is_password && g.is_password_accounts) || VerifySettingsPassword();
}

} // namespace

void CPelmoFrame::OnMailDialogs(wxCommandEvent& event)
{
    CRegistry& reg = GetRegistry();
    const t_GatewayInfo g = reg.CopyOf(reg.m_GatewayInfo);
    switch (event.GetId()) {
    case ID_MENU_EXPLORE_MAIL: {
        if (g.is_password && g.is_password_spool && !VerifySettingsPassword())
            return;
        CViewMailDlg dialog(this);
        dialog.ShowModal();
        break;
    }
    case ID_MENU_FILTERS: {
        // Built first; shown only when the settings password allows.
        CMailFilterDlg dialog(this);
        if (VerifySettingsPassword())
            dialog.ShowModal();
        break;
    }
    case ID_MENU_BIGMAIL: {
        CBigMailDlg dialog(this);
        dialog.ShowModal();
        break;
    }
    default: break;
    }
}

void CPelmoFrame::OnPrimaryUsers(wxCommandEvent&)
{
    if (!AccountsAllowed())
        return;
    CAccounts dialog(this);
    dialog.ShowModal();
}

void CPelmoFrame::OnSubAccounts(wxCommandEvent&)
{
    if (!AccountsAllowed())
        return;
    CSubAccountsDlg dialog(this);
    dialog.ShowModal();
}

void CPelmoFrame::OnLaunchMailClient(wxCommandEvent&)
{
    CRegistry& reg = GetRegistry();
    CLaunchMail launch(reg.CopyOf(reg.toolbarmailapp), reg.CopyOf(reg.mailapp));
}

void CPelmoFrame::OnLaunchBrowsing(wxCommandEvent&)
{
    const int answer = wxMessageBox(
        "Click YES to browse online with compression. Otherwise click NO to browse offline.\n\nNote: In the next "
        "screen you will need to enter the username and password that was assigned to you when you initially "
        "registered Lumo.  Make sure you check \"Use Password Manager to remember this password\" to prevent repeated "
        "prompts for this information. Checking this setting will also make it simpler to enter your username and "
        "password next time you run Lumo.",
        "Confirm Browse Online", wxYES_NO | wxCANCEL | wxICON_QUESTION, this);
    if (answer == wxCANCEL)
        return;
    if (m_browsing) {
        wxLogMessage("Lumo is already running.");
        return;
    }
    if (RefusedForForceDisconnect())
        return;
    auto thread = std::make_unique<CLumoThread>(this, answer == wxYES ? BROWSE_ONLINE : BROWSE_OFFLINE);
    if (!thread->IsBrowserInstalled()) {
        GetNotifier().Message("Firefox is not installed.  Please install the program and try again. Firefox can be "
                              "downloaded from " +
                                  wxString(kBrowserDownloadAddress),
                              "Message");
        return; // the thread object goes unrun
    }
    CLumoThread* started = thread.get();
    HoldBrowsing(std::move(thread));
    if (started->Run() != wxTHREAD_NO_ERROR)
        EndBrowsing();
}

void CPelmoFrame::OnExit(wxCommandEvent&)
{
    if (wxTheApp)
        wxQueueEvent(wxTheApp, new wxCommandEvent(wxEVT_MENU, ID_APP_ASK_EXIT));
}

void CPelmoFrame::OnAbout(wxCommandEvent&)
{
    CAbout about(this, wxID_ABOUT, "About Pelmo", wxDefaultPosition, wxSize(400, 300), CAbout::DefaultStyle());
    about.ShowModal();
}

void CPelmoFrame::OnSettings(wxCommandEvent&)
{
    // One sheet at a time: a request while one is open (the control port's
    // comes in the sheet's own loop) brings that one forward, so that no
    // older sheet's OK writes its values over a newer one's.
    if (m_settingsSheet) {
        if (m_settingsSheet->IsShown()) {
            if (m_settingsSheet->IsIconized())
                m_settingsSheet->Iconize(false);
            m_settingsSheet->Raise();
        }
        return;
    }
    CServerSettingsSheet sheet(this, ID_SETTINGS_SHEET, "Settings", wxDefaultPosition, wxDefaultSize,
                               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER);
    m_settingsSheet = &sheet;
    struct Forget {
        CServerSettingsSheet*& sheet;
        ~Forget() { sheet = nullptr; }
    } forget{m_settingsSheet};
    if (VerifySettingsPassword())
        sheet.ShowModal();
}

void CPelmoFrame::OnUpdateFacebook(wxUpdateUIEvent& event)
{
    CRegistry& reg = GetRegistry();
    event.Enable(!reg.m_SocialMedia.dbEmail.empty());
}

void CPelmoFrame::OnUpdateLinkedIn(wxUpdateUIEvent& event)
{
    CRegistry& reg = GetRegistry();
    event.Enable(!reg.m_SocialMedia.linkedInToken.empty() && !reg.m_SocialMedia.linkedInSecret.empty());
}

void CPelmoFrame::OnUpdateTwitter(wxUpdateUIEvent& event)
{
    CRegistry& reg = GetRegistry();
    event.Enable(!reg.m_SocialMedia.twitterToken.empty() && !reg.m_SocialMedia.twitterSecret.empty());
}

void CPelmoFrame::OnUpdateBrowse(wxUpdateUIEvent& event)
{
    event.Enable(!HoldsLink());
    UpdatePauseTool();
}
