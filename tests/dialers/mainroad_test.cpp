// The whole road: a server link dials through each device kind, logs in to
// the gateway-server simulator and hangs up on the same device connection
// when it is destroyed.
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "dialers/dialerregistration.h"
#include "dialers/ipdialbase.h"
#include "dialers/ipdialccp.h"
#include "dialers/ppplogmonthread.h"
#include "dialers/zibipcontainer.h"
#include "dialtest.h"
#include "settings/registry.h"
#include "transfer/dialerfactory.h"
#include "transfer/gatewaysim.h"
#include "transfer/ipglue.h"

using dialtest::Peer;

namespace {

class MainRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        CIPDialBase::CloseDevice();
        CIPDialCCP::ResetErrorStreak();
        RegisterDeviceDialers();
        m_gateway = std::make_unique<gwsim::GatewaySim>(testenv::DataDir() + "/gw");
        m_gateway->AddAccount("captain", "s3cret");
        ASSERT_TRUE(m_gateway->Start());
        dialtest::ClearAppLog();
    }
    void TearDown() override { CIPDialBase::CloseDevice(); }

    // Connection type 4 with the given Net.Ini keys, saved so that the link's
    // reload finds it.
    void UseDevice(const std::string& keys)
    {
        dialtest::SetUpDeviceType(keys);
        CRegistry& r = GetRegistry();
        r.m_GatewayInfo.gateway = "127.0.0.1";
        r.m_GatewayInfo.xport = m_gateway->Port();
        r.m_GatewayInfo.connection_timeout = 5;
        r.m_GatewayInfo.xfer_timeout = 5;
        r.m_GatewayInfo.bTimeOutOverride = true;
        r.SaveGateway();
        r.SaveConnection();
        r.SaveZIB();
        r.SaveLumo();
        r.SaveIriWifi();
    }
    // Connect, log in, log out; the link's destruction hangs up.
    void Transfer()
    {
        CIPGlue link(nullptr, true);
        link.Connect();
        EXPECT_TRUE(link.Login());
        link.Logout();
    }

    std::unique_ptr<gwsim::GatewaySim> m_gateway;
};

// The link finds a device dialer by the type's "ipproto" word as the table
// spells it; every other word is the operating system's dial-up.
TEST_F(MainRoad, DialersAreRegisteredUnderTheirWords)
{
    const struct {
        const char* word;
        bool device;
    } words[] = {{"at", true},   {"zib", true}, {"ccp", true}, {"maxwell", true}, {"network", false},
                 {"ppp", false}, {"", false},   {"AT", false}, {"Zib", false},    {"maxwell ", false}};
    for (const auto& w : words)
        EXPECT_EQ(DialerFactory::IsRegistered(w.word), w.device) << '"' << w.word << '"';
}

TEST_F(MainRoad, ModemServer)
{
    Peer modem("line_device.py", {"--rules", std::string(PELMO_TEST_DIR) + "/peers/at_modem.json"});
    UseDevice("ipproto=at\nipdialno=127.0.0.1\nipdialport=" + std::to_string(modem.Port()) +
              "\nipdialchat=ATZ OK ATDT$dialno CONNECT\ndialno=555\nipdischat=ATH OK\nipconto=5\n");
    Transfer();
    modem.TextsWhen(3);
    auto lines = modem.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].line, "ATZ");
    EXPECT_EQ(lines[1].line, "ATDT555");
    EXPECT_EQ(lines[2].line, "ATH");
    for (auto& l : lines)
        EXPECT_EQ(l.conn, 1);
    // A second after each write; the simulator's clock adds its own
    // scheduling delay to each arrival, so allow a little less.
    EXPECT_GE(lines[1].t - lines[0].t, 0.9);
    EXPECT_GE(lines[2].t - lines[1].t, 0.9);
    EXPECT_EQ(m_gateway->Up(1).rfind("login captain s3cret m4.09 4 0\r\n", 0), 0u);
    const std::string log = dialtest::AppLog();
    for (const char* line : {"Dialing Device at 127.0.0.1:", "Sending \"ATZ\" Expecting \"OK\"",
                             "Sending \"ATDT555\" Expecting \"CONNECT\"", "Sending \"ATH\" Expecting \"OK\"", "Got \""})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
    EXPECT_FALSE(CIPDialBase::IsDeviceConnected());
}

// The number a modem dials is the number alone, whoever wrote it: the
// blanks, dashes, dots and parentheses of a number as printed are left
// out, and a number with anything else (words a chat would send as
// commands of their own) is refused before the modem is reached at all.
// Each row dials, logs in and hangs up, or is refused with nothing sent.
TEST_F(MainRoad, OnlyTheDigitsOfTheNumberReachTheModem)
{
    struct Case {
        const char* what;
        const char* tableNumber; // the connection table's dialno
        bool own;                // the Connection settings' Dial Override
        const char* ownNumber;
        const char* dialled; // the line the modem gets; nullptr: refused
    };
    const Case cases[] = {
        {"the table's number", "555", false, "", "ATDT555"},
        {"the table's number with blanks", " 5 5 5 ", false, "", "ATDT555"},
        {"the table's number with words", "555 OK ATS0=1 OK ATDT555", false, "", nullptr},
        {"the own number as printed on a card", "555", true, "00 870 7612 34567", "ATDT00870761234567"},
        {"the own number with dashes, dots and parentheses", "666", true, "(5)5-5.", "ATDT555"},
        {"the own number with a trunk prefix after the country code", "555", true, "+44 (0)20 7946-0958",
         "ATDT+442079460958"},
        {"the own number with a trunk prefix, no blank after the country code", "555", true, "+44(0)20 7946 0958",
         "ATDT+442079460958"},
        {"the own number with a trunk prefix after 00 and the country code", "555", true, "00 44 (0)20 7946-0958",
         "ATDT00442079460958"},
        {"the own number with a trunk prefix after a blank after the +", "555", true, "+ 44 (0)20 7946 0958",
         "ATDT+442079460958"},
        {"the own number with a zero in parentheses and no country code", "555", true, "(0)20 7946-0958",
         "ATDT02079460958"},
        {"the own number with a zero in parentheses past the area code", "555", true, "+44 20 (0)7946",
         "ATDT+442007946"},
        {"the own number with words", "555", true, "555 OK ATS0=1 OK ATDT555", nullptr},
        {"the own number with a tab", "555", true, "555\tATS0=1", nullptr},
        {"the own number with a semicolon", "555", true, "555;ATS0=1", nullptr},
        {"the own number with a letter", "555", true, "555W", nullptr},
        {"the table's number of dashes alone", "- -", false, "", nullptr},
        {"the own number of separators and a sign alone", "555", true, "(+) -", nullptr},
        {"the table's number in other digits", "\u0665\u0665\u0665", false, "", nullptr},
        {"no number in the table", "", false, "", nullptr},
        {"an own number of blanks alone", "555", true, "   ", nullptr},
    };
    int logins = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dialtest::ClearAppLog();
        Peer modem("line_device.py", {"--rules", std::string(PELMO_TEST_DIR) + "/peers/at_modem.json"});
        UseDevice("ipproto=at\nipdialno=127.0.0.1\nipdialport=" + std::to_string(modem.Port()) +
                  "\nipdialchat=ATZ OK ATDT$dialno CONNECT\ndialno=" + c.tableNumber +
                  "\nipdischat=ATH OK\nipconto=5\n");
        CRegistry& r = GetRegistry();
        r.m_DUNInfo.dialoveride = c.own;
        r.m_DUNInfo.phonenum = c.ownNumber;
        r.SaveConnection();
        std::string failure;
        try {
            Transfer();
        } catch (const CBlockingSocketException& e) {
            char text[512] = {};
            e.GetErrorMessage(text, sizeof text);
            failure = text;
        }
        if (c.dialled) {
            EXPECT_EQ(failure, "");
            EXPECT_EQ(modem.TextsWhen(3), (std::vector<std::string>{"ATZ", c.dialled, "ATH"}));
            EXPECT_EQ(m_gateway->Up(++logins).rfind("login captain s3cret", 0), 0u);
        } else {
            EXPECT_NE(failure.find("number to dial"), std::string::npos) << failure;
            EXPECT_TRUE(modem.Lines().empty());
            EXPECT_EQ(m_gateway->Up(logins + 1), "") << "no login after a refused number";
        }
        EXPECT_FALSE(CIPDialBase::IsDeviceConnected());
    }
    GetRegistry().m_DUNInfo.dialoveride = false;
}

// A type whose table says "override=no" dials the table's number: the
// Connection page greys the Dial Override for it, so an own number kept
// from another type (one that is no number too) is not what is dialled.
TEST_F(MainRoad, ATypeWithoutOverrideDialsTheTablesNumber)
{
    int logins = 0;
    for (const char* own : {"666", "555 OK ATS0=1 OK ATDT666"}) {
        SCOPED_TRACE(own);
        Peer modem("line_device.py", {"--rules", std::string(PELMO_TEST_DIR) + "/peers/at_modem.json"});
        UseDevice("ipproto=at\nipdialno=127.0.0.1\nipdialport=" + std::to_string(modem.Port()) +
                  "\nipdialchat=ATZ OK ATDT$dialno CONNECT\ndialno=555\noverride=NO\nipdischat=ATH OK\nipconto=5\n");
        CRegistry& r = GetRegistry();
        r.m_DUNInfo.dialoveride = true;
        r.m_DUNInfo.phonenum = own;
        r.SaveConnection();
        EXPECT_NO_THROW(Transfer());
        EXPECT_EQ(modem.TextsWhen(3), (std::vector<std::string>{"ATZ", "ATDT555", "ATH"}));
        EXPECT_EQ(m_gateway->Up(++logins).rfind("login captain s3cret", 0), 0u);
        EXPECT_FALSE(CIPDialBase::IsDeviceConnected());
    }
    GetRegistry().m_DUNInfo.dialoveride = false;
}

TEST_F(MainRoad, AcceleratorRouter)
{
    Peer router("line_device.py", {"--rules", std::string(PELMO_TEST_DIR) + "/peers/zib_router.json"});
    UseDevice("ipproto=zib\nipdialno=127.0.0.1\nipdialport=" + std::to_string(router.Port()) +
              "\nipdialchat=\nipdischat=\nipconto=5\n");
    Transfer();
    auto texts = router.TextsWhen(3);
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[0], "at+login=tramolynda");
    EXPECT_EQ(texts[1], "at+sum");
    EXPECT_EQ(texts.back(), "at+sig=1,60");
    EXPECT_EQ(m_gateway->Up(1).rfind("login captain s3cret", 0), 0u);
    EXPECT_EQ(dialtest::AppLog().find("tramolynda"), std::string::npos);
}

TEST_F(MainRoad, SatelliteRouter)
{
    Peer router("sat_router.py",
                {"--config", dialtest::WriteRules("sat.json", R"({"states": [0, 0, 1, 2, 2, 3, 0]})")});
    GetDialerTiming().pollPauseMs = 100;
    UseDevice("ipproto=ccp\nipdialno=127.0.0.1\nipdialport=" + std::to_string(router.Port()) + "\nipconto=5\n");
    Transfer();
    GetDialerTiming() = DialerTiming();
    wxMilliSleep(300);
    std::string requests;
    for (auto& r : dialtest::Rows(router, "REQ"))
        requests += dialtest::Fields(r, 1) + "/" + dialtest::Fields(r, 2) + " ";
    EXPECT_EQ(requests, "2/3 1/0 2/2 2/7 3/1 3/1 3/8 2/2 4/4 2/2 2/2 2/2 5/4 2/2 2/2 ");
    EXPECT_EQ(m_gateway->Up(1).rfind("login captain s3cret", 0), 0u);
    const std::string log = dialtest::AppLog();
    EXPECT_NE(log.find("Connected"), std::string::npos) << log;
    EXPECT_NE(log.find("Disconnecting from device..."), std::string::npos) << log;
}

TEST_F(MainRoad, HotspotTerminal)
{
    Peer terminal("hotspot.py",
                  {"--config", dialtest::WriteRules("hotspot.json", R"({"started": [1, 4], "stopped": [5, "idle"]})")});
    GetDialerTiming().pollPauseMs = 100;
    UseDevice("ipproto=maxwell\nipdialno=127.0.0.1\nipdialport=" + std::to_string(terminal.Port()) + "\nipconto=5\n");
    Transfer();
    GetDialerTiming() = DialerTiming();
    wxMilliSleep(300);
    std::string actions;
    for (auto& r : dialtest::Rows(terminal, "REQ")) {
        std::string a = dialtest::Fields(r, 1);
        actions += a.substr(a.rfind('/') + 1, a.size() - a.rfind('/') - 2) + " ";
    }
    EXPECT_EQ(actions,
              "getStatus getStatus getStatus sdk:setSettings performTask getStatus getStatus getStatus "
              "performTask getStatus getStatus ");
    EXPECT_EQ(m_gateway->Up(1).rfind("login captain s3cret", 0), 0u);
    const std::string log = dialtest::AppLog();
    EXPECT_NE(log.find("WAN Status: Connected"), std::string::npos) << log;
    EXPECT_NE(log.find("WAN Status: Idle"), std::string::npos) << log;
}

// The router settings page's link: commands on the router, no hang-up.
TEST_F(MainRoad, RouterCommandContainer)
{
    Peer router("line_device.py", {"--rules", std::string(PELMO_TEST_DIR) + "/peers/zib_router.json"});
    UseDevice("ipproto=zib\n");
    CRegistry& r = GetRegistry();
    r.m_ZIB.host = "127.0.0.1";
    r.m_ZIB.port = router.Port();
    {
        CZIBIPContainer container;
        EXPECT_TRUE(container.SetSSID("My Boat"));
        EXPECT_FALSE(container.SetAdminPassword(""));
    }
    EXPECT_EQ(router.TextsWhen(2), (std::vector<std::string>{"at+login=tramolynda", "at+ssid=My Boat"}));
    EXPECT_NE(dialtest::AppLog().find("Connecting to 127.0.0.1:" + std::to_string(router.Port())), std::string::npos);
}

} // namespace

namespace {

// Over a network that needs no dialling, the router login runs before the
// server connection, and closing the link sends nothing more.
TEST_F(MainRoad, RouterLoginOverOpenNetwork)
{
    Peer router("line_device.py", {"--rules", std::string(PELMO_TEST_DIR) + "/peers/zib_router.json"});
    UseDevice("ipproto=network\n");
    CRegistry& r = GetRegistry();
    r.m_ZIB.ipdial = true;
    r.m_ZIB.host = "127.0.0.1";
    r.m_ZIB.port = router.Port();
    r.m_ZIB.md5sum = "ver1.4cfg5f3a9c21OK";
    r.SaveZIB();
    Transfer();
    EXPECT_EQ(router.TextsWhen(3), (std::vector<std::string>{"at+login=tramolynda", "at+sum", "at+sig=1,60"}));
    EXPECT_EQ(m_gateway->Up(1).rfind("login captain s3cret", 0), 0u);
}

// The PPP daemon's lines reach the link's application log.
TEST_F(MainRoad, PPPLogThroughTheLink)
{
    const std::string path = testenv::DataDir() + "/ppp.log";
    testenv::WriteText(path, "");
    UseDevice("ipproto=ppp\n");
    {
        CIPGlue link(nullptr, false);
        CLinkPPPLogMonitor monitor(link, wxString::FromUTF8(path));
        EXPECT_TRUE(monitor.IsEnabled());
        std::ofstream(path, std::ios::app) << "Dec 12 10:00:01 pppd[42]: Serial connection established.\n";
        for (int waited = 0;
             waited < 30000 && dialtest::AppLog().find("PPP Serial connection established") == std::string::npos;
             waited += 20)
            wxMilliSleep(20);
    }
    const std::string log = dialtest::AppLog();
    EXPECT_TRUE(std::regex_search(
        log, std::regex("CMail\\[-?\\d+\\] \\d\\d:\\d\\d:\\d\\d      PPP Serial connection established\\.\n")))
        << log;
}

} // namespace
