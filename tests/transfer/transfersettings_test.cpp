// The transfer's copy of the settings: the values the connection table
// derives are those the settings object derives, and an attempt keeps the
// copy it took when a save on another thread changes the settings in the
// middle of it; the next attempt takes the new values.
#include <filesystem>
#include <thread>
#include <wx/app.h>
#include <wx/event.h>

#include <gtest/gtest.h>

#include "gatewaysim.h"
#include "linkfixture.h"
#include "mailservice/localservers.h"
#include "platform/events.h"
#include "settings/init.h"
#include "support/testenv.h"
#include "transfer/dialservice.h"
#include "transfer/mailthread.h"
#include "transfer/transfersettings.h"

namespace fs = std::filesystem;
using namespace mailtest;

namespace {

TEST(TransferSettings, DerivedValuesComeFromTheConnectionTable)
{
    testenv::WriteText(Data() + "/Net.Ini",
                       "[ISPS]\n"
                       "1=Fast Network\n"
                       "3=Sat Phone\n"
                       "5=Keep Gateway\n"
                       "[Fast Network]\n"
                       "ipproto=network\n"
                       "ipconto=30\n"
                       "ipxferto=120\n"
                       "ipbufsz=4096\n"
                       "[Sat Phone]\n"
                       "ipconto=0\n"
                       "ipbufsz=0\n"
                       "[Keep Gateway]\n"
                       "ipproto=at\n"
                       "ipconto=-1\n"
                       "ipxferto=0\n");
    struct Case {
        const char* name;
        int type;
        bool gatewayOnly;
        int connect, transfer;
        bool network;
        int buffer;
    };
    const Case cases[] = {
        {"no connection type", 0, false, 20, 60, true, 1024},
        {"the table's timeouts", 1, false, 30, 120, true, 4096},
        {"the Gateway values override the table", 1, true, 20, 60, true, 4096},
        {"0 is no limit, a missing value keeps the Gateway's", 3, false, 9999, 60, false, 0},
        {"-1 keeps the Gateway's", 5, false, 20, 9999, false, 1024},
        {"a type the table does not name", 7, false, 20, 60, false, 1024},
    };
    CRegistry& reg = GetRegistry();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reg.Assign(reg.m_DUNInfo.type, c.type);
        reg.Assign(reg.m_GatewayInfo.connection_timeout, 20);
        reg.Assign(reg.m_GatewayInfo.xfer_timeout, 60);
        reg.Assign(reg.m_GatewayInfo.bTimeOutOverride, c.gatewayOnly);
        const TransferSettings s = ReadTransferSettings(reg);
        EXPECT_EQ(s.connectTimeout, c.connect);
        EXPECT_EQ(s.transferTimeout, c.transfer);
        EXPECT_EQ(s.networkConnection, c.network);
        EXPECT_EQ(s.NeedsDialling(), !c.network);
        EXPECT_EQ(s.ipBufferSize, c.buffer);
        // The same values as the settings object derives for its own users.
        EXPECT_EQ(s.connectTimeout, reg.GetConnectTimeout());
        EXPECT_EQ(s.transferTimeout, reg.GetTransferTimeout());
        EXPECT_EQ(s.networkConnection, reg.IsNetworkConnection());
        EXPECT_EQ(s.ipBufferSize, CInit().GetIpBufferSize());
    }
    reg.Assign(reg.m_DUNInfo.type, 0);
    reg.Assign(reg.m_GatewayInfo.bTimeOutOverride, false);
}

// A device chat's "$" words take the attempt's copy, not what the settings
// hold by the time the dialer reads the table; the control port's one-shot
// override still replaces the account, as it does at the server login.
TEST(TransferSettings, DeviceChatTakesTheAttemptsAccountAndNumber)
{
    testenv::WriteText(Data() + "/Net.Ini",
                       "[ISPS]\n"
                       "4=Modem Server\n"
                       "[Modem Server]\n"
                       "ipproto=at\n"
                       "ipdialno=127.0.0.1:7000\n"
                       "dialno=555\n"
                       "ipdialchat=login $identity $password $dialno\n");
    CRegistry& reg = GetRegistry();
    reg.Assign(reg.m_DUNInfo.type, 4);
    reg.Assign(reg.m_GatewayInfo.username, "anna");
    reg.Assign(reg.m_GatewayInfo.password, "old-secret");
    reg.Assign(reg.m_DUNInfo.dialoveride, false);
    const TransferSettings copy = ReadTransferSettings(reg);
    // A save after the attempt took its copy.
    reg.Assign(reg.m_GatewayInfo.username, "bob");
    reg.Assign(reg.m_GatewayInfo.password, "new-secret");
    reg.Assign(reg.m_DUNInfo.dialoveride, true);
    reg.Assign(reg.m_DUNInfo.phonenum, "999");

    struct Case {
        const char* name;
        const char* overrideUser;
        const char* overridePassword;
        const char* chat;
    } cases[] = {
        {"no override: the copy's account and the type's number", nullptr, nullptr, "login anna old-secret 555"},
        {"an override replaces the account", "carl", "carls-secret", "login carl carls-secret 555"},
        {"an empty override word keeps the copy's", "", "carls-secret", "login anna carls-secret 555"},
    };
    // The chat's texts in their order, one blank apart.
    auto joined = [](const DialChat& chat) {
        wxString out;
        for (const auto& [send, expect] : chat.pairs)
            out += (out.empty() ? "" : " ") + send + (expect.empty() ? "" : " " + expect);
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.overrideUser)
            reg.SetLoginOverride(c.overrideUser, c.overridePassword);
        DialChat dialChat;
        wxString hangupChat, address;
        int port = 0;
        ASSERT_TRUE(CInit().GetIpDialSettings(copy.connection.type, DialSubstitutionsOf(copy, reg), dialChat,
                                              hangupChat, address, port));
        EXPECT_EQ(joined(dialChat), c.chat);
        reg.ClearLoginOverride();
    }
    // The settings' own view (the window's) has the saved values.
    DialChat dialChat;
    wxString hangupChat, address;
    int port = 0;
    ASSERT_TRUE(CInit().GetIpDialSettings(4, dialChat, hangupChat, address, port));
    EXPECT_EQ(joined(dialChat), "login bob new-secret 999");

    reg.Assign(reg.m_DUNInfo.type, 0);
    reg.Assign(reg.m_DUNInfo.dialoveride, false);
    reg.Assign(reg.m_DUNInfo.phonenum, "");
    reg.Assign(reg.m_GatewayInfo.username, "");
    reg.Assign(reg.m_GatewayInfo.password, "");
}

class Sink : public wxEvtHandler {
public:
    std::vector<int> results;
    Sink()
    {
        Bind(wxEVT_THREAD, [this](wxThreadEvent& e) {
            if (e.GetId() == EVT_MAIL_DONE)
                results.push_back(e.GetInt());
        });
    }
    // Pumps until the run's event came or the time ran out.
    bool Wait(int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (results.empty() && std::chrono::steady_clock::now() < end) {
            wxTheApp->ProcessPendingEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return !results.empty();
    }
};

// A dial-up that is up at once; while the first dial runs, another thread
// saves a new gateway account and server port.
class SavingDialService : public DialServiceBackend {
public:
    int newPort = 0;
    int dials = 0;
    bool remembered = false;

    bool Dial(CIPGlue&) override
    {
        if (dials++ == 0) {
            std::thread save([this] {
                CRegistry& r = GetRegistry();
                r.Assign(r.m_GatewayInfo.username, wxString("bob"));
                r.Assign(r.m_GatewayInfo.password, wxString("pw-bob"));
                r.Assign(r.m_GatewayInfo.xport, newPort);
                r.SaveGateway();
            });
            save.join();
        }
        remembered = true;
        return true;
    }
    bool HangUp() override { return std::exchange(remembered, false); }
    bool IsRemembered() override { return remembered; }
    void Forget() override { remembered = false; }
    bool IsConnected() override { return remembered; }
};

class AttemptSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::error_code ec;
        for (const char* d : {"OutBox", "tmp", "anna", "simA", "simB"})
            fs::remove_all(Data() + "/" + d, ec);
        SeedConfig();
        testenv::WriteText(Data() + "/users.ini", "[User]\nCount=1\nUser0=anna\n");
        linktest::WriteNetIni();
        oldServer.AddAccount("anna", "pw-anna");
        newServer.AddAccount("bob", "pw-bob");
        newServer.AddAccount("anna", "pw-anna");
        ASSERT_TRUE(oldServer.Start());
        ASSERT_TRUE(newServer.Start());
        linktest::LinkSettings s = linktest::SimulatorAnna(oldServer.Port());
        s.type = 3; // dialled through the operating system's dial-up
        linktest::Apply(s);
        service.newPort = newServer.Port();
        SetDialService(&service);
        testenv::Context().eventSink = &sink;
    }
    void TearDown() override
    {
        testenv::Context().eventSink = nullptr;
        SetDialService(nullptr);
    }
    // Runs one transfer with one mail to send, so that the gateway account
    // logs in; its result.
    int RunTransfer()
    {
        testenv::WriteText(OutBox() + "/out.Mail",
                           "Forward-Path: <far@far.example>\nFrom: anna@ship.example\n"
                           "To: far@far.example\nSubject: s\n\nbody\n");
        sink.results.clear();
        CMailThread thread(nullptr);
        EXPECT_TRUE(sink.Wait(60000));
        EXPECT_TRUE(thread.WaitDone(10000));
        return sink.results.empty() ? -1 : sink.results.front();
    }

    Sink sink;
    SavingDialService service;
    gwsim::GatewaySim oldServer{Data() + "/simA"};
    gwsim::GatewaySim newServer{Data() + "/simB"};
};

TEST_F(AttemptSettings, ASaveDuringAnAttemptReachesOnlyTheNextAttempt)
{
    // The save lands after the attempt opened the network, before it
    // connects to the server and logs in.
    EXPECT_EQ(RunTransfer(), MAIL_RESULT_OK) << linktest::AppLog();
    EXPECT_EQ(service.dials, 1);
    EXPECT_EQ(oldServer.Stats()["logins"], "anna,anna");
    EXPECT_EQ(newServer.Connections(), 0);
    EXPECT_EQ(GetRegistry().CopyOf(GetRegistry().m_GatewayInfo.username), "bob");

    EXPECT_EQ(RunTransfer(), MAIL_RESULT_OK) << linktest::AppLog();
    EXPECT_EQ(newServer.Stats()["logins"], "bob,anna");
    EXPECT_EQ(oldServer.Connections(), 1);
}

} // namespace
