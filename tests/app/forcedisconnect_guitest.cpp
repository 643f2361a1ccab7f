// Force Disconnect in the main window against a dial of the held link (a
// control port's "dialup", which runs on its session's thread), a start,
// and a call whose hang-up the device did not confirm. Whatever comes
// second waits for the first or ends it: the link ends down, every answer
// says what came of it, and the next dial, hang-up and start work.
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>
#include <wx/app.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>

#include "app/core/appids.h"
#include "app/core/busyflag.h"
#include "app/core/heldlink.h"
#include "app/linkkinds.h"
#include "app/pelmoframe.h"
#include "dialers/dialerregistration.h"
#include "dialers/externaldialerthread.h"
#include "dialers/ipdialbase.h"
#include "dialers/ipdialccp.h"
#include "mailservice/localservers.h"
#include "platform/events.h"
#include "settings/registry.h"
#include "support/dialogscript.h"

using namespace linkkinds;

namespace {

// Which comes first.
enum class Order {
    // Force Disconnect while the dial waits for the gateway's answer to
    // its login (the device has raised the call).
    DialThenForceDisconnect,
    // A dial asked for while Force Disconnect hangs the held link up (its
    // goodbye waits for the gateway's answer).
    ForceDisconnectThenDial,
};

void PrintTo(Order order, std::ostream* out)
{
    *out << (order == Order::DialThenForceDisconnect ? "dial, then force disconnect" : "force disconnect, then dial");
}

// The device dialers registered, the device closed, the flag free; the
// mail settings a transfer of the window needs.
class WindowLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_devices.Begin();
    }
    void TearDown() override
    {
        if (m_frame) {
            m_frame->Destroy();
            testenv::RunFor(100);
        }
        m_devices.End();
    }

    static void SeedMail()
    {
        mailtest::SeedConfig();
        testenv::WriteText(testenv::DataDir() + "/users.ini", "[User]\nCount=1\nUser0=captain\n");
        CRegistry& r = GetRegistry();
        r.m_DUNInfo.persist = false;
        r.SaveConnection();
        r.SaveMail();
    }

    CPelmoFrame& OpenWindow()
    {
        m_frame = new CPelmoFrame(nullptr, ID_MAIN_FRAME, "Pelmo Wireless Gateway", wxDefaultPosition,
                                  wxSize(655, 400), CPelmoFrame::DefaultStyle());
        m_frame->Show();
        return *m_frame;
    }
    std::string WindowLog() const { return m_frame->GetLogControl()->GetValue().utf8_string(); }
    // What the program's window shows: the application log (which the
    // program's log monitor brings in), and the window's own lines.
    std::string Shown() const { return linktest::AppLog() + "\n" + WindowLog(); }
    static int Times(const std::string& text, const std::string& line)
    {
        int n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++n;
        return n;
    }
    void Command(int id)
    {
        wxCommandEvent command(wxEVT_MENU, id);
        m_frame->ProcessWindowEvent(command);
    }
    // Force Disconnect's work has settled (the Stop tool comes back).
    bool ForceDisconnectSettled() const { return m_frame->GetToolbar()->GetToolEnabled(ID_TOOL_STOP); }
    std::string Status() const
    {
        wxString reply;
        m_frame->NetworkStatus(reply);
        return reply.utf8_string();
    }

    CPelmoFrame* m_frame = nullptr;

private:
    linkkinds::QuickDevices m_devices;
};

// The satellite router reports its WAN by a list of states in turn: here
// for the five calls a row may raise.
const LinkKind kSatelliteRouterFiveCalls = [] {
    LinkKind kind = kSatelliteRouter;
    kind.rules = R"({"states": [0, 0, 1, 2, 2, 3, 0, 0, 0, 1, 2, 2, 3, 0, 0, 0, 1, 2, 2, 3, 0,
                                0, 0, 1, 2, 2, 3, 0, 0, 0, 1, 2, 2, 3, 0]})";
    return kind;
}();

class ForceDisconnectAndADial : public WindowLink,
                                public ::testing::WithParamInterface<std::tuple<LinkKind, Order>> {};

} // namespace

TEST_P(ForceDisconnectAndADial, TheLinkEndsDownAndTheNextDialHangUpAndStartWork)
{
    const auto& [kind, order] = GetParam();
    // The first gateway answers each line two seconds late: the dial waits
    // in its login, the goodbye in its answer. The second answers at once.
    gwsim::GatewaySim slow(testenv::DataDir() + "/slow");
    slow.AddAccount("captain", "s3cret");
    ASSERT_TRUE(slow.Start({"--idle", "300", "--delay", "2"}));
    gwsim::GatewaySim gateway(testenv::DataDir() + "/gw");
    gateway.AddAccount("captain", "s3cret");
    ASSERT_TRUE(gateway.Start({"--idle", "300"}));
    std::unique_ptr<dialtest::Peer> device;
    std::unique_ptr<StandInPppd> pppd;
    StartLink(kind, slow.Port(), device, pppd);
    SeedMail();
    // The call was ended as often as it was raised: so many requests to end
    // it, or pppd gone.
    const auto ended = [&](int times) { return device ? kind.hangUps(*device) == times : !pppd->Up(); };

    CPelmoFrame& frame = OpenWindow();
    std::atomic<bool> dialled{false};
    bool dialOk = false;
    wxString dialReply;
    std::thread dial;
    const auto dialUp = [&] {
        dial = std::thread([&] {
            dialOk = frame.DialUp(dialReply);
            dialled = true;
        });
    };
    if (order == Order::DialThenForceDisconnect) {
        dialUp();
        // The call is up and the dial logs in: Force Disconnect now.
        ASSERT_TRUE(testenv::RunUntil([&] { return slow.Connections() == 1; }, 60000)) << linktest::AppLog();
        Command(ID_MENU_FORCE_DISCONNECT);
    } else {
        wxString reply;
        ASSERT_TRUE(frame.DialUp(reply)) << reply << linktest::AppLog();
        Command(ID_MENU_FORCE_DISCONNECT);
        dialUp();
    }
    ASSERT_TRUE(testenv::RunUntil([&] { return dialled.load() && ForceDisconnectSettled(); }, 60000))
        << linktest::AppLog();
    dial.join();
    if (order == Order::DialThenForceDisconnect) {
        // The dial was ended, and says so; its call is down.
        EXPECT_FALSE(dialOk);
        EXPECT_EQ(CHeldLinkControl::kDialEndedByForceDisconnect, dialReply.utf8_string()) << linktest::AppLog();
        EXPECT_TRUE(ended(1)) << (device ? device->Record() : "") << linktest::AppLog();
        EXPECT_EQ("network down", Status()) << linktest::AppLog();
        wxString reply;
        EXPECT_FALSE(frame.HangUp(reply));
        EXPECT_EQ("warning: previously disconnected", reply.utf8_string());
    } else {
        // The dial waited for the hang-up, then raised a call of its own.
        EXPECT_TRUE(dialOk) << dialReply << linktest::AppLog();
        EXPECT_EQ("connected", dialReply.utf8_string());
        EXPECT_TRUE(testenv::RunUntil([&] { return WindowLog().find("Hang-up of the held link: disconnected") !=
                                                   std::string::npos; },
                                      10000))
            << WindowLog();
        EXPECT_EQ("network up", Status());
        wxString reply;
        EXPECT_TRUE(frame.HangUp(reply)) << reply << linktest::AppLog();
        EXPECT_EQ("disconnected", reply.utf8_string());
        if (device) {
            EXPECT_TRUE(ended(2)) << device->Record() << linktest::AppLog();
        }
        EXPECT_EQ("network down", Status());
    }
    EXPECT_FALSE(frame.IsBusy());
    EXPECT_FALSE(frame.HoldsLink());
    const int raised = device ? kind.hangUps(*device) : 0;

    // Nothing is stuck: a dial and its hang-up, then a transfer, each go
    // through and end their call.
    UseGateway(gateway.Port());
    wxString reply;
    ASSERT_TRUE(frame.DialUp(reply)) << reply << linktest::AppLog();
    EXPECT_EQ("connected", reply.utf8_string());
    EXPECT_EQ("network up", Status());
    EXPECT_TRUE(frame.HangUp(reply)) << reply << linktest::AppLog();
    EXPECT_EQ("disconnected", reply.utf8_string());
    EXPECT_TRUE(ended(raised + 1)) << (device ? device->Record() : "") << linktest::AppLog();
    const int sessions = gateway.Connections();
    Command(ID_TOOL_START);
    ASSERT_TRUE(
        testenv::RunUntil([&] { return gateway.Connections() > sessions && !frame.IsBusy(); }, 60000))
        << WindowLog() << linktest::AppLog();
    EXPECT_TRUE(testenv::RunUntil([&] { return ended(raised + 2); }, 30000))
        << (device ? device->Record() : "") << linktest::AppLog();
    EXPECT_EQ("network down", Status());
    EXPECT_FALSE(CHeldLinkControl::IsAnyLinkHeld());
}

INSTANTIATE_TEST_SUITE_P(Kinds, ForceDisconnectAndADial,
                         ::testing::Combine(::testing::Values(kAtModem, kSatelliteRouterFiveCalls, kHotspotTerminal,
                                                              kAcceleratorRouter, kDialUp),
                                            ::testing::Values(Order::DialThenForceDisconnect,
                                                              Order::ForceDisconnectThenDial)),
                         [](const ::testing::TestParamInfo<std::tuple<LinkKind, Order>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                 (std::get<1>(info.param) == Order::DialThenForceDisconnect ? "DialThenForce"
                                                                                            : "ForceThenDial");
                         });

namespace {

// A terminal that takes the dial and never confirms a stop: it keeps
// reporting the call up. Its stop requests are "set state 30".
class UnconfirmedCall : public WindowLink {
protected:
    void SetUp() override
    {
        WindowLink::SetUp();
        GetDialerTiming().pollDeadlineMs = 2000; // each stop gives up soon
    }
    static int Stops(const dialtest::Peer& terminal) { return CountRows(terminal, "OPT", "set state\t30"); }
    static int Starts(const dialtest::Peer& terminal) { return CountRows(terminal, "OPT", "set state\t31"); }
};

} // namespace

namespace {

// How the transfer's call came to its hang-up.
enum class CallEnd { TransferFinished, Stopped };

void PrintTo(CallEnd end, std::ostream* out) { *out << (end == CallEnd::Stopped ? "stop" : "finished"); }

class UnconfirmedTransferCall : public UnconfirmedCall, public ::testing::WithParamInterface<CallEnd> {};

} // namespace

// A transfer whose own hang-up (at its end, or after Stop) the terminal
// did not confirm: the call is not forgotten. The last line of the
// transfer's end in the window says it may still be up, "status" says so,
// Force Disconnect asks the terminal again and says what came of it, and
// the end of the links asks once more and its last line says the link may
// still be up.
TEST_P(UnconfirmedTransferCall, IsNeverForgotten)
{
    const bool stop = GetParam() == CallEnd::Stopped;
    gwsim::GatewaySim gateway(testenv::DataDir() + "/gw");
    gateway.AddAccount("captain", "s3cret");
    // Stopped: the transfer waits for the gateway's answer to its login.
    ASSERT_TRUE(gateway.Start(stop ? std::vector<std::string>{"--idle", "300", "--silent"}
                                   : std::vector<std::string>{"--idle", "300"}));
    dialtest::Peer terminal("hotspot.py", {"--config", RulesFile(R"({"started": [1, 4], "stopped": [4]})",
                                                                 "terminal.json")});
    UseDevice(kHotspotTerminal, terminal.Port(), gateway.Port());
    SeedMail();
    CPelmoFrame& frame = OpenWindow();

    Command(ID_TOOL_START);
    if (stop) {
        ASSERT_TRUE(testenv::RunUntil([&] { return gateway.Connections() == 1; }, 60000)) << linktest::AppLog();
        Command(ID_TOOL_STOP);
    }
    ASSERT_TRUE(testenv::RunUntil([&] { return gateway.Connections() == 1 && !frame.IsBusy(); }, 60000))
        << WindowLog() << linktest::AppLog();
    // The transfer's hang-up asked the terminal to stop, once, whether it
    // ended by itself or by Stop; from here each hang-up asks once more.
    const int stopped = Stops(terminal);
    ASSERT_EQ(1, stopped) << terminal.Record() << linktest::AppLog();
    EXPECT_EQ("network up", Status()) << linktest::AppLog();
    // The window says so, as the last line of the transfer's end.
    const std::string said = stop ? "The hang-up after Stop was not confirmed: the call may still be up."
                                  : "The hang-up after the transfer was not confirmed: the call may still be up.";
    const auto lastLine = [&] {
        std::string log = stop ? WindowLog() : linktest::AppLog();
        while (!log.empty() && log.back() == '\n')
            log.pop_back();
        return log.substr(log.rfind('\n') == std::string::npos ? 0 : log.rfind('\n') + 1);
    };
    EXPECT_TRUE(testenv::RunUntil([&] { return lastLine().find(said) != std::string::npos; }, 60000))
        << WindowLog() << linktest::AppLog();

    Command(ID_MENU_FORCE_DISCONNECT);
    const std::string outcome = std::string("Hang-up of the link: ") + CExternalDialerThread::kHangUpNotConfirmed;
    EXPECT_TRUE(testenv::RunUntil([&] { return WindowLog().find(outcome) != std::string::npos; }, 60000))
        << WindowLog() << linktest::AppLog();
    EXPECT_EQ(stopped + 1, Stops(terminal)) << terminal.Record() << linktest::AppLog();
    EXPECT_EQ("network up", Status());
    // The transfer's end said it once: no second line of the same.
    EXPECT_EQ(1, Times(Shown(), said)) << Shown();

    m_frame->Destroy(); // the end of the links
    m_frame = nullptr;
    testenv::RunFor(100);
    EXPECT_EQ(stopped + 2, Stops(terminal)) << terminal.Record() << linktest::AppLog();
    const std::string log = linktest::AppLog();
    const std::string last = log.substr(log.rfind('\n', log.size() - 2) + 1);
    EXPECT_NE(std::string::npos, last.find("the link may still be up")) << log;
}

INSTANTIATE_TEST_SUITE_P(Transfer, UnconfirmedTransferCall, ::testing::Values(CallEnd::TransferFinished, CallEnd::Stopped),
                         [](const ::testing::TestParamInfo<CallEnd>& info) {
                             return std::string(info.param == CallEnd::Stopped ? "Stopped" : "Finished");
                         });

namespace {

class LaterTransfer : public UnconfirmedCall, public ::testing::WithParamInterface<CallEnd> {};

} // namespace

// A call left in doubt by one terminal, and a later transfer through
// another terminal whose own hang-up (at its end, or after Stop) that
// terminal confirms: the end of that transfer never says its hang-up was
// not confirmed. The earlier call is said at the dial, and "status" still
// says the network may be up.
TEST_P(LaterTransfer, WhoseOwnHangUpWasConfirmedNeverSaysItWasNot)
{
    const bool stop = GetParam() == CallEnd::Stopped;
    gwsim::GatewaySim gateway(testenv::DataDir() + "/gw");
    gateway.AddAccount("captain", "s3cret");
    ASSERT_TRUE(gateway.Start(stop ? std::vector<std::string>{"--idle", "300", "--silent"}
                                   : std::vector<std::string>{"--idle", "300"}));
    dialtest::Peer first("hotspot.py", {"--config", RulesFile(R"({"started": [1, 4], "stopped": [4]})", "first.json")});
    UseDevice(kHotspotTerminal, first.Port(), gateway.Port());
    SeedMail();
    CPelmoFrame& frame = OpenWindow();
    const std::string said =
        stop ? "The hang-up after Stop was not confirmed" : "The hang-up after the transfer was not confirmed";
    const auto transfer = [&](int n) {
        Command(ID_TOOL_START);
        if (stop) {
            ASSERT_TRUE(testenv::RunUntil([&] { return gateway.Connections() == n; }, 60000)) << Shown();
            Command(ID_TOOL_STOP);
        }
        ASSERT_TRUE(testenv::RunUntil([&] { return gateway.Connections() == n && !frame.IsBusy(); }, 60000)) << Shown();
    };

    ASSERT_NO_FATAL_FAILURE(transfer(1));
    ASSERT_TRUE(testenv::RunUntil([&] { return Times(Shown(), said) >= 1; }, 60000)) << Shown();

    dialtest::Peer second("hotspot.py",
                          {"--config", RulesFile(R"({"started": [1, 4], "stopped": [5, "idle"]})", "second.json")});
    UseDevice(kHotspotTerminal, second.Port(), gateway.Port());
    ASSERT_NO_FATAL_FAILURE(transfer(2));
    EXPECT_EQ(1, Stops(second)) << second.Record();
    EXPECT_EQ(1, Times(Shown(), "may still be up: its hang-up was not confirmed. The dial goes on as asked."))
        << Shown();
    EXPECT_EQ(1, Times(Shown(), said)) << Shown();
    EXPECT_EQ("network up", Status());
}

INSTANTIATE_TEST_SUITE_P(Transfer, LaterTransfer, ::testing::Values(CallEnd::TransferFinished, CallEnd::Stopped),
                         [](const ::testing::TestParamInfo<CallEnd>& info) {
                             return std::string(info.param == CallEnd::Stopped ? "Stopped" : "Finished");
                         });

// A start right after Force Disconnect waits for its hang-up to settle,
// and says so: nothing dials the terminal before the call in doubt was
// asked to end and that hang-up was over; the transfer runs then.
TEST_F(UnconfirmedCall, AStartRightAfterForceDisconnectWaitsForItsHangUp)
{
    gwsim::GatewaySim gateway(testenv::DataDir() + "/gw");
    gateway.AddAccount("captain", "s3cret");
    ASSERT_TRUE(gateway.Start({"--idle", "300"}));
    dialtest::Peer terminal("hotspot.py", {"--config", RulesFile(R"({"started": [1, 4], "stopped": [4]})",
                                                                 "terminal.json")});
    UseDevice(kHotspotTerminal, terminal.Port(), gateway.Port());
    SeedMail();
    CPelmoFrame& frame = OpenWindow();
    Command(ID_TOOL_START);
    ASSERT_TRUE(testenv::RunUntil([&] { return gateway.Connections() == 1 && !frame.IsBusy(); }, 60000))
        << WindowLog() << linktest::AppLog();
    ASSERT_EQ(1, Starts(terminal)) << terminal.Record();
    // A dial now reaches the terminal's requests, and the gateway, well
    // after it began.
    GetDialerTiming().settleMs = 1500;

    Command(ID_MENU_FORCE_DISCONNECT);
    Command(ID_TOOL_START); // a second launch's "go" takes this road too
    const std::string waits = "The start waits for the hang-up of Force Disconnect to settle.";
    EXPECT_NE(std::string::npos, WindowLog().find(waits)) << WindowLog();
    // When the hang-up has settled, nothing has dialled yet.
    const std::string settled = "Hang-up of the link: ";
    int startsThen = -1, sessionsThen = -1;
    ASSERT_TRUE(testenv::RunUntil(
        [&] {
            if (WindowLog().find(settled) == std::string::npos)
                return false;
            if (startsThen < 0) {
                startsThen = Starts(terminal);
                sessionsThen = gateway.Connections();
            }
            return true;
        },
        60000))
        << WindowLog() << linktest::AppLog();
    EXPECT_EQ(1, startsThen) << terminal.Record();
    EXPECT_EQ(1, sessionsThen);
    EXPECT_EQ(2, Stops(terminal)) << terminal.Record();
    // Then the start goes on.
    EXPECT_TRUE(testenv::RunUntil([&] { return gateway.Connections() == 2 && !frame.IsBusy(); }, 60000))
        << WindowLog() << linktest::AppLog();
}

// Force Disconnect while the transfer's own hang-up at its end polls the
// terminal: the two never meet on the device line. Force Disconnect waits
// for that hang-up and answers by it: the terminal is asked to stop once,
// the words say the hang-up was not confirmed, "status" that the link may
// be up; the next Force Disconnect asks the terminal again.
TEST_F(UnconfirmedCall, ForceDisconnectDuringTheTransfersOwnHangUpWaitsForIt)
{
    // The transfer's hang-up polls long enough for Force Disconnect to
    // come while it runs.
    GetDialerTiming().pollDeadlineMs = 20000;
    gwsim::GatewaySim gateway(testenv::DataDir() + "/gw");
    gateway.AddAccount("captain", "s3cret");
    ASSERT_TRUE(gateway.Start({"--idle", "300"}));
    dialtest::Peer terminal("hotspot.py", {"--config", RulesFile(R"({"started": [1, 4], "stopped": [4]})",
                                                                 "terminal.json")});
    UseDevice(kHotspotTerminal, terminal.Port(), gateway.Port());
    SeedMail();
    CPelmoFrame& frame = OpenWindow();
    Command(ID_TOOL_START);
    ASSERT_TRUE(testenv::RunUntil([&] { return Stops(terminal) == 1; }, 60000)) << WindowLog() << linktest::AppLog();
    ASSERT_TRUE(frame.IsBusy()); // the transfer's hang-up polls

    Command(ID_MENU_FORCE_DISCONNECT);
    const std::string outcome = std::string("Hang-up of the link: ") + CExternalDialerThread::kHangUpNotConfirmed;
    EXPECT_TRUE(testenv::RunUntil([&] { return WindowLog().find(outcome) != std::string::npos; }, 90000))
        << WindowLog() << linktest::AppLog();
    EXPECT_TRUE(testenv::RunUntil([&] { return !frame.IsBusy(); }, 60000)) << WindowLog();
    EXPECT_EQ(1, Stops(terminal)) << terminal.Record() << linktest::AppLog();
    EXPECT_EQ("network up", Status());

    GetDialerTiming().pollDeadlineMs = 2000;
    Command(ID_MENU_FORCE_DISCONNECT);
    EXPECT_TRUE(testenv::RunUntil([&] { return ForceDisconnectSettled() && Stops(terminal) == 2; }, 60000))
        << WindowLog() << linktest::AppLog();
    EXPECT_EQ(2, Stops(terminal)) << terminal.Record();
}

// A call a transfer left in doubt, and Force Disconnect while the next
// start's dial asks the terminal once more to end it: the dial ends with
// Force Disconnect's words and never orders the terminal to start a call,
// nor says it goes on. Force Disconnect waits for that asking and then asks
// the terminal itself; the call is still said to be up.
TEST_F(UnconfirmedCall, ForceDisconnectWhileAStartAsksAnEarlierCallEndsItUndialled)
{
    gwsim::GatewaySim gateway(testenv::DataDir() + "/gw");
    gateway.AddAccount("captain", "s3cret");
    ASSERT_TRUE(gateway.Start({"--idle", "300"}));
    dialtest::Peer terminal("hotspot.py",
                            {"--config", RulesFile(R"({"started": [1, 4], "stopped": [4]})", "terminal.json")});
    UseDevice(kHotspotTerminal, terminal.Port(), gateway.Port());
    SeedMail();
    CPelmoFrame& frame = OpenWindow();
    Command(ID_TOOL_START);
    ASSERT_TRUE(testenv::RunUntil([&] { return gateway.Connections() == 1 && !frame.IsBusy(); }, 60000))
        << WindowLog() << linktest::AppLog();
    ASSERT_EQ(1, Stops(terminal)) << terminal.Record();
    // The next dial's asking polls long enough for Force Disconnect to come
    // while it runs.
    GetDialerTiming().pollDeadlineMs = 8000;

    Command(ID_TOOL_START);
    ASSERT_TRUE(testenv::RunUntil([&] { return Stops(terminal) == 2; }, 60000)) << WindowLog() << linktest::AppLog();
    const size_t logged = linktest::AppLog().size();
    Command(ID_MENU_FORCE_DISCONNECT);
    const std::string outcome = std::string("Hang-up of the link: ") + CExternalDialerThread::kHangUpNotConfirmed;
    ASSERT_TRUE(testenv::RunUntil(
        [&] { return ForceDisconnectSettled() && !frame.IsBusy() && WindowLog().find(outcome) != std::string::npos; },
        90000))
        << WindowLog() << linktest::AppLog();
    const std::string log = linktest::AppLog();
    EXPECT_NE(std::string::npos, log.find(CHeldLinkControl::kDialEndedByForceDisconnect, logged)) << log;
    EXPECT_EQ(std::string::npos, log.find("The dial goes on as asked", logged)) << log;
    EXPECT_EQ(1, Starts(terminal)) << terminal.Record() << log;
    EXPECT_EQ(3, Stops(terminal)) << terminal.Record() << log;
    EXPECT_EQ(1, gateway.Connections()) << log;
    EXPECT_EQ("network up", Status()) << log;
}

// Stop while the transfer dials a terminal that stays dialling: the
// cancelled dial lets go of the device line before the one hang-up goes
// out; the terminal is asked to stop once, "status" says the network is
// down, and the next Start dials again.
TEST_F(WindowLink, StopDuringTheDialHangsUpOnceAndTheNextStartDials)
{
    const auto stops = [](const dialtest::Peer& p) { return CountRows(p, "OPT", "set state\t30"); };
    const auto starts = [](const dialtest::Peer& p) { return CountRows(p, "OPT", "set state\t31"); };
    gwsim::GatewaySim gateway(testenv::DataDir() + "/gw");
    gateway.AddAccount("captain", "s3cret");
    ASSERT_TRUE(gateway.Start({"--idle", "300"}));
    dialtest::Peer terminal("hotspot.py", {"--config", RulesFile(R"({"started": [1], "stopped": [5, "idle"]})",
                                                                 "terminal.json")});
    UseDevice(kHotspotTerminal, terminal.Port(), gateway.Port());
    SeedMail();
    CPelmoFrame& frame = OpenWindow();

    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        Command(ID_TOOL_START);
        ASSERT_TRUE(testenv::RunUntil([&] { return starts(terminal) == run; }, 60000))
            << WindowLog() << linktest::AppLog();
        Command(ID_TOOL_STOP);
        ASSERT_TRUE(testenv::RunUntil([&] { return !frame.IsBusy(); }, 60000)) << WindowLog() << linktest::AppLog();
        EXPECT_EQ(run, stops(terminal)) << terminal.Record() << linktest::AppLog();
        EXPECT_EQ("network down", Status()) << linktest::AppLog();
        EXPECT_EQ(0, gateway.Connections());
    }
}

namespace {

// The requests the terminal got after it was asked to stop: only the
// hang-up's readings of its state belong there.
int RequestsAfterTheStop(const dialtest::Peer& terminal)
{
    std::istringstream in(terminal.Record());
    std::string row;
    int after = -1;
    while (std::getline(in, row)) {
        if (row.rfind("OPT\tset state\t30", 0) == 0)
            after = 0;
        else if (after >= 0 && row.rfind("REQ\t", 0) == 0)
            ++after;
    }
    return after;
}

} // namespace

// Force Disconnect while a transfer dials a terminal that stays dialling
// (its start order went out): the dial is ended and says so, the transfer
// goes no further, and the terminal is asked to stop once, after the dial
// has let go of the line: the stop is followed by the hang-up's own two
// readings alone (the call ending, then idle). The words are true, the
// link down, and the next start dials again.
TEST_F(WindowLink, ForceDisconnectDuringATransfersDialEndsItAndHangsUpOnce)
{
    const auto stops = [](const dialtest::Peer& p) { return CountRows(p, "OPT", "set state\t30"); };
    const auto starts = [](const dialtest::Peer& p) { return CountRows(p, "OPT", "set state\t31"); };
    gwsim::GatewaySim gateway(testenv::DataDir() + "/gw");
    gateway.AddAccount("captain", "s3cret");
    ASSERT_TRUE(gateway.Start({"--idle", "300"}));
    SeedMail();
    CPelmoFrame& frame = OpenWindow();

    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        dialtest::Peer terminal("hotspot.py", {"--config", RulesFile(R"({"started": [1], "stopped": [5, "idle"]})",
                                                                     "terminal.json")});
        UseDevice(kHotspotTerminal, terminal.Port(), gateway.Port());
        // Three attempts, no wait between: an attempt after the ended dial
        // would dial again.
        CRegistry& r = GetRegistry();
        r.m_DUNInfo.persist = true;
        r.m_DUNInfo.attempts = 3;
        r.m_DUNInfo.secs = 0;
        r.SaveConnection();
        dialtest::ClearAppLog();
        const size_t shown = WindowLog().size();
        Command(ID_TOOL_START);
        ASSERT_TRUE(testenv::RunUntil([&] { return starts(terminal) == 1; }, 60000))
            << WindowLog() << linktest::AppLog();
        Command(ID_MENU_FORCE_DISCONNECT);
        ASSERT_TRUE(testenv::RunUntil([&] { return ForceDisconnectSettled() && !frame.IsBusy(); }, 60000))
            << WindowLog() << linktest::AppLog();
        const std::string log = linktest::AppLog();
        const std::string window = WindowLog().substr(shown);
        EXPECT_EQ(1, starts(terminal)) << terminal.Record() << log;
        EXPECT_EQ(1, stops(terminal)) << terminal.Record() << log;
        EXPECT_EQ(2, RequestsAfterTheStop(terminal)) << terminal.Record() << log;
        EXPECT_EQ(0, gateway.Connections()) << log;
        EXPECT_NE(std::string::npos, log.find(CHeldLinkControl::kDialEndedByForceDisconnect)) << log;
        EXPECT_NE(std::string::npos, log.find("Attempt 1 of 3")) << log;
        EXPECT_NE(std::string::npos, log.find("The transfer was stopped")) << log;
        EXPECT_NE(std::string::npos, window.find("Hang-up of the link: disconnected")) << window;
        for (const char* untrue : {"Mail transaction complete", "Finished.", "Unable to stop internet connection",
                                   "may still be up", "Device authentication failed", "Signal strength of",
                                   "WAN Status: Unknown", "Sleeping"})
            EXPECT_EQ(std::string::npos, (log + window).find(untrue)) << untrue << "\n" << log << window;
        EXPECT_EQ("network down", Status()) << log;
        EXPECT_FALSE(CIPDialBase::IsDeviceConnected());
    }
}
