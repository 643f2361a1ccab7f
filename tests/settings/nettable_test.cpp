// The connection table readers and the values derived from it: dialer
// kinds, dial logins with their tokens, IP-dial devices, hosts, proxies,
// ports, buffer sizes and the timeouts of the server link.
#include <gtest/gtest.h>
#include <regex>

#include "platform/deployment.h"
#include "settings/init.h"
#include "settings/registry.h"
#include "support/testenv.h"

namespace {

// One type of each dialer kind, a type whose word differs only in case, a
// listed type without a section, an entry without a name and a key that is
// no number.
const char* const kNetIni = "[ISPS]\n"
                            "3=Sat Phone\n"
                            "1=HF Net\n"
                            "4=Modem Server\n"
                            "5=Sat Router\n"
                            "6=Accelerator\n"
                            "7=Hotspot\n"
                            "8=Capital Network\n"
                            "9=No Section\n"
                            "10=\n"
                            "abc=Not A Type\n"
                            "[ISP]\n"
                            "Name3=sat.example\n"
                            "Num3=881600005151\n"
                            "[HOSTS]\n"
                            "Zulu=mail1.sat.example\n"
                            "Alpha=\n"
                            "Home=$HOME.example\n"
                            "[LUMO]\n"
                            "Fast=proxy1.sat.example\n"
                            "Blank=\n"
                            "[PORTS]\n"
                            "443=\n"
                            "25=\n"
                            "8080=\n"
                            "[Sat Phone]\n"
                            "username=$identity@sat.example\n"
                            "password=pw-$password-$password\n"
                            "dialno=881600005151\n"
                            "override=NO\n"
                            "ipconto=0\n"
                            "[HF Net]\n"
                            "ipproto=network\n"
                            "ipconto=30\n"
                            "ipxferto=120\n"
                            "ipbufsz=4096\n"
                            "[Modem Server]\n"
                            "ipproto=at\n"
                            "dialno=0088160000\n"
                            "override=off\n"
                            "ipdialno=192.168.1.20\n"
                            "ipdialport=  2101x\n"
                            "ipdialchat=ATDT$dialno|$dialno|$identity|$password|$localip\n"
                            "ipdischat=ATH $dialno $identity\n"
                            "ipconto=abc\n"
                            "ipxferto=\n"
                            "[Sat Router]\n"
                            "ipproto=ccp\n"
                            "[Accelerator]\n"
                            "ipproto=zib\n"
                            "ipconto=  45s\n"
                            "[Hotspot]\n"
                            "ipproto=maxwell\n"
                            "[Capital Network]\n"
                            "ipproto=Network\n";

class NetTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::SeedPelmoIni();
        testenv::WriteText(testenv::DataDir() + "/Net.Ini", kNetIni);
        CRegistry& reg = GetRegistry();
        reg.m_GatewayInfo.username = "sailor";
        reg.m_GatewayInfo.password = "secret";
    }
};

} // namespace

TEST_F(NetTable, TypesAndDialerKinds)
{
    CInit init;
    std::map<wxString, int> nameToId{{"stale", 1}};
    std::map<int, wxString> idToName;
    ASSERT_TRUE(init.ReadConnectionTypes(nameToId, idToName));
    EXPECT_EQ(nameToId.count("stale"), 0u); // emptied first
    EXPECT_EQ(nameToId.count("Not A Type"), 0u);
    EXPECT_EQ(nameToId["Modem Server"], 4);
    EXPECT_EQ(idToName.size(), 9u);
    EXPECT_EQ(idToName[10], "");

    // The kind names the device behind the word; any other word (or none)
    // is the operating system's dial-up.
    struct Row {
        int type;
        const char* name;
        DialerKind kind;
        const char* word;
    };
    const Row rows[] = {
        {3, "Sat Phone", DIALER_PPP, ""}, // no ipproto
        {1, "HF Net", DIALER_NETWORK, "network"},
        {4, "Modem Server", DIALER_AT, "at"},
        {5, "Sat Router", DIALER_CCP, "ccp"},
        {6, "Accelerator", DIALER_ZIB, "zib"},
        {7, "Hotspot", DIALER_MAXWELL, "maxwell"},
        {8, "Capital Network", DIALER_PPP, "Network"}, // the words compare with case
        {9, "No Section", DIALER_PPP, ""},
        {10, "", DIALER_NONE, ""}, // a type without a name
        {2, "", DIALER_NONE, ""},  // not listed
        {0, "", DIALER_NONE, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type);
        EXPECT_EQ(init.GetConnectionTypeName(r.type), r.name);
        EXPECT_EQ(init.GetDialerKind(r.type), r.kind);
        EXPECT_EQ(init.GetIpProto(r.type), r.word);
        EXPECT_EQ(init.IsNetworkType(r.type), r.kind == DIALER_NETWORK);
    }
    // The lowest id of each kind: a device's type is found by its kind.
    const std::pair<DialerKind, int> lowest[] = {
        {DIALER_PPP, 3}, {DIALER_NETWORK, 1}, {DIALER_AT, 4}, {DIALER_CCP, 5}, {DIALER_ZIB, 6}, {DIALER_MAXWELL, 7},
    };
    for (const auto& [kind, id] : lowest)
        EXPECT_EQ(init.FindConnectionTypeByKind(kind), id) << kind;

    testenv::WriteText(testenv::DataDir() + "/Net.Ini", "[HOSTS]\na=b\n");
    EXPECT_FALSE(init.ReadConnectionTypes(nameToId, idToName));
    EXPECT_TRUE(nameToId.empty());
    EXPECT_EQ(init.FindConnectionTypeByKind(DIALER_PPP), -1);
}

TEST_F(NetTable, DialLoginReplacesTheLoginTokens)
{
    CInit init;
    wxString user = "u0", password = "p0", number = "n0";
    bool overrideAllowed = true;
    ASSERT_TRUE(init.GetDialLogin(3, user, password, number, overrideAllowed));
    EXPECT_EQ(user, "sailor@sat.example");
    EXPECT_EQ(password, "pw-secret-secret");
    EXPECT_EQ(number, "881600005151");
    EXPECT_FALSE(overrideAllowed); // "NO" in capitals

    // Missing keys keep the caller's values; "off" still allows the override.
    user = "u0", password = "p0", number = "n0", overrideAllowed = false;
    ASSERT_TRUE(init.GetDialLogin(4, user, password, number, overrideAllowed));
    EXPECT_EQ(user, "u0");
    EXPECT_EQ(password, "p0");
    EXPECT_EQ(number, "0088160000");
    EXPECT_TRUE(overrideAllowed);

    // An unnamed type touches nothing.
    overrideAllowed = false;
    EXPECT_FALSE(init.GetDialLogin(2, user, password, number, overrideAllowed));
    EXPECT_EQ(user, "u0");
    EXPECT_FALSE(overrideAllowed);

    // While the control port's override is set it fills the tokens.
    GetRegistry().SetLoginOverride("crew", "");
    ASSERT_TRUE(init.GetDialLogin(3, user, password, number, overrideAllowed));
    EXPECT_EQ(user, "crew@sat.example");
    EXPECT_EQ(password, "pw-secret-secret"); // an empty override password is not used
}

TEST_F(NetTable, IpDialSettings)
{
    CInit init;
    DialChat dial;
    dial.pairs = {{"d0", ""}};
    wxString hangup = "h0", address, portless;
    int port = -5;
    ASSERT_TRUE(init.GetIpDialSettings(4, dial, hangup, address, port));
    EXPECT_EQ(address, "192.168.1.20");
    EXPECT_EQ(port, 2101);
    EXPECT_EQ(hangup, "ATH $dialno $identity"); // used as written
    EXPECT_TRUE(dial.refusal.empty());
    ASSERT_EQ(dial.pairs.size(), 1u);
    EXPECT_EQ(dial.pairs[0].second, "");
    std::smatch m;
    const std::string chat(dial.pairs[0].first.utf8_str());
    ASSERT_TRUE(
        std::regex_match(chat, m, std::regex(R"(ATDT0088160000\|0088160000\|sailor\|secret\|(\d+\.\d+\.\d+\.\d+))")))
        << chat;
    EXPECT_TRUE(init.HasIpDial(4));

    // The settings' own number replaces the type's, even when empty.
    CRegistry& reg = GetRegistry();
    reg.m_DUNInfo.dialoveride = true;
    reg.m_DUNInfo.phonenum = "";
    dial = DialChat(), hangup = "", address = "";
    ASSERT_TRUE(init.GetIpDialSettings(4, dial, hangup, address, port));
    ASSERT_EQ(dial.pairs.size(), 1u);
    EXPECT_TRUE(dial.pairs[0].first.StartsWith("ATDT||sailor|secret|")) << dial.pairs[0].first;
    reg.m_DUNInfo.phonenum = "12345";
    dial = DialChat(), address = "";
    ASSERT_TRUE(init.GetIpDialSettings(4, dial, hangup, address, port));
    ASSERT_EQ(dial.pairs.size(), 1u);
    EXPECT_TRUE(dial.pairs[0].first.StartsWith("ATDT12345|12345|")) << dial.pairs[0].first;

    // A type without a device: nothing touched.
    dial.pairs = {{"d0", ""}}, hangup = "h0", address = "", port = -5;
    EXPECT_FALSE(init.GetIpDialSettings(3, dial, hangup, address, port));
    ASSERT_EQ(dial.pairs.size(), 1u);
    EXPECT_EQ(dial.pairs[0].first, "d0");
    EXPECT_EQ(hangup, "h0");
    EXPECT_EQ(address, "");
    EXPECT_EQ(port, -5);
    EXPECT_FALSE(init.HasIpDial(3));
    EXPECT_FALSE(init.HasIpDial(2));

    reg.m_DUNInfo.type = 4;
    EXPECT_TRUE(init.CurrentTypeHasIpDial());
    reg.m_DUNInfo.type = 6;
    EXPECT_FALSE(init.CurrentTypeHasIpDial());
}

TEST_F(NetTable, HostsProxiesPortsAndIspEntries)
{
    CInit init;
    EXPECT_EQ(init.GetHost("Zulu"), "mail1.sat.example");
    EXPECT_EQ(init.GetHost("zulu"), "mail1.sat.example"); // names match without case
    EXPECT_EQ(init.GetHost("Alpha"), deploy::kGatewayHost);
    EXPECT_EQ(init.GetHost("other.example"), "other.example");
    EXPECT_EQ(init.GetHost("Home"), "$HOME.example"); // the provider's values are not expanded
    EXPECT_EQ(init.GetHost(wxString('h', 300)), wxString('h', 255));
    EXPECT_EQ(init.GetLumoHost("Fast"), "proxy1.sat.example");
    EXPECT_EQ(init.GetLumoHost("Blank"), deploy::kProxyHost);
    EXPECT_EQ(init.GetLumoHost("p.example"), "p.example");

    EXPECT_EQ(init.GetHostNames(), (std::vector<wxString>{"Zulu", "Alpha", "Home"}));
    EXPECT_EQ(init.GetLumoNames(), (std::vector<wxString>{"Fast", "Blank"}));
    EXPECT_EQ(init.GetPortNames(), (std::vector<wxString>{"443", "25", "8080"}));

    EXPECT_EQ(init.GetIspName(3), "sat.example");
    EXPECT_EQ(init.GetIspNumber(3), "881600005151");
    EXPECT_EQ(init.GetIspName(4), ""); // missing reads as empty
    EXPECT_EQ(init.GetIspNumber(4), "");
}

TEST_F(NetTable, BufferSizeOfTheCurrentType)
{
    CInit init;
    CRegistry& reg = GetRegistry();
    const std::pair<int, int> rows[] = {{1, 4096}, {3, 1024}, {2, 1024}, {0, 1024}};
    for (auto [type, size] : rows) {
        reg.m_DUNInfo.type = type;
        EXPECT_EQ(init.GetIpBufferSize(), size) << type;
    }
}

TEST_F(NetTable, IpTimeoutsAsTheTableGivesThem)
{
    CInit init;
    int connect = 7, transfer = 7;
    ASSERT_TRUE(init.GetIpTimeouts(4, connect, transfer));
    EXPECT_EQ(connect, 0);                                 // letters only
    EXPECT_EQ(transfer, -1);                               // empty
    ASSERT_TRUE(init.GetIpTimeouts(9, connect, transfer)); // no section
    EXPECT_EQ(connect, -1);
    EXPECT_EQ(transfer, -1);
    connect = transfer = 7;
    EXPECT_FALSE(init.GetIpTimeouts(2, connect, transfer));
    EXPECT_EQ(connect, 7);
}

TEST_F(NetTable, ServerLinkTimeouts)
{
    struct Row {
        bool gatewayOnly;
        int gwConnect, gwTransfer, type, connect, transfer;
    };
    const Row rows[] = {
        {true, 0, 0, 1, 0, 0},                                      // the Gateway values, zeros included
        {false, 0, 0, 2, 0, 0},                                     // a type the table does not name
        {false, 0, 0, 0, 0, 0},        {false, 20, 60, 1, 30, 120}, // the table's values
        {false, 20, 60, 3, 9999, 60},                               // ipconto 0, no ipxferto
        {false, 20, 0, 3, 9999, 9999},                              // ... and a Gateway transfer of 0
        {false, 20, 60, 4, 9999, 60},                               // letters read as 0
        {false, 0, 45, 9, 9999, 45},                                // listed without a section
        {false, 20, 60, 6, 45, 60},                                 // leading blanks, trailing letters
    };
    CRegistry& reg = GetRegistry();
    for (const Row& r : rows) {
        reg.m_GatewayInfo.bTimeOutOverride = r.gatewayOnly;
        reg.m_GatewayInfo.connection_timeout = r.gwConnect;
        reg.m_GatewayInfo.xfer_timeout = r.gwTransfer;
        reg.m_DUNInfo.type = r.type;
        int connect = -7, transfer = -7;
        reg.GetTimeouts(connect, transfer);
        SCOPED_TRACE(::testing::Message() << "type " << r.type << " override " << r.gatewayOnly);
        EXPECT_EQ(connect, r.connect);
        EXPECT_EQ(transfer, r.transfer);
        EXPECT_EQ(reg.GetConnectTimeout(), r.connect);
        EXPECT_EQ(reg.GetTransferTimeout(), r.transfer);
    }
}

TEST_F(NetTable, NetworkConnection)
{
    CRegistry& reg = GetRegistry();
    const std::pair<int, bool> rows[] = {{0, true}, {1, true}, {3, false}, {2, false}, {8, false}};
    for (auto [type, network] : rows) {
        reg.m_DUNInfo.type = type;
        EXPECT_EQ(reg.IsNetworkConnection(), network) << type;
    }
    // Type 0 needs no table at all.
    ::unlink((testenv::DataDir() + "/Net.Ini").c_str());
    reg.m_DUNInfo.type = 0;
    EXPECT_TRUE(reg.IsNetworkConnection());
}

TEST_F(NetTable, LoginAndDisplayValues)
{
    CRegistry& reg = GetRegistry();
    EXPECT_EQ(reg.GetLoginUser(), "sailor");
    EXPECT_EQ(reg.GetLoginPassword(), "secret");
    reg.SetLoginOverride("crew", "crewpw");
    EXPECT_EQ(reg.GetLoginUser(), "crew");
    EXPECT_EQ(reg.GetLoginPassword(), "crewpw");
    reg.ClearLoginOverride();
    EXPECT_EQ(reg.GetLoginUser(), "sailor");
    EXPECT_EQ(reg.GetOverrideUser(), "crew"); // only the flag is one-shot

    reg.m_Agent.AppName = "";
    EXPECT_EQ(reg.GetAppName(), "Pelmo");
    reg.m_Agent.AppName = "SeaMail";
    EXPECT_EQ(reg.GetAppName(), "SeaMail");

    reg.m_Tracking.FleetName = "";
    reg.m_Tracking.FleetPassword = "";
    EXPECT_EQ(reg.GetFleetName(), "sailor");
    EXPECT_EQ(reg.GetFleetPassword(), "secret");
    reg.m_Tracking.FleetName = "fleet";
    reg.m_Tracking.FleetPassword = "fleetpw";
    EXPECT_EQ(reg.GetFleetName(), "fleet");
    EXPECT_EQ(reg.GetFleetPassword(), "fleetpw");
}

// Numbers from the table are held to their range where they are read: a
// table can set no timeout that wraps the link's arithmetic, no buffer or
// port outside what the system takes.
TEST_F(NetTable, NumbersOutsideTheirRangeAreHeldToIt)
{
    struct Row {
        std::string value;
        int timeout; // ipconto and ipxferto as read (-1: none)
        int link;    // the link's timeout with Gateway values 20 and 60
        int buffer;  // ipbufsz
        int port;    // ipdialport
    };
    const std::vector<Row> rows = {
        {"3000000", 9999, 9999, 3000000, 0}, {"2147483648", 9999, 9999, 4 << 20, 0},
        {"10000", 9999, 9999, 10000, 10000}, {"9999", 9999, 9999, 9999, 9999},
        {"65536", 9999, 9999, 65536, 0},     {"-5", -1, -2, 0, 0},
        {"-99999999999", -1, -2, 0, 0},      {"1", 1, 1, 1, 1},
    };
    CRegistry& reg = GetRegistry();
    reg.m_GatewayInfo.bTimeOutOverride = false;
    reg.m_GatewayInfo.connection_timeout = 20;
    reg.m_GatewayInfo.xfer_timeout = 60;
    reg.m_DUNInfo.type = 20;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        testenv::WriteText(testenv::DataDir() + "/Net.Ini",
                           "[ISPS]\n20=Wild\n[Wild]\nipproto=at\nipdialno=10.0.0.1\nipconto=" + r.value +
                               "\nipxferto=" + r.value + "\nipbufsz=" + r.value + "\nipdialport=" + r.value + "\n");
        CInit init;
        int connect = 0, transfer = 0;
        ASSERT_TRUE(init.GetIpTimeouts(20, connect, transfer));
        EXPECT_EQ(connect, r.timeout);
        EXPECT_EQ(transfer, r.timeout);
        reg.GetTimeouts(connect, transfer);
        EXPECT_EQ(connect, r.link == -2 ? 20 : r.link);
        EXPECT_EQ(transfer, r.link == -2 ? 60 : r.link);
        EXPECT_EQ(init.GetIpBufferSize(), r.buffer);
        DialChat dial;
        wxString hangup, address;
        int port = -1;
        ASSERT_TRUE(init.GetIpDialSettings(20, dial, hangup, address, port));
        EXPECT_EQ(port, r.port);
    }
}

namespace {
int g_toolkitChecks = 0;
void CountCheck(const wxString&, int, const wxString&, const wxString&, const wxString&) { ++g_toolkitChecks; }
} // namespace

// Damaged tables are read as far as they go, and no reader trips one of the
// toolkit's internal checks on them.
TEST_F(NetTable, DamagedTablesReadWithoutToolkitChecks)
{
    const wxAssertHandler_t previous = wxSetAssertHandler(CountCheck);
    g_toolkitChecks = 0;
    const std::string dir = std::string(PELMO_SOURCE_DIR) + "/fuzz/regressions/netini/";
    for (const char* name : {"netini-duplicate-section.ini", "netini-empty-key.ini"}) {
        SCOPED_TRACE(name);
        testenv::WriteText(testenv::DataDir() + "/Net.Ini", testenv::ReadText(dir + name));
        CInit init;
        EXPECT_EQ(init.GetConnectionTypeName(8), "Ship Network");
        EXPECT_EQ(init.GetDialerKind(8), DIALER_NETWORK);
        EXPECT_EQ(init.FindConnectionTypeByKind(DIALER_NETWORK), 8);
        GetRegistry().m_DUNInfo.type = 8;
        EXPECT_TRUE(GetRegistry().IsNetworkConnection());
        init.GetHostNames();
        init.GetIpBufferSize();
    }
    // The second [HOSTS] of the first table adds to the first.
    testenv::WriteText(testenv::DataDir() + "/Net.Ini", testenv::ReadText(dir + "netini-duplicate-section.ini"));
    EXPECT_EQ(CInit().GetHostNames(), (std::vector<wxString>{"mail", "web"}));
    wxSetAssertHandler(previous);
    EXPECT_EQ(g_toolkitChecks, 0);
}
