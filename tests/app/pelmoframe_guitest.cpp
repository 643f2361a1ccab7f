// The main window: menus and toolbar, minimal mode, enabling rules,
// geometry, the busy flag and the log view; the exit question and the About
// box.
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/display.h>
#include <wx/gauge.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>

#include "app/about.h"
#include "app/core/appids.h"
#include "app/core/autotransfertimer.h"
#include "app/core/busyflag.h"
#include "app/core/logmon.h"
#include "app/guinotifier.h"
#include "app/pelmoframe.h"
#include "app/pictures.h"
#include "app/reallyexitdlg.h"
#include "integration/lumothread.h"
#include "platform/events.h"
#include "platform/launcher.h"
#include "settings/init.h"
#include "settings/registry.h"
#include "support/dialogscript.h"
#include "support/fakehelpertool.h"
#include "support/fakelauncher.h"
#include "support/testenv.h"
#include "support/tools.h"
#include "transfer/ipglue.h"

namespace {

void Pump()
{
    for (int i = 0; i < 5; ++i) {
        wxTheApp->ProcessPendingEvents();
        wxTheApp->Yield(true);
    }
}

// A main window as the application builds it, destroyed with the test.
struct Frame {
    explicit Frame(const wxSize& size = wxSize(655, 400))
    {
        frame = new CPelmoFrame(nullptr, ID_MAIN_FRAME, "Pelmo Wireless Gateway", wxDefaultPosition, size,
                                CPelmoFrame::DefaultStyle());
        frame->Show();
        Pump();
    }
    ~Frame()
    {
        frame->Destroy();
        Pump();
    }
    CPelmoFrame* operator->() const { return frame; }
    CPelmoFrame* frame;
};

std::vector<std::string> Labels(wxMenu* menu)
{
    std::vector<std::string> out;
    for (wxMenuItem* item : menu->GetMenuItems())
        out.push_back(item->IsSeparator() ? "-" : std::string(item->GetItemLabel().utf8_str()));
    return out;
}

std::vector<std::string> Tools(wxToolBar* bar)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < bar->GetToolsCount(); ++i) {
        const wxToolBarToolBase* tool = bar->GetToolByPos(static_cast<int>(i));
        out.push_back(tool->IsSeparator() ? "-" : std::string(tool->GetLabel().utf8_str()));
    }
    return out;
}

void ResetSettings()
{
    CRegistry& reg = GetRegistry();
    reg.minimal = false;
    reg.x = reg.y = reg.width = reg.height = 0;
    reg.m_Tracking.AutomaticUpdates = false;
    reg.m_Tracking.PauseAutomaticUpdates = false;
    reg.m_SocialMedia = t_SocialMedia();
    busy::Release();
}

class MainWindow : public ::testing::Test {
protected:
    void SetUp() override { ResetSettings(); }
    void TearDown() override { ResetSettings(); }
};

} // namespace

TEST_F(MainWindow, FullLayout)
{
    Frame f;
    wxMenuBar* bar = f->GetMenuBar();
    ASSERT_EQ(6u, bar->GetMenuCount());
    std::vector<std::string> titles;
    for (size_t i = 0; i < bar->GetMenuCount(); ++i)
        titles.push_back(std::string(bar->GetMenuLabel(i).utf8_str()));
    EXPECT_EQ((std::vector<std::string>{"&Program", "&Options", "Too&ls", "F&ilters", "&View", "&Help"}), titles);
    EXPECT_EQ((std::vector<std::string>{"&Hide", "&Show", "-", "&Start", "S&top", "&Force Disconnect", "-",
                                        "Password Management", "-", "Export Snapshot", "Import Snapshot", "-",
                                        "Reset Factory Defaults", "&Exit"}),
              Labels(bar->GetMenu(0)));
    // Automatic transfers are off: no Pause tool.
    EXPECT_EQ((std::vector<std::string>{"Start", "Stop", "Break", "-", "Email", "Lumo", "-", "Facebook", "LinkedIn",
                                        "Twitter", "Sailblogs", "-", "Spool", "Bigmail", "-"}),
              Tools(f->GetToolbar()));
    EXPECT_EQ(wxString("Stop transfer and hangup"), f->GetToolbar()->FindById(ID_TOOL_STOP)->GetShortHelp());
    EXPECT_EQ(wxString("powered by Pelmo"), f->GetStatusBar()->GetStatusText(1));
    EXPECT_EQ(0, f->GetSendGauge()->GetValue());
    EXPECT_EQ(100, f->GetReceiveGauge()->GetRange());
}

TEST_F(MainWindow, PauseToolFollowsAutomaticTransfers)
{
    GetRegistry().m_Tracking.AutomaticUpdates = true;
    Frame f;
    EXPECT_EQ("Pause", Tools(f->GetToolbar())[2]);
    GetRegistry().m_Tracking.AutomaticUpdates = false;
    f->UpdatePauseTool();
    EXPECT_EQ(nullptr, f->GetToolbar()->FindById(ID_TOOL_PAUSE));
    GetRegistry().m_Tracking.AutomaticUpdates = true;
    GetRegistry().m_Tracking.PauseAutomaticUpdates = true;
    f->UpdatePauseTool();
    EXPECT_EQ("Pause", Tools(f->GetToolbar())[2]);
    EXPECT_FALSE(f->GetToolbar()->GetToolEnabled(ID_TOOL_PAUSE)); // disabled while paused
}

TEST_F(MainWindow, MinimalModeKeepsTheCoreCommands)
{
    GetRegistry().minimal = true;
    Frame f;
    wxMenuBar* bar = f->GetMenuBar();
    ASSERT_EQ(3u, bar->GetMenuCount());
    EXPECT_EQ(wxString("&Help"), bar->GetMenuLabel(2));
    EXPECT_EQ((std::vector<std::string>{"&Hide", "&Show", "-", "&Start", "S&top", "&Force Disconnect", "-",
                                        "Reset Factory Defaults", "&Exit"}),
              Labels(bar->GetMenu(0)));
    EXPECT_EQ((std::vector<std::string>{"&Settings..."}), Labels(bar->GetMenu(1)));
    EXPECT_EQ((std::vector<std::string>{"Start", "Stop", "Break", "-"}), Tools(f->GetToolbar()));
}

TEST_F(MainWindow, RemoveDoubleSeparatorsKeepsTheFirstOfARun)
{
    wxMenu menu;
    menu.AppendSeparator();
    menu.Append(1, "A");
    menu.AppendSeparator();
    menu.AppendSeparator();
    menu.AppendSeparator();
    menu.Append(2, "B");
    menu.AppendSeparator();
    CPelmoFrame::RemoveDoubleSeparators(&menu);
    EXPECT_EQ((std::vector<std::string>{"-", "A", "-", "B", "-"}), Labels(&menu));
}

TEST_F(MainWindow, SocialCommandsNeedTheirCredentials)
{
    struct Case {
        const char *dbEmail, *lnToken, *lnSecret, *twToken, *twSecret;
        bool facebook, linkedIn, twitter;
    };
    const Case cases[] = {
        {"", "", "", "", "", false, false, false},
        {"me@example.org", "", "", "", "", true, false, false},
        {"", "token", "", "", "secret", false, false, false},
        {"", "token", "secret", "token", "secret", false, true, true},
    };
    Frame f;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dbEmail) + "|" + c.lnToken + "|" + c.lnSecret + "|" + c.twToken);
        t_SocialMedia& s = GetRegistry().m_SocialMedia;
        s.dbEmail = c.dbEmail;
        s.linkedInToken = c.lnToken;
        s.linkedInSecret = c.lnSecret;
        s.twitterToken = c.twToken;
        s.twitterSecret = c.twSecret;
        f->UpdateWindowUI(wxUPDATE_UI_RECURSE);
        f->GetToolbar()->UpdateWindowUI(wxUPDATE_UI_RECURSE);
        wxMenuBar* bar = f->GetMenuBar();
        EXPECT_EQ(c.facebook, bar->IsEnabled(ID_MENU_FACEBOOK));
        EXPECT_EQ(c.linkedIn, bar->IsEnabled(ID_MENU_LINKEDIN));
        EXPECT_EQ(c.twitter, bar->IsEnabled(ID_MENU_TWEET));
        EXPECT_EQ(c.facebook, f->GetToolbar()->GetToolEnabled(ID_TOOL_FACEBOOK));
        EXPECT_EQ(c.linkedIn, f->GetToolbar()->GetToolEnabled(ID_TOOL_LINKEDIN));
        EXPECT_EQ(c.twitter, f->GetToolbar()->GetToolEnabled(ID_TOOL_TWITTER));
    }
}

TEST_F(MainWindow, GeometryIsRestoredAsSavedAcrossRestarts)
{
    {
        Frame f;
        EXPECT_EQ(wxSize(655, 400), f->GetSize());
        const wxRect screen = wxDisplay(f.frame).GetClientArea();
        const wxRect r = f->GetRect();
        EXPECT_NEAR(screen.x + screen.width / 2, r.x + r.width / 2, 2);
        EXPECT_NEAR(screen.y + screen.height / 2, r.y + r.height / 2, 2);
        f->SetSize(120, 90, 700, 450);
        Pump();
    }
    for (int restart = 0; restart < 2; ++restart) {
        Frame f;
        EXPECT_EQ(wxSize(700, 450), f->GetSize()) << restart;
        EXPECT_EQ(wxPoint(120, 90), f->GetPosition()) << restart;
    }
    // A saved x of 0 or a saved height of 0 is not a saved geometry.
    CRegistry& reg = GetRegistry();
    reg.x = 0;
    reg.y = 90;
    reg.width = 700;
    reg.height = 0;
    Frame f(wxSize(655, 400));
    EXPECT_EQ(wxSize(655, 400), f->GetSize());
    const wxRect screen = wxDisplay(f.frame).GetClientArea();
    EXPECT_NEAR(screen.x + screen.width / 2, f->GetRect().x + f->GetRect().width / 2, 2);
}

// A saved geometry the settings may hold (a snapshot from a mail brings
// the window's place and size back) never keeps the user from his window:
// a place off every display or a size too small to use gives the window
// built the first time in its place.
TEST_F(MainWindow, ASavedGeometryOffTheDisplaysOrTooSmallShowsTheWindowAsBuilt)
{
    struct Row {
        const char* what;
        int x, y, width, height;
    };
    const Row rows[] = {
        {"far right and down", 16000, 16000, 700, 450},
        {"far left and up", -16000, -16000, 700, 450},
        {"just past the bottom right", 1290, 1030, 700, 450},
        {"title bar above the display", 120, -440, 700, 450},
        {"a point of a window", 120, 90, 1, 1},
        {"a sliver", 120, 90, 700, 2},
    };
    for (const Row& row : rows) {
        CRegistry& reg = GetRegistry();
        reg.x = row.x;
        reg.y = row.y;
        reg.width = row.width;
        reg.height = row.height;
        Frame f(wxSize(655, 400));
        const wxRect r = f->GetRect();
        const wxRect screen = wxDisplay(f.frame).GetClientArea();
        EXPECT_TRUE(screen.Contains(r.GetTopLeft()) && screen.Contains(r.GetBottomRight())) << row.what;
        EXPECT_GE(r.width, 655) << row.what;
        EXPECT_GE(r.height, 400) << row.what;
    }
}

TEST_F(MainWindow, PicturesByName)
{
    EXPECT_FALSE(pictures::Bitmap("Icons/Icon32x32/none.xpm").IsOk());
    const wxBitmap start = pictures::Bitmap("Icons/Icon32x32/start32x32.xpm");
    ASSERT_TRUE(start.IsOk());
    EXPECT_EQ(wxSize(32, 32), start.GetSize());
    EXPECT_EQ(16, pictures::Icon("Icons/qov16x16.xpm").GetWidth());
    EXPECT_FALSE(pictures::Icon("Icons/other.xpm").IsOk());
}

TEST_F(MainWindow, BusyFlagAdmitsOneTransfer)
{
    Frame f;
    // Start in the Program menu and the Start tool follow the flag together.
    auto startOffered = [&] {
        f->UpdateWindowUI(wxUPDATE_UI_RECURSE);
        const bool tool = f->GetToolbar()->GetToolEnabled(ID_TOOL_START);
        EXPECT_EQ(tool, f->GetMenuBar()->IsEnabled(ID_MENU_START)) << "the menu's Start and the tool disagree";
        return tool;
    };
    EXPECT_TRUE(startOffered());
    ASSERT_TRUE(f->TryBeginTransfer());
    EXPECT_TRUE(f->IsBusy());
    EXPECT_FALSE(startOffered());
    EXPECT_FALSE(f->TryBeginTransfer());
    f->EndTransfer();
    EXPECT_FALSE(f->IsBusy());
    EXPECT_TRUE(startOffered());
}

// A start the flag refuses reaches the window only from a second launch's
// "go" (the menu item and the tool are disabled meanwhile): the log says it
// was not carried out.
TEST_F(MainWindow, AStartRefusedWhileBusyIsNotedInTheLog)
{
    const wxString refused = "this request to start one was not carried out.";
    Frame f;
    ASSERT_TRUE(f->TryBeginTransfer());
    f->GetLogControl()->Clear();
    wxQueueEvent(f.frame, new wxCommandEvent(wxEVT_MENU, ID_TOOL_START)); // as the channel posts "go"
    ASSERT_TRUE(testenv::RunUntil([&] { return f->GetLogControl()->GetValue().Contains(refused); }, 10000))
        << f->GetLogControl()->GetValue();
    const wxString log = f->GetLogControl()->GetValue();
    EXPECT_EQ(log.find(refused), log.rfind(refused)) << "one line per refused start: " << log;
    EXPECT_TRUE(f->IsBusy());
    f->EndTransfer();
}

TEST_F(MainWindow, LogViewDropsTextOffTheScreenAndTrimsItsFront)
{
    Frame f;
    auto post = [&](const wxString& text) {
        auto* e = new wxThreadEvent(wxEVT_THREAD, EVT_LOG_APPENDED);
        e->SetString(text);
        wxQueueEvent(f.frame, e);
        Pump();
    };
    f->GetLogControl()->Clear();
    post("one\n");
    EXPECT_EQ(wxString("one\n"), f->GetLogControl()->GetValue());

    f->Show(false);
    post("hidden\n");
    f->Show(true);
    Pump();
    EXPECT_EQ(wxString("one\n"), f->GetLogControl()->GetValue());

    f->GetLogControl()->SetValue(wxString('a', 600000));
    post("tail");
    const wxString value = f->GetLogControl()->GetValue();
    EXPECT_EQ(600000u - 102400u + 4u, value.length());
    EXPECT_TRUE(value.EndsWith("aatail"));
}

// The first transfer of a run makes the application log anew. The window
// shows it from its first line, also when the log of the run before was
// shorter than what the new one holds by the monitor's next look.
TEST_F(MainWindow, TheLogShowsTheFirstTransferOfARunFromItsFirstLine)
{
    testenv::SeedPelmoIni();
    testenv::WriteText(testenv::DataDir() + "/pelmo.log", "short\n"); // left by the run before
    Frame f;
    f->GetLogControl()->Clear();
    CLogMon monitor(f.frame); // once a second, as the program polls
    ASSERT_TRUE(testenv::RunUntil([&] { return f->GetLogControl()->GetValue().Contains("short\n"); }, 30000));
    {
        CIPGlue link(nullptr, true);
        link.Log("Attempt 1 of 1");
        link.Log("Opening connection to gateway.example");
    }
    ASSERT_TRUE(testenv::RunUntil(
        [&] { return f->GetLogControl()->GetValue().Contains("Opening connection to gateway.example\n"); }, 30000))
        << f->GetLogControl()->GetValue();
    const wxString shown = f->GetLogControl()->GetValue();
    // The new log whole, right after the old one: no line cut, none missed.
    EXPECT_TRUE(shown.Contains("short\n" + wxString::FromUTF8(testenv::ReadText(testenv::DataDir() + "/pelmo.log"))))
        << shown;
}

TEST(Dialogs, ExitQuestionOpensUntickedAndReportsTheTick)
{
    for (bool tick : {false, true}) {
        CReallyExitDlg dlg(nullptr, ID_REALLY_EXIT, "Really Exit?", wxDefaultPosition, wxSize(400, 300),
                           CReallyExitDlg::DefaultStyle());
        auto* box = wxDynamicCast(dlg.FindWindow(ID_REALLY_EXIT_REMEMBER), wxCheckBox);
        ASSERT_NE(nullptr, box);
        box->SetValue(true); // left over from an earlier answer
        dlg.InitDialog();
        EXPECT_FALSE(box->GetValue());
        box->SetValue(tick);
        wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
        ok.SetEventObject(dlg.FindWindow(wxID_OK));
        dlg.FindWindow(wxID_OK)->GetEventHandler()->ProcessEvent(ok);
        EXPECT_EQ(tick, dlg.GetRemember());
    }
}

TEST(Dialogs, AboutShowsTheVersion)
{
    CAbout about(nullptr, wxID_ABOUT, "About Pelmo", wxDefaultPosition, wxSize(400, 300), CAbout::DefaultStyle());
    auto* label = wxDynamicCast(about.FindWindow(ID_ABOUT_VERSION), wxStaticText);
    ASSERT_NE(nullptr, label);
    EXPECT_EQ(wxString("Pelmo version 1.0"), label->GetLabel());
    about.InitDialog();
    EXPECT_EQ(wxString("Pelmo Version 4.09"), label->GetLabel());
    EXPECT_EQ(wxString("Pelmo Version 4.09"), about.GetVersionText());
    // Its title too shows whole.
    about.Show();
    testenv::DialogScript::Screenshot(about, "About Pelmo");
}

namespace {

using testenv::RunFor;
using testenv::RunUntil;

void ClickPause(CPelmoFrame* frame)
{
    wxCommandEvent click(wxEVT_TOOL, ID_TOOL_PAUSE);
    frame->ProcessWindowEvent(click);
}

} // namespace

TEST_F(MainWindow, PauseWithKeepAliveSignalsEachTickAndResumesByItself)
{
    t_Tracking& t = GetRegistry().m_Tracking;
    t.AutomaticUpdates = true;
    t.PauseKeepAlive = true;
    t.PauseTerminate = false;
    t.PauseKeepAliaveInterval = 1;
    t.PauseTerminateInterval = 3;
    Frame f;
    f->GetLogControl()->Clear();
    ClickPause(f.frame);
    EXPECT_TRUE(t.PauseAutomaticUpdates);
    EXPECT_TRUE(GetRegistry().GetBool("Tracking", "PauseAutomaticUpdates", false)); // saved at once
    EXPECT_FALSE(f->GetToolbar()->GetToolEnabled(ID_TOOL_PAUSE));
    EXPECT_TRUE(f->GetLogControl()->GetValue().Contains(
        "Pausing automatic transfers. Hit Start to re-enable.Transfers will automatically resume in 0 minutes."));

    // The third tick ends the pause.
    ASSERT_TRUE(RunUntil([&] { return !f->IsPauseTimerRunning(); }, 30000));
    EXPECT_EQ((std::vector<int>{3, 3, 3}), f->GetSignalsSent());
    EXPECT_FALSE(t.PauseAutomaticUpdates);
    EXPECT_FALSE(f->IsPauseTimerRunning());
    EXPECT_TRUE(f->GetToolbar()->GetToolEnabled(ID_TOOL_PAUSE));
    EXPECT_TRUE(f->GetLogControl()->GetValue().Contains("Resuming automatic transfers."));
    t = t_Tracking();
}

TEST_F(MainWindow, StartEndsAPauseAndAStoredPauseHasNoTimer)
{
    t_Tracking& t = GetRegistry().m_Tracking;
    t.AutomaticUpdates = true;
    t.PauseTerminate = true;
    t.PauseKeepAliaveInterval = 15;
    t.PauseTerminateInterval = 900;
    {
        Frame f;
        ClickPause(f.frame);
        EXPECT_TRUE(f->IsPauseTimerRunning());
        EXPECT_TRUE(f->GetLogControl()->GetValue().Contains("resume in 15 minutes."));
        f->StartTransfer();
        EXPECT_FALSE(f->IsPauseTimerRunning());
        EXPECT_FALSE(t.PauseAutomaticUpdates);
        EXPECT_TRUE(f->GetSignalsSent().empty());
    }
    // A pause stored by an earlier run: still paused, no timer, no signal.
    t.PauseAutomaticUpdates = true;
    Frame f;
    EXPECT_FALSE(f->IsPauseTimerRunning());
    EXPECT_FALSE(f->GetToolbar()->GetToolEnabled(ID_TOOL_PAUSE));
    RunFor(300);
    EXPECT_TRUE(t.PauseAutomaticUpdates);
    t = t_Tracking();
}

TEST_F(MainWindow, StopFreesTheFlagAndBreakLeavesIt)
{
    testenv::SeedPelmoIni();
    Frame f;
    ASSERT_TRUE(f->TryBeginTransfer());
    f->GetSendGauge()->SetValue(40);
    f->GetReceiveGauge()->SetValue(70);

    // Break (the tool sends the menu's command): the link is hung up (off
    // the window's thread), the flag and the gauges stay, Stop is usable
    // again afterwards.
    wxCommandEvent brk(wxEVT_TOOL, ID_TOOL_BREAK);
    f->ProcessWindowEvent(brk);
    EXPECT_TRUE(testenv::RunUntil([&] { return f->GetToolbar()->GetToolEnabled(ID_TOOL_STOP); }));
    EXPECT_TRUE(f->IsBusy());
    EXPECT_EQ(40, f->GetSendGauge()->GetValue());

    wxCommandEvent stop(wxEVT_TOOL, ID_TOOL_STOP);
    f->ProcessWindowEvent(stop);
    EXPECT_FALSE(f->IsBusy());
    EXPECT_TRUE(f->GetToolbar()->GetToolEnabled(ID_TOOL_START));
    EXPECT_EQ(0, f->GetSendGauge()->GetValue());
    EXPECT_EQ(0, f->GetReceiveGauge()->GetValue());
}

namespace {

// What a worker posts at the end of a run.
void PostMailDone(CPelmoFrame* frame, int result, long sequence)
{
    auto* ev = new wxThreadEvent(wxEVT_THREAD, EVT_MAIL_DONE);
    ev->SetInt(result);
    ev->SetExtraLong(sequence);
    wxQueueEvent(frame, ev);
}

// The gateway on 127.0.0.1 at `port`, without a dial; replies time out
// after `timeout` seconds.
void PointAtGateway(int port, int timeout = 2)
{
    testenv::SeedPelmoIni();
    CRegistry& reg = GetRegistry();
    reg.m_GatewayInfo.gateway = "127.0.0.1";
    reg.m_GatewayInfo.xport = port;
    reg.m_GatewayInfo.connection_timeout = timeout;
    reg.m_GatewayInfo.xfer_timeout = timeout;
    reg.m_GatewayInfo.bTimeOutOverride = true;
    reg.m_DUNInfo.type = 0;
    reg.m_DUNInfo.persist = false;
    reg.SaveGateway();
    reg.SaveConnection();
}

using testenv::SilentGateway;

} // namespace

TEST_F(MainWindow, StoppedTransferHoldsTheFlagUntilItEndsAndItsLateEndChangesNothing)
{
    SilentGateway gateway;
    PointAtGateway(gateway.port, 3);
    testenv::FakeLauncher launcher;
    SetLauncher(&launcher);
    CRegistry& reg = GetRegistry();
    reg.runapptype = 2;
    reg.mailapp = "mailer --inbox";
    Frame f;

    wxCommandEvent start(wxEVT_MENU, ID_TOOL_START);
    f->ProcessWindowEvent(start);
    const long first = f->CurrentSequence();
    ASSERT_NE(0, first);
    EXPECT_TRUE(f->IsBusy());
    EXPECT_FALSE(f->GetToolbar()->GetToolEnabled(ID_TOOL_START));
    // A second start while busy does nothing.
    f->ProcessWindowEvent(start);
    EXPECT_EQ(first, f->CurrentSequence());

    // Stop: the flag stays until the cancelled run has ended, guarded by
    // the watchdog; the gauges go back at once.
    f->GetSendGauge()->SetValue(40);
    wxCommandEvent stop(wxEVT_MENU, ID_MENU_STOP);
    f->ProcessWindowEvent(stop);
    EXPECT_EQ(0, f->GetSendGauge()->GetValue());
    EXPECT_TRUE(f->IsBusy());
    EXPECT_TRUE(f->IsStopWatchdogRunning());
    ASSERT_TRUE(RunUntil([&] { return !f->IsBusy(); })) << "the stopped run never ended";
    EXPECT_FALSE(f->IsStopWatchdogRunning());
    EXPECT_TRUE(f->GetToolbar()->GetToolEnabled(ID_TOOL_START));

    // The next transfer runs; a late, repeated end of the first changes
    // nothing about it.
    f->ProcessWindowEvent(start);
    const long second = f->CurrentSequence();
    ASSERT_NE(0, second);
    ASSERT_NE(first, second);
    PostMailDone(f.frame, MAIL_RESULT_OK, first);
    bool handled = false; // queued behind the end event
    f->CallAfter([&handled] { handled = true; });
    ASSERT_TRUE(RunUntil([&] { return handled; }));
    EXPECT_TRUE(f->IsBusy());
    EXPECT_EQ(second, f->CurrentSequence());
    EXPECT_FALSE(f->GetToolbar()->GetToolEnabled(ID_TOOL_START));
    EXPECT_TRUE(launcher.Calls().empty());

    // Its own end (no reply in time) frees the window.
    ASSERT_TRUE(RunUntil([&] { return !f->IsBusy(); }));
    EXPECT_EQ(0, f->GetSendGauge()->GetValue());
    EXPECT_TRUE(launcher.Calls().empty()) << "a failed transfer launched the mail program";
    SetLauncher(nullptr);
    reg.runapptype = 0;
    reg.mailapp = "";
}

// A start asked for (a second launch's "go") while the flag is still held
// for a Stop (its stopped run and its hang-up not ended yet) waits for it,
// says so once, and then begins: it is neither turned away nor doubled.
TEST_F(MainWindow, AStartAskedWhileAStopSettlesWaitsAndThenBegins)
{
    SilentGateway gateway;
    PointAtGateway(gateway.port, 3);
    Frame f;
    wxCommandEvent start(wxEVT_MENU, ID_TOOL_START);
    f->ProcessWindowEvent(start);
    const long first = f->CurrentSequence();
    ASSERT_NE(0, first);
    f->GetLogControl()->Clear();
    wxCommandEvent stop(wxEVT_MENU, ID_MENU_STOP);
    f->ProcessWindowEvent(stop);
    ASSERT_TRUE(f->IsBusy());
    for (int asked = 0; asked < 2; ++asked)
        f->ProcessWindowEvent(start); // as the channel posts "go"
    const wxString waits = "The start waits until the stopped transfer has ended and its link is hung up.";
    EXPECT_TRUE(f->GetLogControl()->GetValue().Contains(waits)) << f->GetLogControl()->GetValue();

    ASSERT_TRUE(RunUntil([&] { return f->CurrentSequence() != 0 && f->CurrentSequence() != first; }))
        << "the start that waited did not begin: " << f->GetLogControl()->GetValue();
    const long second = f->CurrentSequence();
    const wxString log = f->GetLogControl()->GetValue();
    EXPECT_EQ(log.find(waits), log.rfind(waits)) << "said more than once: " << log;
    EXPECT_FALSE(log.Contains("not carried out")) << log;
    // One start: nothing begins after it.
    ASSERT_TRUE(RunUntil([&] { return !f->IsBusy(); }));
    bool handled = false;
    f->CallAfter([&handled] { handled = true; });
    ASSERT_TRUE(RunUntil([&] { return handled; }));
    EXPECT_FALSE(f->IsBusy()) << "a second start followed";
    EXPECT_EQ(0, f->CurrentSequence());
    EXPECT_NE(first, second);
}

// (Leaving the screen with hidewhendone needs a window manager: the test of
// the program shows it.)
TEST_F(MainWindow, SuccessfulEndLaunchesTheMailProgramAndResetsTheWindow)
{
    // The real run waits for a reply; the end posted here comes first.
    SilentGateway gateway;
    PointAtGateway(gateway.port, 3);
    testenv::FakeLauncher launcher;
    SetLauncher(&launcher);
    CRegistry& reg = GetRegistry();
    reg.runapptype = 2;
    reg.mailapp = "mailer --inbox";
    // Saved: the transfer thread loads the settings from the file when it
    // opens the network, perhaps before the end posted here is handled.
    reg.SaveMail();
    {
        Frame f;
        wxCommandEvent start(wxEVT_MENU, ID_TOOL_START);
        f->ProcessWindowEvent(start);
        ASSERT_TRUE(f->IsBusy());
        f->GetReceiveGauge()->SetValue(80);
        PostMailDone(f.frame, MAIL_RESULT_OK, f->CurrentSequence());
        ASSERT_TRUE(RunUntil([&] { return !f->IsBusy(); }));
        EXPECT_EQ(0, f->GetReceiveGauge()->GetValue());
        EXPECT_TRUE(f->GetToolbar()->GetToolEnabled(ID_TOOL_START));
        ASSERT_EQ(1u, launcher.Calls().size());
        EXPECT_EQ((std::vector<std::string>{"mailer", "--inbox"}), launcher.Calls()[0].argv);
        EXPECT_TRUE(f->IsOnScreen());
    }
    SetLauncher(nullptr);
    reg.runapptype = 0;
    reg.mailapp = "";
    reg.SaveMail();
}

// A mail program that cannot be started after each successful transfer,
// with automatic transfers every (shortened) minute and the program's own
// boxes; the transfers wait on a gateway that never answers.
struct UnstartableMailProgram {
    static constexpr const char* kFailure = "The mail program could not be started (mailer).";

    UnstartableMailProgram()
    {
        PointAtGateway(gateway.port, 3);
        launcher.result = false;
        SetLauncher(&launcher);
        SetNotifier(&boxes);
        CRegistry& reg = GetRegistry();
        reg.runapptype = 2;
        reg.mailapp = "mailer --inbox";
        reg.SaveMail();
        reg.m_Tracking.AutomaticUpdates = true;
        reg.m_Tracking.UpdateInterval = 1;
        // Saved as well: a transfer thread reads the settings file again.
        reg.SaveTracking();
    }
    ~UnstartableMailProgram()
    {
        SetNotifier(&testenv::Notices());
        SetLauncher(nullptr);
        CRegistry& reg = GetRegistry();
        reg.m_Tracking = t_Tracking();
        reg.SaveTracking();
        reg.runapptype = 0;
        reg.mailapp = "";
        reg.SaveMail();
    }

    // The transfer the automatic timer starts next; 0 when none did.
    static long NextAutomatic(CPelmoFrame* frame, long previous)
    {
        CAutoTransferTimer& automatic = frame->AutoTransfers();
        automatic.SetUnitMs(50);
        automatic.Start();
        RunUntil([&] { return frame->CurrentSequence() != 0 && frame->CurrentSequence() != previous; });
        automatic.Stop();
        return frame->CurrentSequence() != previous ? frame->CurrentSequence() : 0;
    }
    // A successful end, handled as the window handles it: it returns once
    // the box it shows is closed.
    static void Succeed(CPelmoFrame* frame, long sequence)
    {
        wxThreadEvent done(wxEVT_THREAD, EVT_MAIL_DONE);
        done.SetInt(MAIL_RESULT_OK);
        done.SetExtraLong(sequence);
        frame->ProcessWindowEvent(done);
    }
    static bool IsItsBox(wxDialog& d)
    {
        auto* box = dynamic_cast<wxMessageDialogBase*>(&d);
        return box && box->GetMessage().StartsWith(kFailure);
    }

    SilentGateway gateway;
    testenv::FakeLauncher launcher;
    CGuiNotifier boxes;
};

// On an unattended machine nobody closes the box of a mail program that
// cannot be started: automatic transfers go on while it stays open.
TEST_F(MainWindow, BoxOfAFailedMailProgramHoldsUpNoAutomaticTransfer)
{
    UnstartableMailProgram mailer;
    Frame f;
    wxCommandEvent start(wxEVT_MENU, ID_TOOL_START);
    f->ProcessWindowEvent(start);
    const long first = f->CurrentSequence();
    ASSERT_NE(0, first);

    long next = 0;
    testenv::DialogScript script;
    script.On("Message", [&](wxDialog& d) {
        EXPECT_TRUE(UnstartableMailProgram::IsItsBox(d));
        // The box stays open while the timer ticks.
        next = UnstartableMailProgram::NextAutomatic(f.frame, first);
        EXPECT_TRUE(f->IsBusy());
        return int(wxID_OK);
    });
    UnstartableMailProgram::Succeed(f.frame, first);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(1u, mailer.launcher.Calls().size());
    EXPECT_NE(0, next) << "no automatic transfer started while the box was open";
    EXPECT_EQ(next, f->CurrentSequence()) << "the box's closing ended the transfer it did not own";

    f->StopTransfer();
    EXPECT_TRUE(RunUntil([&] { return !f->IsBusy(); }));
}

// Every automatic transfer that ends while that box is open meets the same
// failure: it adds no second box of the same text. Once the box is closed,
// the failure shows its box again.
TEST_F(MainWindow, SameFailureShowsOneBoxAtATime)
{
    UnstartableMailProgram mailer;
    Frame f;
    wxCommandEvent start(wxEVT_MENU, ID_TOOL_START);
    f->ProcessWindowEvent(start);
    long last = f->CurrentSequence();
    ASSERT_NE(0, last);

    testenv::DialogScript script;
    script.On("Message", [&](wxDialog& d) {
        EXPECT_TRUE(UnstartableMailProgram::IsItsBox(d));
        for (int i = 0; i < 2; ++i) {
            last = UnstartableMailProgram::NextAutomatic(f.frame, last);
            EXPECT_NE(0, last) << "no automatic transfer started while the box was open";
            UnstartableMailProgram::Succeed(f.frame, last);
        }
        EXPECT_EQ(1u, script.Boxes().size()) << "boxes of the same failure stacked";
        return int(wxID_OK);
    });
    UnstartableMailProgram::Succeed(f.frame, last);
    EXPECT_EQ(3u, mailer.launcher.Calls().size()) << "each end tries the mail program";

    script.Message(UnstartableMailProgram::kFailure);
    last = UnstartableMailProgram::NextAutomatic(f.frame, last);
    ASSERT_NE(0, last);
    UnstartableMailProgram::Succeed(f.frame, last);
    EXPECT_TRUE(script.Done()) << "the failure after the box was closed showed no box";
    EXPECT_EQ(2u, script.Boxes().size());
    f->StopTransfer();
    EXPECT_TRUE(RunUntil([&] { return !f->IsBusy(); }));
}

TEST_F(MainWindow, BrowserLaunchStartsOneProgramWithoutAShell)
{
    // The thread is never run: the window only answers its requests.
    testenv::SeedPelmoIni();
    Frame f;
    const std::string marker = testenv::Home() + "/launched";
    const std::string script = testenv::Home() + "/my browser";
    testenv::WriteText(script, "#!/bin/sh\necho \"$@\" > '" + marker + "'\n");
    ::chmod(script.c_str(), 0755);
    auto* thread = new CLumoThread(f.frame, BROWSE_OFFLINE);
    f->HoldBrowsing(std::unique_ptr<CLumoThread>(thread));
    EXPECT_TRUE(f->HoldsLink());

    // A path with a blank is one program; a quoted line is split.
    auto launch = [&](const std::string& line) {
        auto* ev = new wxThreadEvent(wxEVT_THREAD, EVT_BROWSER);
        ev->SetInt(BROWSER_LAUNCH);
        ev->SetString(wxString::FromUTF8(line));
        wxQueueEvent(f.frame, ev);
        RunFor(100);
    };
    launch(script);
    EXPECT_GT(thread->GetLaunchedPid(), 0);
    EXPECT_TRUE(RunUntil([&] { return testenv::Exists(marker); }));
    std::filesystem::remove(marker);
    launch("'" + script + "' --profile x; touch " + marker + ".injected");
    // The shell makes the file before its echo writes the line.
    EXPECT_TRUE(RunUntil([&] { return testenv::ReadText(marker).ends_with("\n"); }));
    EXPECT_EQ("--profile x; touch " + marker + ".injected\n", testenv::ReadText(marker));
    EXPECT_FALSE(testenv::Exists(marker + ".injected"));

    auto* ended = new wxThreadEvent(wxEVT_THREAD, EVT_BROWSER);
    ended->SetInt(BROWSER_ENDED);
    wxQueueEvent(f.frame, ended);
    RunFor(100);
    EXPECT_FALSE(f->HoldsLink());
    EXPECT_EQ(nullptr, f->GetBrowsingThread());
}

namespace {

void Command(CPelmoFrame* frame, int id)
{
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetEventObject(frame);
    frame->ProcessWindowEvent(event);
}

// A step that pictures the dialog and closes it.
testenv::DialogScript::Step Close(const std::string& picture)
{
    return [picture](wxDialog& d) {
        testenv::DialogScript::Screenshot(d, picture);
        d.EndModal(wxID_CANCEL);
        return wxID_CANCEL;
    };
}

} // namespace

TEST_F(MainWindow, DialogCommandsAskForTheSettingsPasswordAsItsSwitchesSay)
{
    testenv::SeedPelmoIni();
    CRegistry& reg = GetRegistry();
    struct Case {
        bool isPassword, guardsAccounts;
        int command;
        const char* dialog;
        bool asks;
    };
    const Case cases[] = {
        {false, false, ID_MENU_PRIMARY_USERS, "Primary User Account Management", false},
        {false, true, ID_MENU_PRIMARY_USERS, "Primary User Account Management", false},
        {true, false, ID_MENU_PRIMARY_USERS, "Primary User Account Management", false},
        {true, true, ID_MENU_PRIMARY_USERS, "Primary User Account Management", true},
        {false, false, ID_MENU_SUB_ACCOUNTS, "Sub Account Management", false},
        {true, false, ID_MENU_SUB_ACCOUNTS, "Sub Account Management", false},
        {true, true, ID_MENU_SUB_ACCOUNTS, "Sub Account Management", true},
        {true, false, ID_MENU_EXPLORE_MAIL, "View Mail Box", false},
        {true, true, ID_MENU_EXPLORE_MAIL, "View Mail Box", true},
        {false, false, ID_MENU_FILTERS, "Server Side Mail Filtering", false},
        {true, false, ID_MENU_FILTERS, "Server Side Mail Filtering", true},
        {true, true, ID_MENU_BIGMAIL, "BigMail", false},
    };
    Frame f;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dialog) + (c.isPassword ? " password" : "") + (c.guardsAccounts ? " accounts" : ""));
        reg.m_GatewayInfo.is_password = c.isPassword;
        // The "guards" column is is_password_accounts and is_password_spool.
        reg.m_GatewayInfo.is_password_accounts = c.guardsAccounts;
        reg.m_GatewayInfo.is_password_spool = c.guardsAccounts;
        reg.m_GatewayInfo.set_password = "helm";
        testenv::DialogScript script;
        // Asked: the password box comes first and its Cancel stops the
        // command before the dialog.
        if (c.asks)
            script.On("Enter Password", Close("Enter Password"));
        else
            script.On(c.dialog, Close(c.dialog));
        Command(f.frame, c.command);
        EXPECT_TRUE(script.Done());
    }
    reg.m_GatewayInfo = t_GatewayInfo();
}

TEST_F(MainWindow, PostAccountAndListCommandsOpenTheirDialogs)
{
    testenv::SeedPelmoIni();
    const std::pair<int, const char*> cases[] = {
        {ID_MENU_FACEBOOK, "Post to Facebook Wall"},
        {ID_MENU_TWEET, "Post a Tweet"},
        {ID_MENU_LINKEDIN, "Post to LinkedIn Share and Update"},
        {ID_MENU_CHANGE_PASSWORD, "Change Password"},
        {ID_MENU_RECOVER_PASSWORD, "Recover Lost Password"},
        {ID_MENU_CHANGE_EMAIL_OF_RECORD, "Change Email of Record on Server"},
        {ID_MENU_FILE_TRANSFER, "File Transfer Control"},
        {ID_MENU_REMOTE_MAIL, "Remote Mail Access"},
    };
    Frame f;
    for (const auto& [command, title] : cases) {
        SCOPED_TRACE(title);
        testenv::DialogScript script;
        script.On(title, Close(title));
        Command(f.frame, command);
        EXPECT_TRUE(script.Done());
        // A cancelled request starts nothing.
        EXPECT_FALSE(f->IsBusy());
    }
}

TEST_F(MainWindow, PurgeAsksFirstAndWaitsForARunningTransfer)
{
    testenv::SeedPelmoIni("InboxName=OutBox\n");
    const std::string outbox = testenv::DataDir() + "/OutBox";
    std::filesystem::create_directories(outbox);
    testenv::WriteText(outbox + "/waiting.Mail", "Subject: x\n\nbody\n");
    Frame f;
    // Answered No (the recording notifier's default): nothing is removed.
    testenv::Notices().Clear();
    Command(f.frame, ID_MENU_PURGE_RESTART);
    const auto boxes = testenv::Notices().Boxes();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("Confirm", boxes[0].caption);
    EXPECT_EQ(0u, boxes[0].text.rfind("You are about to remove the restart files", 0));
    EXPECT_TRUE(std::filesystem::exists(outbox + "/waiting.Mail"));
    // While a transfer runs the command asks nothing and removes nothing.
    ASSERT_TRUE(f->TryBeginTransfer());
    testenv::Notices().Clear();
    testenv::DialogScript script;
    script.Message("Previous transfer in progress. Try again later");
    Command(f.frame, ID_MENU_PURGE_RESTART);
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(testenv::Notices().Boxes().empty());
    f->EndTransfer();
}

TEST_F(MainWindow, ConfirmBrowseOnlineCancelStartsNothing)
{
    testenv::SeedPelmoIni();
    Frame f;
    testenv::DialogScript script;
    script.On("Confirm Browse Online", [](wxDialog&) { return wxID_CANCEL; });
    Command(f.frame, ID_MENU_LAUNCH_BROWSING);
    EXPECT_TRUE(script.Done());
    EXPECT_FALSE(f->HoldsLink());
    EXPECT_EQ(nullptr, f->GetBrowsingThread());
}

TEST_F(MainWindow, ClearLogLeavesTheHintAndLogViewsAppendWholeFiles)
{
    testenv::SeedPelmoIni();
    CRegistry& reg = GetRegistry();
    Frame f;
    f->GetLogControl()->AppendText("old text\n");
    Command(f.frame, ID_MENU_CLEAR_LOG);
    EXPECT_EQ("\nPress \"Start\" to start transfer\n\n", f->GetLogControl()->GetValue());
    reg.lumoonly = true;
    Command(f.frame, ID_MENU_CLEAR_LOG);
    EXPECT_EQ("\nPress the Lumo icon on the tool bar or double click the Lumo icon on your Desktop to browse the "
              "Internet.\n\n",
              f->GetLogControl()->GetValue());
    reg.lumoonly = false;

    // The transaction log, its last line without a line end included, is
    // appended after what the view holds.
    CInit init;
    testenv::WriteText(std::string(init.GetAppLogFile().utf8_str()), "first line\nlast line");
    f->GetLogControl()->Clear();
    f->GetLogControl()->AppendText("kept\n");
    Command(f.frame, ID_MENU_VIEW_TRANSACTION_LOG);
    EXPECT_EQ("kept\nfirst line\nlast line\n", f->GetLogControl()->GetValue());
    testenv::DialogScript::Screenshot(*f.frame, "Main window with the transaction log");
}

TEST_F(MainWindow, SnapshotToFileIsReadByConfigparserAndCancelWritesNothing)
{
    testenv::SeedPelmoIni();
    CRegistry& reg = GetRegistry();
    reg.m_GatewayInfo.username = "Skipper";
    reg.SaveGateway();
    Frame f;
    const std::string path = testenv::Home() + "/exported.ini";

    {
        testenv::DialogScript script;
        script.On("Choose export file", [](wxDialog&) { return wxID_CANCEL; });
        f->GetLogControl()->Clear();
        Command(f.frame, ID_MENU_EXPORT_SNAPSHOT_FILE);
        EXPECT_TRUE(script.Done());
        EXPECT_FALSE(testenv::Exists(path));
        EXPECT_EQ("", f->GetLogControl()->GetValue());
    }
    {
        testenv::DialogScript script;
        script.File("Choose export file", wxString::FromUTF8(path));
        Command(f.frame, ID_MENU_EXPORT_SNAPSHOT_FILE);
        EXPECT_TRUE(script.Done());
    }
    const auto read = testenv::PythonCode("import configparser, sys\n"
                                          "c = configparser.RawConfigParser(strict=False)\n"
                                          "c.optionxform = str\n"
                                          "c.read(sys.argv[1])\n"
                                          "print(c['Gateway']['username'])\n",
                                          {path});
    EXPECT_EQ("Skipper\n", read.out) << testenv::ReadText(path).substr(0, 400) << f->GetLogControl()->GetValue();

    // To Server queues the snapshot for the next connection and says so.
    std::filesystem::create_directories(testenv::DataDir() + "/tmp");
    std::filesystem::create_directories(testenv::DataDir() + "/OutBox");
    f->GetLogControl()->Clear();
    Command(f.frame, ID_MENU_EXPORT_SNAPSHOT_SERVER);
    EXPECT_NE(wxNOT_FOUND,
              f->GetLogControl()->GetValue().Find("Snapshot will be uploaded to server on next connection."))
        << f->GetLogControl()->GetValue();
    EXPECT_EQ(1u, testenv::ListFiles(testenv::DataDir() + "/OutBox").size());
    reg.m_GatewayInfo = t_GatewayInfo();
}

TEST_F(MainWindow, FactoryResetAsksFirstThenResetsAndAnnouncesTheExit)
{
    testenv::SeedPelmoIni();
    CRegistry& reg = GetRegistry();
    Frame f;
    for (int answer : {wxID_NO, wxID_CANCEL}) {
        reg.m_GatewayInfo.username = "Skipper";
        testenv::DialogScript script;
        script.On("Set Factory Defaults", [answer](wxDialog&) { return answer; });
        Command(f.frame, ID_MENU_RESET_DEFAULTS);
        EXPECT_TRUE(script.Done());
        EXPECT_EQ("Skipper", reg.m_GatewayInfo.username) << "reset after answer " << answer;
    }

    EXPECT_TRUE(testenv::Notices().Boxes().empty());

    testenv::DialogScript script;
    script.On("Set Factory Defaults", [](wxDialog& d) {
        // Return alone never resets: No is the default button.
        auto* box = dynamic_cast<wxMessageDialogBase*>(&d);
        EXPECT_TRUE(box && (box->GetMessageDialogStyle() & wxNO_DEFAULT)) << "Yes is the default";
        return wxID_YES;
    });
    Command(f.frame, ID_MENU_RESET_DEFAULTS);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(t_GatewayInfo().username, reg.m_GatewayInfo.username);
    // The purge of the restart files asks its own question first (answered
    // No here), then the reset is announced.
    const auto boxes = testenv::Notices().Boxes();
    ASSERT_EQ(2u, boxes.size());
    EXPECT_EQ("Confirm", boxes[0].caption);
    EXPECT_EQ(0u, boxes[0].text.rfind("You are about to remove the restart files", 0));
    EXPECT_EQ("Message", boxes[1].caption);
    EXPECT_EQ(0u, boxes[1].text.rfind("Factory defaults have now been set. The program will now exit.", 0));
    reg.m_GatewayInfo = t_GatewayInfo();
}

TEST_F(MainWindow, HelpAndHelperRestartRunFromTheirMenuItems)
{
    testenv::SeedPelmoIni();
    testenv::FakeHelperTool helper;
    SetHelperTool(&helper);
    testenv::FakeAppContext& app = testenv::Context();
    app.helpRequests = 0;
    testenv::Notices().Clear();
    {
        Frame f;
        Command(f.frame, ID_MENU_RESTART_BONJOUR);
        EXPECT_EQ((std::vector<std::string>{"stop", "start"}), helper.Calls());

        Command(f.frame, wxID_HELP);
        EXPECT_EQ(1, app.helpRequests.load());
        EXPECT_TRUE(testenv::Notices().Boxes().empty());
        // Without a help book to show the user is told so.
        app.helpShown = false;
        Command(f.frame, wxID_HELP);
        app.helpShown = true;
        const auto boxes = testenv::Notices().Boxes();
        ASSERT_EQ(1u, boxes.size());
        EXPECT_EQ("Message", boxes[0].caption);
        EXPECT_EQ("The help could not be opened.", boxes[0].text);
    }
    SetHelperTool(nullptr);
}

TEST_F(MainWindow, StatusFromASecondLaunchIsABox)
{
    testenv::SeedPelmoIni();
    Frame f;
    testenv::Notices().Clear();
    f->GetLogControl()->Clear();
    wxQueueEvent(f.frame, new wxCommandEvent(wxEVT_MENU, EVT_NETWORK_STATUS));
    ASSERT_TRUE(RunUntil([] { return !testenv::Notices().Boxes().empty(); }, 10000));
    const auto boxes = testenv::Notices().Boxes();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("Message", boxes[0].caption);
    EXPECT_EQ("network down", boxes[0].text);
    EXPECT_EQ(wxNOT_FOUND, f->GetLogControl()->GetValue().Find("network down"));
}

TEST_F(MainWindow, MailProgramThatCannotStartIsReported)
{
    testenv::SeedPelmoIni();
    testenv::FakeLauncher launcher;
    SetLauncher(&launcher);
    CRegistry& reg = GetRegistry();
    struct Case {
        int type;
        const char* command;
        const char* message; // its start; "" for none
    };
    const Case cases[] = {
        {0, "", "i.Scribe could not be started ("},
        {3, "no-such-mailer --inbox", "The mail program could not be started (no-such-mailer)."},
    };
    {
        Frame f;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.type);
            reg.toolbarmailapp = c.type;
            reg.mailapp = c.command;
            for (bool starts : {true, false}) {
                launcher.result = starts;
                launcher.Clear();
                testenv::Notices().Clear();
                wxCommandEvent tool(wxEVT_TOOL, ID_TOOL_EMAIL);
                f->ProcessWindowEvent(tool);
                EXPECT_EQ(1u, launcher.Calls().size());
                const auto boxes = testenv::Notices().Boxes();
                if (starts) {
                    EXPECT_TRUE(boxes.empty());
                    continue;
                }
                ASSERT_EQ(1u, boxes.size());
                EXPECT_EQ("Message", boxes[0].caption);
                EXPECT_EQ(0u, boxes[0].text.rfind(c.message, 0)) << boxes[0].text;
                // The box names the program that failed.
                EXPECT_NE(std::string::npos, boxes[0].text.find(launcher.Calls()[0].target)) << boxes[0].text;
            }
        }
    }
    SetLauncher(nullptr);
    reg.toolbarmailapp = 0;
    reg.mailapp = "";
}

TEST(Dialogs, DestructiveQuestionsDefaultToNo)
{
    CGuiNotifier notifier;
    for (bool defaultAnswer : {false, true}) {
        SCOPED_TRACE(defaultAnswer);
        long style = 0;
        testenv::DialogScript script;
        script.On("Confirm", [&style](wxDialog& d) {
            auto* box = dynamic_cast<wxMessageDialogBase*>(&d);
            EXPECT_NE(nullptr, box);
            if (box)
                style = box->GetMessageDialogStyle();
            return wxID_NO;
        });
        EXPECT_FALSE(notifier.Confirm("Remove everything?", defaultAnswer, "Confirm"));
        EXPECT_TRUE(script.Done());
        EXPECT_EQ(!defaultAnswer, (style & wxNO_DEFAULT) != 0);
    }
}

// A Settings request while the sheet is open (the control port's comes
// inside the sheet's own loop) brings that sheet forward: no second sheet
// opens on top, whose OK an older sheet's OK would then undo.
TEST_F(MainWindow, SettingsWhileTheSheetIsOpenBringsItForward)
{
    testenv::SeedPelmoIni();
    Frame f;
    testenv::DialogScript script;
    bool shownAfter = false;
    script.On("Settings", [&](wxDialog& sheet) {
        Command(f.frame, wxID_PREFERENCES);
        Command(f.frame, wxID_PREFERENCES);
        shownAfter = sheet.IsShown();
        sheet.EndModal(wxID_CANCEL);
        return wxID_CANCEL;
    });
    Command(f.frame, wxID_PREFERENCES);
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(shownAfter);
    // Once it has gone, the next request opens a sheet again.
    script.On("Settings", Close("Settings"));
    Command(f.frame, wxID_PREFERENCES);
    EXPECT_TRUE(script.Done());
}
