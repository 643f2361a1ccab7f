// The resume question of a broken-off download, put to the user while the
// transfer thread waits: the window's transfer against the gateway-server
// simulator, on a display with a window manager, each answer given as a
// user gives it (real clicks and keys through the X server). Yes goes on
// from the partial batch; No, Escape and the title bar's close button have
// the server reset it and start at 0; no answer within the transfer
// timeout goes on. The window's Stop tool and its Stop menu item work
// while the box is open: the attempt ends as stopped, the box closes and
// the partial batch stays. Start, in the toolbar and in the Program menu,
// stays disabled meanwhile, and a second launch's "go" is refused with a
// line in the window's log. A minimise request takes neither the box nor
// the window off the screen.
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/toolbar.h>

#include "app/core/appids.h"
#include "app/core/busyflag.h"
#include "app/guinotifier.h"
#include "app/pelmoframe.h"
#include "mailservice/localservers.h"
#include "platform/events.h"
#include "platform/notifier.h"
#include "settings/registry.h"
#include "support/dialogscript.h"
#include "support/testenv.h"
#include "support/tools.h"
#include "support/windowmanager.h"
#include "transfer/gatewaysim.h"
#include "transfer/linkfixture.h"
#include "transfer/mailpro.h"

namespace fs = std::filesystem;

namespace {

using testenv::RunFor;
using testenv::RunUntil;

constexpr int kCut = 100;
constexpr const char* kQuestion =
    "A previous receive transfer has been detected. Click \"Yes\" to resume and \"No\" to start fresh.";
constexpr const char* kFrameTitle = "Pelmo Wireless Gateway";

// What the user does while the question is open.
enum class Act {
    kYes,         // clicks Yes
    kNo,          // clicks No
    kEscape,      // presses Escape in the box
    kCloseButton, // closes the box from its title bar (the window manager's close request)
    kStopTool,    // clicks the window's Stop tool
    kStopMenu,    // Program > Stop from the keyboard (Alt+P, T)
    kNothing,     // lets the question wait out its bound
};

struct Case {
    std::string name;
    Act act;
    std::string sent;   // what follows anna's login
    bool delivered;     // anna's mail arrives
    std::string logged; // a line of the log
    bool partialKept;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// xdotool command lines, run on a thread of their own so that the
// toolkit's loop (a box's own loop too) goes on answering the X server.
class Input {
public:
    ~Input() { Join(); }
    void Send(const std::string& script)
    {
        Join();
        m_done = false;
        m_thread = std::thread([this, script] {
            const testenv::RunResult r = testenv::Run(script + " 2>&1");
            m_status = r.status;
            m_done = true;
        });
    }
    bool Done() const { return m_done; }
    int Status() const { return m_status; }

private:
    void Join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    std::thread m_thread;
    std::atomic<bool> m_done{true};
    std::atomic<int> m_status{0};
};

std::string Xdo(const std::string& args) { return "timeout 60 xdotool " + args; }

// The window with that title, activated, then the keys.
std::string KeysTo(const std::string& title, const std::string& keys)
{
    return "id=$(" + Xdo("search --sync --onlyvisible --name '^" + title + "$'") + " | head -n 1) && " +
        Xdo("windowactivate --sync \"$id\"") + " && " + Xdo("key --clearmodifiers " + keys);
}

// Moves the pointer there and waits until it is there.
void MovePointer(const wxPoint& to)
{
    const testenv::RunResult r =
        testenv::Run(Xdo("mousemove --sync " + std::to_string(to.x) + " " + std::to_string(to.y)) + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
}

std::string ClickAt(const wxPoint& at)
{
    return Xdo("mousemove --sync " + std::to_string(at.x) + " " + std::to_string(at.y) + " click 1");
}

// Where the tools up to `last` lie on the screen, found as a user finds
// them: the pointer goes along the toolbar, and at each step the toolbar
// says which tool it entered (it reports that for the status bar's help).
// Every step starts from below the toolbar, so each entry is reported anew.
std::map<int, wxPoint> ToolsOnScreen(wxToolBar& bar, int last)
{
    // The toolbar reports the tool the pointer entered, and wxID_ANY as it
    // leaves one (also right after entering, as it goes into the tool's
    // own button).
    int tool = wxID_NONE, leaves = 0;
    auto onEnter = [&](wxCommandEvent& event) {
        if (event.GetInt() == wxID_ANY)
            ++leaves;
        else
            tool = event.GetInt();
        event.Skip();
    };
    bar.Bind(wxEVT_TOOL_ENTER, onEnter);
    const wxRect rect = bar.GetScreenRect();
    const int y = rect.y + rect.height / 2;
    const wxPoint away(rect.x + rect.width / 2, rect.GetBottom() + 60);
    std::map<int, std::pair<int, int>> spans; // tool id: first and last x
    MovePointer(away);
    for (int x = rect.x + 1; x < rect.GetRight(); x += 6) {
        tool = wxID_NONE;
        MovePointer(wxPoint(x, y));
        // Over a separator or the margin no tool reports.
        if (!RunUntil([&] { return tool != wxID_NONE; }, 2000)) {
            if (spans.count(last))
                break;
            continue;
        }
        if (tool != last && spans.count(last))
            break;
        spans.try_emplace(tool, x, x).first->second.second = x;
        const int before = leaves;
        MovePointer(away);
        RunUntil([&] { return leaves > before; }, 5000);
    }
    bar.Unbind(wxEVT_TOOL_ENTER, onEnter);
    std::map<int, wxPoint> centres;
    for (const auto& [id, span] : spans)
        centres[id] = wxPoint((span.first + span.second) / 2, y);
    return centres;
}

// Waits until the window has gone where it places itself once it is on
// the screen (at `at`, with the window manager's frame around it) and the
// toolkit has laid `inside` out there: its place and size the same at
// three looks in a row.
bool PlacedAt(const wxPoint& at, wxWindow& inside)
{
    wxRect last;
    int same = 0;
    return RunUntil(
        [&] {
            const wxRect now = inside.GetScreenRect();
            const bool there = now.x >= at.x && now.x < at.x + 40 && now.y >= at.y && now.y < at.y + 120;
            same = there && now == last && now.width > 50 ? same + 1 : 0;
            last = now;
            return same >= 3;
        },
        30000);
}

wxPoint CentreOnScreen(wxWindow& w) { return w.GetScreenRect().GetPosition() + w.GetSize() / 2; }

// The question's box while it is on the screen.
wxDialog* QuestionBox()
{
    for (wxWindow* w : wxTopLevelWindows) {
        auto* box = dynamic_cast<wxDialog*>(w);
        if (box && box->GetTitle() == "Confirm" && box->IsShown() && !box->IsBeingDeleted())
            return box;
    }
    return nullptr;
}

// Watches for the question from a timer (which also runs inside a box's
// own loop) and acts as the user once the box is on the screen and has
// stopped moving.
class User : public wxTimer {
public:
    // `shown` runs once, as the user acts.
    User(const Case& c, CPelmoFrame& frame, std::map<int, wxPoint> tools, Input& input, std::function<void()> shown)
        : m_case(c), m_frame(frame), m_tools(std::move(tools)), m_input(input), m_shown(std::move(shown))
    {
        m_frame.Bind(wxEVT_MENU_OPEN, &User::OnMenuOpen, this);
        Start(100);
    }
    ~User() override
    {
        Stop();
        m_frame.Unbind(wxEVT_MENU_OPEN, &User::OnMenuOpen, this);
    }
    bool Saw() const { return m_saw; }
    bool StartWasDisabled() const { return m_startDisabled; }

    void Notify() override
    {
        if (m_acted)
            return;
        wxDialog* box = QuestionBox();
        if (!box || !box->IsShownOnScreen()) {
            m_stable = 0;
            return;
        }
        const wxRect where = box->GetScreenRect();
        m_stable = where == m_where ? m_stable + 1 : 0;
        m_where = where;
        if (m_stable < 3)
            return;
        m_saw = true;
        m_acted = true;
        m_shown();
        EXPECT_EQ(dynamic_cast<wxMessageDialogBase&>(*box).GetMessage(), kQuestion);
        wxToolBar& bar = *m_frame.GetToolbar();
        switch (m_case.act) {
        case Act::kYes: m_input.Send(ClickAt(CentreOnScreen(*box->FindWindow(wxID_YES)))); break;
        case Act::kNo: m_input.Send(ClickAt(CentreOnScreen(*box->FindWindow(wxID_NO)))); break;
        case Act::kEscape: m_input.Send(KeysTo("Confirm", "Escape")); break;
        case Act::kCloseButton: m_input.Send(KeysTo("Confirm", "alt+F4")); break;
        case Act::kStopTool: m_input.Send(ClickAt(m_tools[ID_TOOL_STOP])); break;
        case Act::kStopMenu: m_input.Send(KeysTo(kFrameTitle, "alt+p")); break;
        case Act::kNothing:
            testenv::DialogScript::Screenshot(*box, "Resume question");
            // No second transfer can start meanwhile: Start is offered
            // neither in the toolbar nor in the Program menu, and a second
            // launch's "go" is refused.
            m_startDisabled = !bar.GetToolEnabled(ID_TOOL_START) && !m_frame.GetMenuBar()->IsEnabled(ID_MENU_START);
            wxQueueEvent(&m_frame, new wxCommandEvent(wxEVT_MENU, ID_TOOL_START));
            m_input.Send(ClickAt(m_tools[ID_TOOL_START]));
            break;
        }
    }

private:
    // The Program menu opened from the keyboard: its Stop item.
    void OnMenuOpen(wxMenuEvent& event)
    {
        event.Skip();
        if (m_case.act == Act::kStopMenu && m_acted && !m_menuKey) {
            m_menuKey = true;
            m_input.Send(Xdo("key --clearmodifiers t"));
        }
    }

    const Case& m_case;
    CPelmoFrame& m_frame;
    std::map<int, wxPoint> m_tools;
    Input& m_input;
    std::function<void()> m_shown;
    wxRect m_where;
    int m_stable = 0;
    bool m_saw = false;
    bool m_acted = false;
    bool m_menuKey = false;
    bool m_startDisabled = false;
};

class ResumeQuestion : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() { s_wm = new testenv::WindowManager; }
    static void TearDownTestSuite()
    {
        delete s_wm;
        s_wm = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_wm->Running()) << "no window manager on the test display";
        busy::Release();
        std::error_code ec;
        for (const char* d : {"OutBox", "tmp", "anna", "bob"})
            fs::remove_all(mailtest::Data() + "/" + d, ec);
        fs::remove(mailtest::Data() + "/pelmo.log", ec);
        mailtest::SeedConfig();
        GetRegistry().SaveMail();
        sim.AddAccount("anna", "pw-anna");
        sim.AddAccount("Bob", "secret");
        CRegistry& r = GetRegistry();
        r.Load();
        r.WriteLong("MailPro", "xack_anna", 99999);
        r.Flush();
    }
    void TearDown() override
    {
        SetNotifier(&testenv::Notices());
        busy::Release();
        sim.Stop();
    }

    // Seconds the question waits for an answer (the transfer timeout).
    void StartSim(const std::vector<std::string>& switches, int bound, bool autorestart)
    {
        ASSERT_TRUE(sim.Start(switches));
        linktest::ApplyBlockRestart(sim.Port(), bound, autorestart);
    }

    // A download of anna's waiting mail broken off after kCut bytes.
    void BreakOffDownload()
    {
        testenv::WriteText(sim.Folder() + "/mail/anna/r0",
                           "From: someone@far.example\nTo: anna@ship.example\nSubject: fresh\n\n" +
                               testenv::MailText(4000, 1));
        StartSim({"--cut-download-at", std::to_string(kCut)}, 3, true);
        CMailPro mail(nullptr, false);
        try {
            mail.Connect();
            mail.SendPhase();
            mail.ReceivePhase();
        } catch (const CBlockingSocketException&) {
        } catch (const LoginRefused&) {}
        sim.Stop();
        ASSERT_EQ(PartialSize(), kCut) << linktest::AppLog();
    }

    static std::intmax_t PartialSize()
    {
        std::error_code ec;
        const auto size = fs::file_size(mailtest::Data() + "/tmp/transfer/anna.server.x.bz2", ec);
        return ec ? -1 : static_cast<std::intmax_t>(size);
    }
    std::string LastUp() const { return sim.Up(sim.Connections()); }

    static testenv::WindowManager* s_wm;
    gwsim::GatewaySim sim{mailtest::Data() + "/sim"};
};

testenv::WindowManager* ResumeQuestion::s_wm = nullptr;

} // namespace

TEST_P(ResumeQuestion, AnsweredAsAUserAnswers)
{
    const Case& c = GetParam();
    BreakOffDownload();
    // An unanswered question waits a short bound; an answered one a bound
    // no loaded machine reaches before the user's input lands.
    StartSim({"--idle", "300"}, c.act == Act::kNothing ? 10 : 60, false);

    CGuiNotifier gui;
    SetNotifier(&gui);
    const wxPoint at(40, 40);
    auto* frame =
        new CPelmoFrame(nullptr, ID_MAIN_FRAME, kFrameTitle, at, wxSize(655, 400), CPelmoFrame::DefaultStyle());
    frame->Show();
    ASSERT_TRUE(PlacedAt(at, *frame->GetToolbar())) << "the window never showed where it was put";
    int connections = 0;
    {
        Input input;
        // The tools are found while nothing covers them.
        std::map<int, wxPoint> tools;
        if (c.act == Act::kStopTool || c.act == Act::kNothing) {
            tools = ToolsOnScreen(*frame->GetToolbar(), ID_TOOL_STOP);
            ASSERT_EQ(tools.count(ID_TOOL_START) + tools.count(ID_TOOL_STOP), 2u)
                << "the toolbar shows no Start or Stop";
        }
        User user(c, *frame, tools, input, [&] { connections = sim.Connections(); });
        wxCommandEvent start(wxEVT_MENU, ID_TOOL_START);
        frame->ProcessWindowEvent(start);
        EXPECT_TRUE(frame->IsBusy());
        EXPECT_TRUE(RunUntil([&] { return !frame->IsBusy(); }, 180000)) << "the transfer never ended";
        EXPECT_TRUE(user.Saw()) << "the question was never on screen";
        EXPECT_TRUE(RunUntil([&] { return input.Done(); }, 60000));
        EXPECT_EQ(input.Status(), 0) << "xdotool failed";
        // The box goes once the worker no longer waits for it.
        EXPECT_TRUE(RunUntil([] { return QuestionBox() == nullptr; }, 10000)) << "the question stayed open";
        if (c.act == Act::kNothing) {
            EXPECT_TRUE(user.StartWasDisabled()) << "Start was enabled while the question was open";
            EXPECT_TRUE(frame->GetLogControl()->GetValue().Contains("request to start one was not carried out"))
                << "the refused \"go\" left no trace in the window's log";
        }
    }
    frame->Destroy();
    RunFor(50);
    SetNotifier(&testenv::Notices());

    EXPECT_EQ(sim.Connections(), connections) << "a second transfer started";
    const std::string up = LastUp();
    // anna's last login: the one of the receive phase.
    const size_t login = up.rfind("login anna ");
    ASSERT_NE(login, std::string::npos) << up;
    const size_t afterLogin = up.find('\n', login) + 1;
    if (c.sent.empty()) {
        EXPECT_EQ(up.find("xget", afterLogin), std::string::npos) << up;
        EXPECT_EQ(up.find("xsvrrst", afterLogin), std::string::npos) << up;
    } else {
        EXPECT_EQ(up.substr(afterLogin, c.sent.size()), c.sent) << up;
    }
    EXPECT_EQ(mailtest::MailFiles(mailtest::MailDir("anna")).size(), c.delivered ? 1u : 0u);
    const std::string log = linktest::AppLog();
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_EQ(PartialSize(), c.partialKept ? kCut : -1);
}

namespace {

// The question on its own, asked by a worker over the main window.
class QuestionBoxOnScreen : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_wm = new testenv::WindowManager; }
    static void TearDownTestSuite()
    {
        delete s_wm;
        s_wm = nullptr;
    }
    static testenv::WindowManager* s_wm;
};

testenv::WindowManager* QuestionBoxOnScreen::s_wm = nullptr;

// A worker thread waiting for the answer until the test lets it go.
class Asker {
public:
    explicit Asker(Notifier& notifier)
        : m_thread([this, &notifier] {
              notifier.AskAndWait(kQuestion, "Confirm", std::chrono::minutes(5), [this] { return m_stop.load(); });
              m_done = true;
          })
    {}
    ~Asker()
    {
        m_stop = true;
        RunUntil([this] { return m_done.load(); }, 60000);
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

// What xprop reports of a property of the visible window with that title.
std::string XProp(const std::string& title, const std::string& property)
{
    return testenv::Run("id=$(" + Xdo("search --onlyvisible --name '^" + title + "$'") +
                        " | head -n 1) && xprop -id \"$id\" " + property + " 2>&1")
        .out;
}

// The numbers of a property xprop reports as "NAME(TYPE) = 0x3, 0x24, ...".
std::vector<unsigned long> Numbers(const std::string& reported)
{
    std::vector<unsigned long> out;
    const size_t equals = reported.find(" = ");
    if (equals == std::string::npos)
        return out;
    std::istringstream in(reported.substr(equals + 3));
    for (std::string word; std::getline(in, word, ',');)
        out.push_back(std::stoul(word, nullptr, 0));
    return out;
}

} // namespace

// The box is framed as a dialog that moves and closes, with no minimise or
// maximise. A window manager that puts a minimise button on it anyway (as
// openbox does on every dialog) and minimises the main window with it does
// not take either off the screen while the question waits: the window's
// Stop stays within reach.
TEST_F(QuestionBoxOnScreen, AMinimiseLeavesTheQuestionAndItsWindowOnTheScreen)
{
    ASSERT_TRUE(s_wm->Running()) << "no window manager on the test display";
    const wxPoint at(40, 40);
    auto* frame =
        new CPelmoFrame(nullptr, ID_MAIN_FRAME, kFrameTitle, at, wxSize(655, 400), CPelmoFrame::DefaultStyle());
    frame->Show();
    ASSERT_TRUE(PlacedAt(at, *frame->GetToolbar())) << "the window never showed where it was put";
    {
        CGuiNotifier gui;
        Asker asker(gui);
        wxDialog* box = nullptr;
        ASSERT_TRUE(RunUntil(
            [&] {
                box = QuestionBox();
                return box && box->IsShownOnScreen() &&
                    XProp("Confirm", "WM_STATE").find("Normal") != std::string::npos;
            },
            60000))
            << "the question was never on screen";

        // Motif hints: flags, functions (1 all, 8 minimise, 16 maximise, 32
        // close), decorations (1 all, 32 minimise, 64 maximise).
        const std::string offered = XProp("Confirm", "_MOTIF_WM_HINTS");
        const std::vector<unsigned long> hints = Numbers(offered);
        ASSERT_GE(hints.size(), 3u) << offered;
        ASSERT_TRUE(hints[0] & 1) << offered;
        EXPECT_EQ(hints[1] & (1 | 8 | 16 | 32), 32u) << offered;
        if (hints[0] & 2) {
            EXPECT_EQ(hints[2] & (1 | 32 | 64), 0u) << offered;
        }

        int minimised = 0;
        box->Bind(wxEVT_ICONIZE, [&](wxIconizeEvent& event) {
            event.Skip();
            if (event.IsIconized())
                ++minimised;
        });
        Input input;
        input.Send(Xdo("search --sync --onlyvisible --name '^Confirm$' windowminimize"));
        ASSERT_TRUE(RunUntil([&] { return minimised > 0; }, 60000)) << "the window manager never minimised the box";
        EXPECT_TRUE(
            RunUntil([&] { return !frame->IsIconized() && !box->IsIconized() && box->IsShownOnScreen(); }, 30000))
            << "the window or the question stayed off the screen";
        EXPECT_NE(XProp(kFrameTitle, "WM_STATE").find("Normal"), std::string::npos) << XProp(kFrameTitle, "WM_STATE");
        EXPECT_EQ(QuestionBox(), box) << "the question no longer waits";
        EXPECT_TRUE(RunUntil([&] { return input.Done(); }, 60000));
        EXPECT_EQ(input.Status(), 0) << "xdotool failed";
    }
    EXPECT_TRUE(RunUntil([] { return QuestionBox() == nullptr; }, 10000)) << "the question stayed open";
    frame->Destroy();
    RunFor(50);
}

namespace {

const std::string kResumed = "xget " + std::to_string(kCut) + "\r\n";
const std::string kFresh = "xsvrrst\r\nxget 0\r\n";
const std::string kStopped = "GetMail: Transfer canceled by user.";

} // namespace

INSTANTIATE_TEST_SUITE_P(
    Answers, ResumeQuestion,
    ::testing::Values(Case{"Yes", Act::kYes, kResumed, true, "Continuing prior download", false},
                      Case{"No", Act::kNo, kFresh, true, "Receiving 1 mail messages", false},
                      Case{"Escape", Act::kEscape, kFresh, true, "Receiving 1 mail messages", false},
                      Case{"CloseButton", Act::kCloseButton, kFresh, true, "Receiving 1 mail messages", false},
                      Case{"StopTool", Act::kStopTool, "", false, kStopped, true},
                      Case{"StopMenu", Act::kStopMenu, "", false, kStopped, true},
                      Case{"NoAnswer", Act::kNothing, kResumed, true, "resumed without an answer", false}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });
