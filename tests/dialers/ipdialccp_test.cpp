// The satellite router dialer against its simulator: request bytes, the
// credential, the dial and hang-up sequences, hostile and broken replies.
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "dialers/ipdialccp.h"
#include "dialtest.h"
#include "integration/lumo.h"
#include "settings/init.h"
#include "settings/registry.h"

using dialtest::FakeOwner;
using dialtest::Fields;
using dialtest::Peer;
using dialtest::Rows;
using dialtest::Unhex;

namespace {

// The requests the router saw, as "type/command" words.
std::string Requests(const Peer& peer)
{
    // Joins fields 1 and 2 of every REQ row in arrival order, separated by single spaces, so a
    // router that saw the info request and then the login yields "2/3 1/0". The tests compare
    // whole strings, so both the count and the order of requests count.
    std::string out;
    for (auto& r : Rows(peer, "REQ"))
        out += (out.empty() ? "" : " ") + Fields(r, 1) + "/" + Fields(r, 2);
    return out;
}

// Returns the raw bytes of each request, decoded from the hex in field 3 of the REQ rows and kept
// in arrival order, so a test can index a request and check its header and payload byte for byte.
std::vector<std::string> Frames(const Peer& peer)
{
    std::vector<std::string> out;
    for (auto& r : Rows(peer, "REQ"))
        out.push_back(Unhex(Fields(r, 3)));
    return out;
}

// Variables of the last Config request whose first variable is `first`.
std::map<std::string, std::string> ConfigVars(const Peer& peer, const std::string& first)
{
    std::map<std::string, std::string> vars;
    bool on = false;
    for (auto& r : Rows(peer, "VAR")) {
        // Each VAR row named `first` empties the map and starts collecting again. Only the
        // variables from the last such row onward survive, and rows before the first match are
        // skipped. If no row is named `first`, the map comes back empty.
        if (Fields(r, 1) == first) {
            vars.clear();
            on = true;
        }
        if (on)
            vars[Fields(r, 1)] = Unhex(Fields(r, 2));
    }
    return vars;
}

class RouterTest : public dialtest::DeviceFixture {
protected:
    // The error streak and the dialer timings are class-level and global state that outlive a
    // test. They are reset here so one test's unresponsive-modem events or timings can't steer the
    // next.
    void SetUp() override
    {
        DeviceFixture::SetUp();
        CIPDialCCP::ResetErrorStreak();
        // Short pauses keep each exchange fast. PollDeadline also sets pollDeadlineMs on top of
        // these.
        GetDialerTiming().writePauseMs = 20;
        GetDialerTiming().settleMs = 20;
        GetDialerTiming().pollPauseMs = 10;
    }
    static std::unique_ptr<Peer> Router(const std::string& config)
    {
        // Starts the simulator with the given rules written to router.json. The device type can
        // only be written after this, because it needs the port the simulator reports.
        auto peer = std::make_unique<Peer>(
            "sat_router.py", std::vector<std::string>{"--config", dialtest::WriteRules("router.json", config)});
        // Points the dialer at the local simulator with the CCP protocol. The cancellation test
        // later writes this again with ipconto=60.
        dialtest::SetUpDeviceType("ipproto=ccp\nipdialno=127.0.0.1\nipdialport=" + std::to_string(peer->Port()) +
                                  "\nipconto=2\n");
        return peer;
    }
    static void Connect(CIPDialBase& dialer)
    {
        CInit init;
        // Opens without any of the optional arguments and allows up to 30000 ms for the
        // connection. Later requests in a test depend on it being up.
        dialer.Open(init, nullptr, nullptr, nullptr);
        ASSERT_TRUE(dialer.WaitConnected(30000));
    }
    // A whole dial through the interface; false when it was aborted.
    static bool Dial(FakeOwner& owner)
    {
        // A fresh dialer per call, so nothing from an earlier dial lingers in the object. An
        // Aborted exception becomes false, which lets callers inspect the owner's log and
        // abortText afterwards.
        CIPDialCCP dialer(&owner);
        CInit init;
        try {
            return dialer.Dial(init, "", 0);
        } catch (const dialtest::Aborted&) {
            return false;
        }
    }
};

std::string Header(uint32_t type, uint32_t command, uint32_t length)
{
    std::string out;
    // Writes five 32-bit words, most significant byte first: type, command, the constant 2, zero
    // and the payload length, 20 bytes in all. For example, Header(2, 2, 50) gives 00 00 00 02 |
    // 00 00 00 02 | 00 00 00 02 | 00 00 00 00 | 00 00 00 32, and 0x32 is the 50 bytes of the
    // Status payload.
    for (uint32_t w : {type, command, 2u, 0u, length})
        for (int shift = 24; shift >= 0; shift -= 8)
            out += static_cast<char>((w >> shift) & 0xff);
    return out;
}

TEST_F(RouterTest, RequestBytes)
{
    auto router = Router(R"({"states": [0]})");
    FakeOwner owner;
    CIPDialCCP dialer(&owner);
    Connect(dialer);
    int reboot = -1, state = -1;
    // GetStatus, Reboot and the two SetDialParams calls each send one request, which gives the
    // four frames checked below in this order.
    ASSERT_TRUE(dialer.GetStatus(reboot, state));
    EXPECT_TRUE(dialer.Reboot());
    ASSERT_TRUE(dialer.SetDialParams());
    CRegistry& reg = GetRegistry();
    // With the override set, the phone number, credentials, reconnect value and login flag should
    // all reach the second Config request.
    reg.m_DUNInfo.dialoveride = true;
    reg.m_DUNInfo.phonenum = "0088";
    reg.m_DUNInfo.username = "user";
    reg.m_DUNInfo.password = "pass";
    reg.reconnect = 3;
    reg.login = true;
    ASSERT_TRUE(dialer.SetDialParams());
    // Gives the simulator time to record the last request before its rows are read.
    wxMilliSleep(200);
    auto frames = Frames(*router);
    ASSERT_EQ(frames.size(), 4u);
    const std::string status = "<Status><Router/><Interface name=\"USB1\"/></Status>";
    // Spells out the status header literally, so the check does not rest on the Header helper
    // alone.
    EXPECT_EQ(testenv::Hex(frames[0].substr(0, 20)), "00 00 00 02 00 00 00 02 00 00 00 02 00 00 00 00 00 00 00 32");
    EXPECT_EQ(frames[0], Header(2, 2, 50) + status);
    EXPECT_EQ(frames[1], Header(3, 5, 0));
    const std::string plain = "<Config><var name=\"dialScript\"></var><var name=\"pppUsername\"></var>"
                              "<var name=\"pppPassword\"></var><var name=\"connectMode\">2</var>"
                              "<var name=\"userLogin\">false</var></Config>";
    // The first SetDialParams runs before the registry edits: empty script and credentials,
    // connectMode 2 and userLogin false.
    EXPECT_EQ(frames[2], Header(3, 1, static_cast<uint32_t>(plain.size())) + plain);
    // The "&" in the dial script goes out as "&amp;" while CR LF stays raw. reconnect=3 shows up
    // as connectMode 3 and login=true as userLogin true.
    const std::string over = "<Config><var name=\"dialScript\">AT\r\nAT &amp;F +CBST=71,0,1\r\nATDT0088\r\n</var>"
                             "<var name=\"pppUsername\">user</var><var name=\"pppPassword\">pass</var>"
                             "<var name=\"connectMode\">3</var><var name=\"userLogin\">true</var></Config>";
    EXPECT_EQ(frames[3], Header(3, 1, static_cast<uint32_t>(over.size())) + over);
    EXPECT_TRUE(owner.Logged("Overriding default dial no with 0088"));
}

TEST(RouterFilters, TemplateAndEditedForms)
{
    // The template is checked on its own, before any edits: its exact size, its opening variables,
    // two fixed rules and its closing tag.
    const std::string t = CIPDialCCP::FilterTemplate();
    EXPECT_EQ(t.size(), 5500u);
    // rfind with start position 0 can only match at the very beginning, so this is a prefix test.
    EXPECT_EQ(t.rfind("<Config><Var Name=\"filtersEnabled\">True</Var><Var Name=\"filtersAction\">1</Var>"
                      "<Var Name=\"filterRule[0].used\">0</Var>",
                      0),
              0u);
    // The space before ">" in rule 16 is part of the template text as it stands.
    EXPECT_NE(t.find("<Var Name=\"filterRule[16].used\" >1</Var>"), std::string::npos);
    EXPECT_NE(t.find("<Var Name=\"filterRule[22].dest_port_start\">3119</Var>"
                     "<Var Name=\"filterRule[22].dest_port_end\">3121</Var>"),
              std::string::npos);
    // The template holds no '%' character.
    EXPECT_EQ(t.find('%'), std::string::npos);
    EXPECT_EQ(t.substr(t.size() - 9), "</Config>");
}

TEST_F(RouterTest, FilterForms)
{
    struct Case {
        bool blockAll;
        int compression;
        std::set<int> on;
    };
    // Each case pairs the block-all flag and the compression setting with the set of rules
    // expected enabled. With blocking, compression 3 enables rules 11, 14, 15 and 18 while
    // compression 1 enables 11 and 22. Without blocking, rules 11 to 23 are enabled for both
    // compression 3 and compression 0.
    const Case cases[] = {
        {true, 3, {11, 14, 15, 18}},
        {true, 1, {11, 22}},
        {false, 3, {11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}},
        {false, 0, {11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.blockAll) + "/" + std::to_string(c.compression));
        auto router = Router(R"({})");
        GetRegistry().compression = c.compression;
        // The gateway port ends up as both ends of rule 11's port range, which lets a rule take
        // its value from the registry.
        GetRegistry().m_GatewayInfo.xport = 8443;
        FakeOwner owner;
        CIPDialCCP dialer(&owner);
        Connect(dialer);
        ASSERT_TRUE(dialer.SetFilters(c.blockAll));
        wxMilliSleep(200);
        // A filter update is a Config request followed by a command-8 request. No status or other
        // request comes first.
        EXPECT_EQ(Requests(*router), "3/1 3/8");
        auto vars = ConfigVars(*router, "filtersEnabled");
        // All 24 rules are checked, so any rule outside the case's set must read "False", not
        // merely be absent.
        for (int n = 0; n < 24; ++n) {
            const std::string key = "filterRule[" + std::to_string(n) + "].";
            EXPECT_EQ(vars[key + "enabled"], c.on.count(n) ? "True" : "False") << n;
        }
        EXPECT_EQ(vars["filterRule[11].dest_port_start"], "8443");
        EXPECT_EQ(vars["filterRule[11].dest_port_end"], "8443");
        EXPECT_EQ(vars["filterRule[22].dest_port_start"], "3119");
        EXPECT_EQ(vars["filterRule[22].dest_port_end"], "3121");
        EXPECT_EQ(vars["filterRule[16].used"], "1");
        // Only variable contents change: the frame keeps the template's size
        // but for the rule-11 ports.
        auto frames = Frames(*router);
        ASSERT_EQ(frames.size(), 2u);
        // The length word must equal the payload actually sent, that is, the frame size minus the
        // 20 header bytes.
        EXPECT_EQ(frames[0].substr(0, 20), Header(3, 1, static_cast<uint32_t>(frames[0].size() - 20)));
        EXPECT_EQ(frames[1], Header(3, 8, 0));
    }
}

TEST(RouterCredential, MatchesHashlib)
{
    struct Case {
        std::string salt, password;
        bool fits;
    };
    // The cases with a 40-byte salt bracket the 64-byte block. 40 + 24 = 64 still fits, while 40 +
    // 25 = 65 makes MakeCredential return false.
    const Case cases[] = {
        {"abc", "secret", true},
        {"", "secret", true},
        {"abc", "445566", true},
        {std::string(40, 's'), std::string(23, 'p'), true},
        {std::string(40, 's'), std::string(24, 'p'), true},
        {std::string(40, 's'), std::string(25, 'p'), false},
    };
    for (const Case& c : cases) {
        std::string credential;
        // The salt size in the failure message tells which case failed.
        ASSERT_EQ(CIPDialCCP::MakeCredential(c.salt, c.password, credential), c.fits) << c.salt.size();
        if (!c.fits)
            continue;
        // The reference value is the salt followed by the hex MD5 of salt plus password, padded
        // with 0x01 bytes to 64 bytes. It is computed by Python's hashlib, with every argument
        // shell-quoted.
        const auto py = testenv::Run(
            testenv::ShellQuote(PELMO_PYTHON) + " -c " +
            testenv::ShellQuote(
                "import hashlib,sys\ns=sys.argv[1].encode();b=(s+sys.argv[2].encode()).ljust(64,b'\\x01')\n"
                "print(sys.argv[1]+hashlib.md5(b).hexdigest(),end='')") +
            " " + testenv::ShellQuote(c.salt) + " " + testenv::ShellQuote(c.password));
        EXPECT_EQ(credential, py.out);
    }
}

// Authentication and dialling against the router, case by case.
TEST_F(RouterTest, DialEdgeCases)
{
    struct Case {
        const char* what;
        std::string config;
        std::function<void(CRegistry&)> settings;
        bool ok;
        std::string requests;
        std::vector<std::string> logged;
        std::vector<std::string> notLogged;
    };
    // Every dial that gets past the router info request sends it and then the login. Cases that
    // stop earlier expect "2/3" alone.
    const std::string auth = "2/3 1/0";
    // Status, Diag, dial parameters, filters and follow-up, reboot check, connect.
    const std::string setup = " 2/2 2/7 3/1 3/1 3/8 2/2 4/4";
    const auto none = [](CRegistry&) {};
    // The "first" rows trace the control check. When the leading number is 0, differences of 950
    // and 900 between the second and third numbers send a take-control request (3/6), while 850
    // reports another device in control. A leading 1 skips the request, and a malformed or missing
    // value fails with "Failed to get router info". The idle rows show that zero states before
    // state 1 are waited through, that eleven zeros after it fail and that ten zeros followed by
    // state 1 start the count again.
    const Case cases[] = {
        {"already connected",
         R"({"states": [2]})",
         none,
         true,
         auth + " 2/2",
         {"Already connected. No need to redial."},
         {"Dialing..."}},
        {"first status fails", R"({"errors": {"2,2": 9}})", none, false, auth + " 2/2", {"Error in request"}, {}},
        {"signal 49",
         R"({"ss": "49"})",
         none,
         false,
         auth + " 2/2 2/7",
         {"Signal strength of 49% is insufficient to sustain connection"},
         {}},
        {"signal 50",
         R"({"ss": "50", "states": [0, 0, 1, 2]})",
         none,
         true,
         auth + setup + " 2/2 2/2",
         {"Current signal strength is 50%", "Dialing...", "Connected"},
         {}},
        {"signal beyond 100 %",
         R"({"ss": "99999999999", "states": [0, 0, 2]})",
         none,
         true,
         auth + setup + " 2/2",
         {"Current signal strength is 100%", "Connected"},
         {}},
        {"negative state",
         R"({"states": [-5]})",
         none,
         false,
         auth + " 2/2",
         {},
         {"Already connected. No need to redial."}},
        {"weak signal allowed",
         R"({"ss": "10", "states": [0, 0, 2]})",
         [](CRegistry& r) { r.signal = true; },
         true,
         auth + setup + " 2/2",
         {"Connected"},
         {}},
        {"firewall 2",
         R"({"states": [0, 0, 2]})",
         [](CRegistry& r) { r.firewall = 2; },
         true,
         auth + " 2/2 2/7 3/1 2/2 4/4 2/2",
         {"Using unmodified device filtering rules"},
         {}},
        {"firewall 5",
         R"({})",
         [](CRegistry& r) { r.firewall = 5; },
         false,
         auth + " 2/2 2/7 3/1",
         {"Unable to update filters"},
         {}},
        {"firewall message",
         R"({"states": [0, 0, 2]})",
         none,
         true,
         auth + setup + " 2/2",
         {"Blocking all traffic except email(127.0.0.1:443) and web(proxy:3120)"},
         {}},
        {"reboot needed",
         R"({"reboot_needed": 1})",
         none,
         false,
         auth + " 2/2 2/7 3/1 3/1 3/8 2/2 3/5",
         {"Rebooting device. Please try again in 1 minute."},
         {"Dialing..."}},
        {"idle before connecting is waited through",
         R"({"states": [0, 0, 0, 0, 0, 2]})",
         none,
         true,
         auth + setup + " 2/2 2/2 2/2 2/2",
         {"Connected"},
         {}},
        {"eleven idle after connecting",
         R"({"states": [0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]})",
         none,
         false,
         auth + setup + " 2/2 2/2 2/2 2/2 2/2 2/2 2/2 2/2 2/2 2/2 2/2 2/2",
         {"WAN Status: Idle"},
         {}},
        {"ten idle twice",
         R"({"states": [0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2]})",
         none,
         true,
         "",
         {"Connected"},
         {"WAN Status: Idle"}},
        {"state 5",
         R"({"states": [0, 0, 5]})",
         none,
         false,
         auth + setup + " 2/2",
         {"WAN Status: Unauthorized to connect"},
         {}},
        {"status fails while waiting",
         R"({"states": [0, 0, 1], "errors": {"2,2": [0, 0, 0, 7]}})",
         none,
         false,
         auth + setup + " 2/2 2/2",
         {"Bad command syntax"},
         {"WAN Status: Idle"}},
        {"status of type 3",
         R"({"status_type": 3})",
         none,
         false,
         auth + " 2/2",
         {"Unable to get connection status"},
         {}},
        {"connect refused",
         R"({"errors": {"4,4": 4}})",
         none,
         false,
         auth + setup,
         {"WAN device not connected. Check USB modem"},
         {}},
        {"first 1,0,0", R"({"first": "1,0,0", "states": [2]})", none, true, auth + " 2/2", {}, {}},
        {"first 0,1000,50", R"({"first": "0,1000,50", "states": [2]})", none, true, auth + " 3/6 2/2", {}, {}},
        {"first 0,950,100",
         R"({"first": "0,950,100"})",
         none,
         false,
         "2/3",
         {"Another device has control of the router"},
         {}},
        {"first 0,900,0", R"({"first": "0,900,0", "states": [2]})", none, true, auth + " 3/6 2/2", {}, {}},
        // The difference of the second and third number never overflows:
        // INT_MIN - 1 is below the threshold, INT_MAX - INT_MIN far above it.
        {"first 0,-2147483648,1",
         R"({"first": "0,-2147483648,1"})",
         none,
         false,
         "2/3",
         {"Another device has control of the router"},
         {}},
        {"first 0,2147483647,-2147483648",
         R"({"first": "0,2147483647,-2147483648", "states": [2]})",
         none,
         true,
         auth + " 3/6 2/2",
         {},
         {"Another device has control of the router"}},
        {"first beyond the int range",
         R"({"first": "0,99999999999,1"})",
         none,
         false,
         "2/3",
         {"Failed to get router info"},
         {}},
        {"first with two numbers", R"({"first": "1,0"})", none, false, "2/3", {"Failed to get router info"}, {}},
        {"no first", R"({"first": null})", none, false, "2/3", {"Failed to get router info"}, {}},
        {"take control refused",
         R"({"first": "0,1000,0", "errors": {"3,6": 2}})",
         none,
         false,
         auth + " 3/6",
         {"Failed to take control from another active connection"},
         {}},
        {"wrong password",
         R"({"password": "other"})",
         none,
         false,
         auth,
         {"Invalid password. Enter device password in connection settings."},
         {}},
        {"device password from the profile",
         R"({"password": "pr0file", "states": [2]})",
         [](CRegistry& r) { r.m_DUNInfo.ipdevpassword = "pr0file"; },
         true,
         auth + " 2/2",
         {},
         {}},
        {"short hardware address", R"({"hwaddr": "a1b2", "states": [2]})", none, true, auth + " 2/2", {}, {}},
        {"too long for the block",
         std::string(R"({"salt": ")") + std::string(60, 's') + R"(", "states": [2]})",
         none,
         false,
         "2/3",
         {"Salt and device password are too long for the router's login"},
         {}},
    };
    // Each case gets a fresh simulator with its own rules, a reset streak and its own registry
    // edit, applied after Router has rewritten the device type.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CIPDialCCP::ResetErrorStreak();
        auto router = Router(c.config);
        c.settings(GetRegistry());
        FakeOwner owner;
        EXPECT_EQ(Dial(owner), c.ok) << owner.Joined();
        // Closes the class-level device connection before the next case's simulator starts.
        CIPDialBase::CloseDevice();
        wxMilliSleep(100);
        // The case with an empty request string skips this check, because its request list is too
        // long to spell out.
        if (!c.requests.empty()) {
            EXPECT_EQ(Requests(*router), c.requests);
        }
        for (auto& l : c.logged)
            EXPECT_TRUE(owner.Logged(l)) << l << "\n" << owner.Joined();
        for (auto& l : c.notLogged)
            EXPECT_FALSE(owner.Logged(l)) << l;
        // A failing dial must also leave its reason in the owner's abortText, not only return
        // false.
        if (!c.ok && owner.abortText.empty())
            ADD_FAILURE() << "no dial error";
    }
}

// Connecting error: the first event of a streak reboots the router, later
// ones advise a power cycle, an answering Diag starts a new streak.
TEST_F(RouterTest, UnresponsiveModemStreak)
{
    const char* const reboot =
        "ERROR: Rebooting router to see if that fixes the issue. Wait 1 minute before trying again.";
    const char* const powerCycle = "ERROR: If that fails then power cycle the router and try again";
    struct Step {
        const char* config;
        bool rebooted;
    };
    // The steps follow the streak. The first two connecting errors (state 4) reboot and then
    // advise a power cycle. A signal of -1 stays within the streak, a dial whose Diag answers with
    // 60 ends it, and the invalid signal after that reboots again.
    const Step steps[] = {
        {R"({"states": [4]})", true},   {R"({"states": [4]})", false},
        {R"({"ss": "-1"})", false},     {R"({"ss": "60", "states": [0, 0, 2]})", false},
        {R"({"ss": "invalid"})", true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.config);
        auto router = Router(s.config);
        FakeOwner owner;
        Dial(owner);
        CIPDialBase::CloseDevice();
        wxMilliSleep(100);
        // Only steps that report an unresponsive phone are checked. In each of them exactly one of
        // the reboot and power-cycle advice must appear, and a reboot request (3/5) must have been
        // sent only when a reboot was announced.
        const bool unresponsive = owner.Logged("ERROR: The satellite phone is unresponsive");
        if (unresponsive) {
            EXPECT_EQ(owner.Logged(reboot), s.rebooted);
            EXPECT_EQ(owner.Logged(powerCycle), !s.rebooted);
            EXPECT_EQ(Requests(*router).find("3/5") != std::string::npos, s.rebooted);
        }
    }
    // After the last step the new streak holds exactly one event.
    EXPECT_EQ(CIPDialCCP::ErrorStreak(), 1);
}

TEST_F(RouterTest, HangUps)
{
    struct Case {
        const char* config;
        bool ok;
        std::string requests;
        const char* logged;
    };
    // A router already idle gets a single status request. A connected router gets the disconnect
    // order (5/4) and is then polled until it reads 0. A state 4 while disconnecting, or an error
    // reply to 5/4, fails the hang-up.
    const Case cases[] = {
        {R"({"states": [0]})", true, "2/2", ""},
        {R"({"states": [2, 2, 3, 0]})", true, "2/2 5/4 2/2 2/2 2/2", ""},
        {R"({"states": [2, 3, 4]})", false, "2/2 5/4 2/2 2/2", "WAN Status: Connecting error"},
        {R"({"states": [2], "errors": {"5,4": 5}})", false, "2/2 5/4", "Command not valid in the current mode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        auto router = Router(c.config);
        FakeOwner owner;
        CIPDialCCP dialer(&owner);
        Connect(dialer);
        CInit init;
        EXPECT_EQ(dialer.Hangup(init), c.ok) << owner.Joined();
        EXPECT_TRUE(owner.Logged("Disconnecting from device..."));
        wxMilliSleep(100);
        EXPECT_EQ(Requests(*router), c.requests);
        if (*c.logged) {
            EXPECT_TRUE(owner.Logged(c.logged)) << owner.Joined();
        }
        // The device connection is closed after every hang-up, whether it succeeded or failed.
        EXPECT_FALSE(CIPDialBase::IsDeviceConnected());
    }
}

// Outside values go out escaped; broken or oversized replies fail the
// exchange without harm.
TEST_F(RouterTest, HostileValuesAndReplies)
{
    {
        auto router = Router(R"({})");
        CRegistry& reg = GetRegistry();
        // XML specials in the username and a password that tries to close its variable and set
        // connectMode must reach the router unchanged as values. connectMode must keep the value 2
        // set by the dialer.
        reg.m_DUNInfo.username = "a&b<c>'\"";
        reg.m_DUNInfo.password = "</var><var name=\"connectMode\">9";
        FakeOwner owner;
        CIPDialCCP dialer(&owner);
        Connect(dialer);
        ASSERT_TRUE(dialer.SetDialParams());
        wxMilliSleep(200);
        auto vars = ConfigVars(*router, "dialScript");
        EXPECT_EQ(vars["pppPassword"], "</var><var name=\"connectMode\">9");
        EXPECT_EQ(vars["pppUsername"], "a&b<c>'\"");
        EXPECT_EQ(vars["connectMode"], "2");
    }
    struct Case {
        const char* config;
        bool ok;
        const char* logged;
    };
    // Replies split across reads or packed several to a read must still give state 3 with no
    // reboot flag. An oversized length word, a silent router or an endless run of one-byte zero
    // frames must fail the status request with the logged reason.
    const Case cases[] = {
        {R"({"split_header": true, "states": [3]})", true, ""},
        {R"({"split_payload": true, "states": [3]})", true, ""},
        {R"({"multi_frame": true, "states": [3]})", true, ""},
        {R"({"huge": true})", false, "Device reply of 2147483647 bytes is too large"},
        {R"({"silence": true})", false, "Read timeout"},
        // Frames of one zero byte, one after another without end: the
        // exchange ends at its deadline.
        {R"({"zero_frames": true})", false, "Read timeout"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        auto router = Router(c.config);
        FakeOwner owner;
        CIPDialCCP dialer(&owner);
        Connect(dialer);
        int reboot = -1, state = -1;
        EXPECT_EQ(dialer.GetStatus(reboot, state), c.ok) << owner.Joined();
        if (c.ok) {
            EXPECT_EQ(state, 3);
            EXPECT_EQ(reboot, 0);
        }
        if (*c.logged) {
            EXPECT_TRUE(owner.Logged(c.logged)) << owner.Joined();
        }
        // Closes the connection so the next case connects to its own simulator.
        CIPDialBase::CloseDevice();
    }
}

} // namespace

namespace {

// A router stuck in one state: both waits end at their deadline.
TEST_F(RouterTest, PollDeadline)
{
    // A 400 ms poll deadline, with the router held at state 1 for the dial and state 2 for the
    // hang-up, makes both polling loops run out.
    GetDialerTiming().pollDeadlineMs = 400;
    {
        auto router = Router(R"({"states": [0, 0, 1]})");
        FakeOwner owner;
        EXPECT_FALSE(Dial(owner));
        EXPECT_TRUE(owner.Logged("WAN Status: Connecting")) << owner.Joined();
        EXPECT_TRUE(owner.Logged("Timed out waiting for the device"));
        CIPDialBase::CloseDevice();
    }
    {
        auto router = Router(R"({"states": [2]})");
        FakeOwner owner;
        CIPDialCCP dialer(&owner);
        Connect(dialer);
        CInit init;
        EXPECT_FALSE(dialer.Hangup(init));
        EXPECT_TRUE(owner.Logged("WAN Status: Connected")) << owner.Joined();
        EXPECT_TRUE(owner.Logged("Timed out waiting for the device"));
    }
}

} // namespace

namespace {

// A dial ended from outside (Force Disconnect, the program's end) while it
// waits for the router's answer to one request: it stops there, sends
// nothing more, and its log says nothing untrue of the router or the phone
// (no unresponsive phone to power-cycle, no reboot, no wrong password, no
// step that failed); the owner says why it ended. Each row names the
// request the router never answers.
TEST_F(RouterTest, ADialEndedFromOutsideSaysNothingOfTheRequestItsEndCutShort)
{
    struct Row {
        const char* what;
        const char* config;
        const char* request;
    };
    // Each row names the one request the simulator leaves unanswered, plus any rules needed to
    // reach it, such as a "first" value that forces the take-control request.
    const Row rows[] = {
        {"the router's info", R"({"silent": ["2,3"]})", "2/3"},
        {"the login", R"({"silent": ["1,0"]})", "1/0"},
        {"taking control", R"({"first": "0,1000,0", "silent": ["3,6"]})", "3/6"},
        {"the WAN state", R"({"silent": ["2,2"]})", "2/2"},
        {"the signal", R"({"silent": ["2,7"]})", "2/7"},
        {"the dial parameters", R"({"silent": ["3,1"]})", "3/1"},
        {"the filters", R"({"silent": ["3,8"]})", "3/8"},
        {"the connect order", R"({"silent": ["4,4"]})", "4/4"},
    };
    // Messages that would blame the phone, the router, the password or a failed step. None of them
    // may appear once the dial has been ended from outside.
    const char* const untrue[] = {"ERROR: The satellite phone is unresponsive",
                                  "ERROR: Power cycle the phone and try again",
                                  "ERROR: If that fails then unplug/reattach the USB cable and try again",
                                  "ERROR: Rebooting router to see if that fixes the issue. Wait 1 minute before "
                                  "trying again.",
                                  "Reboot failed. Please reboot manually.",
                                  "ERROR: If that fails then power cycle the router and try again",
                                  "Invalid password. Enter device password in connection settings.",
                                  "Failed to take control from another active connection",
                                  "Unable to update dial parameters",
                                  "Unable to update filters",
                                  "Failed to get connection status",
                                  "Read timeout"};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        CIPDialCCP::ResetErrorStreak();
        auto router = Router(r.config);
        // Each answer has long enough that only the end cuts the wait.
        dialtest::SetUpDeviceType("ipproto=ccp\nipdialno=127.0.0.1\nipdialport=" + std::to_string(router->Port()) +
                                  "\nipconto=60\n");
        FakeOwner owner;
        // Watches the simulator's request log every 10 ms, for up to 6000 rounds, and sets
        // owner.cancel once the stalled request is the last one seen. Both strings start with a
        // space, so only a whole word matches: " 2/3 1/0 2/2" ends with " 2/2", and a log holding
        // just "2/3" becomes " 2/3", which also matches.
        std::thread ender([&] {
            const std::string stalled = std::string(" ") + r.request;
            for (int i = 0; i < 6000 && !owner.cancel; ++i) {
                const std::string seen = " " + Requests(*router);
                if (seen.size() >= stalled.size() && seen.compare(seen.size() - stalled.size(), stalled.size(),
                                                                  stalled) == 0)
                    owner.cancel = true;
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        // The dial must come back false once cancelled. The thread is joined before router and
        // owner leave scope, because the lambda holds them by reference.
        EXPECT_FALSE(Dial(owner));
        ender.join();
        // If cancel was never set, the dial ended without the router ever seeing the stalled
        // request.
        ASSERT_TRUE(owner.cancel.load()) << "the router never saw " << r.request << ": " << Requests(*router);
        CIPDialBase::CloseDevice();
        const std::string requests = Requests(*router);
        // The log must still end with the stalled request, which shows the dial sent nothing after
        // it was ended.
        EXPECT_EQ(requests.substr(requests.size() - std::strlen(r.request)), r.request) << "sent after the end";
        for (const char* line : untrue)
            EXPECT_FALSE(owner.Logged(line)) << line << "\n" << owner.Joined();
        // An ended dial must leave the streak at 0, so the next dial's reboot or power-cycle
        // advice is not affected.
        EXPECT_EQ(CIPDialCCP::ErrorStreak(), 0) << "an ended dial is no unresponsive modem";
    }
}

} // namespace
