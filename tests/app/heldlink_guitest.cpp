// The main window and a held link whose hang-up the device could not
// confirm because the device had gone away: once the device answers again,
// a transfer started from the window or Force Disconnect reaches it, the
// link is let go, and the window's log says what came of it.
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>
#include <wx/app.h>
#include <wx/textctrl.h>

#include "app/core/appids.h"
#include "app/core/busyflag.h"
#include "app/core/heldlink.h"
#include "app/pelmoframe.h"
#include "dialers/dialerregistration.h"
#include "dialers/dialtest.h"
#include "dialers/externaldialerthread.h"
#include "dialers/ipdialbase.h"
#include "mailservice/localservers.h"
#include "platform/events.h"
#include "settings/registry.h"
#include "support/dialogscript.h"
#include "support/testenv.h"
#include "transfer/gatewaysim.h"
#include "transfer/linkfixture.h"

namespace {

// What the user does in the window once the device answers again.
enum class Then { StartTransfer, ForceDisconnect };

void PrintTo(Then then, std::ostream* out) { *out << (then == Then::StartTransfer ? "start" : "force disconnect"); }

int Sent(const dialtest::Peer& peer, const std::string& line)
{
    int n = 0;
    for (const std::string& text : peer.Texts())
        n += text == line;
    return n;
}

class HeldLinkInTheWindow : public ::testing::TestWithParam<Then> {
protected:
    void SetUp() override
    {
        CIPDialBase::CloseDevice();
        RegisterDeviceDialers();
        m_timing = GetDialerTiming();
        GetDialerTiming().writePauseMs = 20;
        GetDialerTiming().settleMs = 20;
        busy::Release();
    }
    void TearDown() override
    {
        GetDialerTiming() = m_timing;
        CIPDialBase::CloseDevice();
        busy::Release();
    }

    // An AT modem server at `devicePort`, dialled with ATZ and ATDT555 and
    // hung up with ATH; the gateway simulator's account; one attempt.
    void UseModem(int devicePort, int gatewayPort)
    {
        UseDevice("ipproto=at\nipdialchat=ATZ OK ATDT$dialno CONNECT\ndialno=555\nipdischat=ATH OK\n", devicePort,
                  gatewayPort);
    }
    // The device of the connection table's `keys` at `devicePort`.
    void UseDevice(const std::string& keys, int devicePort, int gatewayPort)
    {
        dialtest::SetUpDeviceType(keys + "ipdialno=127.0.0.1\nipdialport=" + std::to_string(devicePort) +
                                  "\nipconto=5\n");
        mailtest::SeedConfig();
        testenv::WriteText(testenv::DataDir() + "/users.ini", "[User]\nCount=1\nUser0=captain\n");
        CRegistry& r = GetRegistry();
        r.m_GatewayInfo.gateway = "127.0.0.1";
        r.m_GatewayInfo.xport = gatewayPort;
        r.m_GatewayInfo.connection_timeout = 5;
        r.m_GatewayInfo.xfer_timeout = 5;
        r.m_GatewayInfo.bTimeOutOverride = true;
        r.m_DUNInfo.persist = false;
        r.SaveGateway();
        r.SaveConnection();
        r.SaveZIB();
        r.SaveMail();
    }

private:
    DialerTiming m_timing;
};

} // namespace

TEST_P(HeldLinkInTheWindow, OnceTheDeviceAnswersAgainTheWindowReachesIt)
{
    gwsim::GatewaySim gateway(testenv::DataDir() + "/gw");
    gateway.AddAccount("captain", "s3cret");
    ASSERT_TRUE(gateway.Start({"--idle", "300"}));
    const std::string rules = std::string(PELMO_TEST_DIR) + "/peers/at_modem.json";
    auto modem = std::make_unique<dialtest::Peer>("line_device.py", std::vector<std::string>{"--rules", rules});
    const int port = modem->Port();
    UseModem(port, gateway.Port());

    auto* frame = new CPelmoFrame(nullptr, ID_MAIN_FRAME, "Pelmo Wireless Gateway", wxDefaultPosition, wxSize(655, 400),
                                  CPelmoFrame::DefaultStyle());
    frame->Show();
    wxString reply;
    ASSERT_TRUE(frame->DialUp(reply)) << reply << linktest::AppLog();
    modem.reset(); // the modem server goes: its end of the device connection closes
    EXPECT_FALSE(frame->HangUp(reply));
    EXPECT_EQ(CExternalDialerThread::kHangUpNotConfirmed, reply);
    EXPECT_TRUE(frame->IsBusy());

    dialtest::Peer back("line_device.py", {"--rules", rules, "--port", std::to_string(port)});
    ASSERT_EQ(port, back.Port());
    if (GetParam() == Then::StartTransfer) {
        wxCommandEvent start(wxEVT_MENU, ID_TOOL_START);
        frame->ProcessWindowEvent(start);
        // The held link was hung up first; the transfer then dialled, and
        // hung up at its end.
        ASSERT_TRUE(testenv::RunUntil([&] { return back.Texts().size() >= 4 && !frame->IsBusy(); }, 60000))
            << back.Record() << linktest::AppLog();
        EXPECT_EQ((std::vector<std::string>{"ATH", "ATZ", "ATDT555", "ATH"}), back.Texts()) << linktest::AppLog();
    } else {
        wxCommandEvent force(wxEVT_MENU, ID_MENU_FORCE_DISCONNECT);
        frame->ProcessWindowEvent(force);
        // The hang-up runs off the window's thread.
        EXPECT_TRUE(testenv::RunUntil([&] { return Sent(back, "ATH") >= 1 && !frame->IsBusy(); }, 60000))
            << back.Record() << linktest::AppLog();
        EXPECT_EQ(1, Sent(back, "ATH")) << back.Record() << linktest::AppLog();
    }
    EXPECT_FALSE(frame->HoldsLink());
    EXPECT_FALSE(CHeldLinkControl::IsAnyLinkHeld());
    EXPECT_TRUE(testenv::RunUntil(
        [&] { return frame->GetLogControl()->GetValue().Contains("Hang-up of the held link: disconnected"); }, 10000))
        << frame->GetLogControl()->GetValue();
    frame->Destroy();
    testenv::RunFor(100);
}

// A terminal that refuses the first stop, takes the next and keeps
// reporting the call up. Start and Force Disconnect ask it again; while
// that hang-up polls the terminal the window answers (it once polled on the
// window's thread, for as long as the poll lasts), and afterwards its log
// says what came of it. A Start goes on once that hang-up has settled: the
// held link is let go, its call said to be maybe still up, and the transfer
// runs; Force Disconnect leaves the link held and up.
TEST_P(HeldLinkInTheWindow, ATerminalThatKeepsTheCallUpLeavesTheWindowAnswering)
{
    gwsim::GatewaySim gateway(testenv::DataDir() + "/gw");
    gateway.AddAccount("captain", "s3cret");
    ASSERT_TRUE(gateway.Start({"--idle", "300"}));
    dialtest::Peer terminal("hotspot.py",
                            {"--config", dialtest::WriteRules("terminal.json", R"({"started": [1, 4], "stopped": [4],
                                                                "errors": {"performTask": [0, 1]}})")});
    UseDevice("ipproto=maxwell\n", terminal.Port(), gateway.Port());
    GetDialerTiming().pollPauseMs = 200;
    GetDialerTiming().pollDeadlineMs = 6000;

    auto* frame = new CPelmoFrame(nullptr, ID_MAIN_FRAME, "Pelmo Wireless Gateway", wxDefaultPosition, wxSize(655, 400),
                                  CPelmoFrame::DefaultStyle());
    frame->Show();
    const auto log = [&] { return frame->GetLogControl()->GetValue().utf8_string(); };
    wxString reply;
    ASSERT_TRUE(frame->DialUp(reply)) << reply << linktest::AppLog();
    EXPECT_FALSE(frame->HangUp(reply)); // the stop refused
    EXPECT_EQ(CExternalDialerThread::kHangUpNotConfirmed, reply);
    const size_t asked = dialtest::Rows(terminal, "REQ").size();
    const int sessions = gateway.Connections();

    wxCommandEvent command(wxEVT_MENU,
                           GetParam() == Then::StartTransfer ? int(ID_TOOL_START) : int(ID_MENU_FORCE_DISCONNECT));
    frame->ProcessWindowEvent(command);
    // Back at once: the terminal is still being asked, nothing is said yet.
    const std::string outcome = std::string("Hang-up of the held link: ") + CExternalDialerThread::kHangUpNotConfirmed;
    EXPECT_EQ(std::string::npos, log().find("Hang-up of the held link")) << log();
    EXPECT_TRUE(frame->HoldsLink());
    EXPECT_TRUE(testenv::RunUntil([&] { return dialtest::Rows(terminal, "REQ").size() > asked + 4; }, 60000))
        << terminal.Record();

    ASSERT_TRUE(testenv::RunUntil([&] { return log().find(outcome) != std::string::npos; }, 60000))
        << log() << linktest::AppLog();
    if (GetParam() == Then::StartTransfer) {
        EXPECT_TRUE(testenv::RunUntil([&] { return gateway.Connections() > sessions && !frame->IsBusy(); }, 60000))
            << log() << linktest::AppLog();
        EXPECT_FALSE(frame->HoldsLink());
        EXPECT_FALSE(CHeldLinkControl::IsAnyLinkHeld());
        frame->Destroy();
        testenv::RunFor(100);
        return;
    }
    EXPECT_EQ(sessions, gateway.Connections()) << "a transfer ran";
    EXPECT_TRUE(frame->IsBusy());
    EXPECT_TRUE(frame->HoldsLink());
    EXPECT_TRUE(CHeldLinkControl::IsAnyLinkHeld());
    frame->Destroy();
    testenv::RunFor(100);
}

INSTANTIATE_TEST_SUITE_P(Window, HeldLinkInTheWindow, ::testing::Values(Then::StartTransfer, Then::ForceDisconnect),
                         [](const ::testing::TestParamInfo<Then>& info) {
                             return std::string(info.param == Then::StartTransfer ? "StartTransfer"
                                                                                  : "ForceDisconnect");
                         });
