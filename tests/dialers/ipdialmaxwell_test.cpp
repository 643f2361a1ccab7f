// The hotspot terminal dialer against its simulator: request bytes, the
// dial and hang-up sequences, hostile values and awkward replies.
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "dialers/ipdialmaxwell.h"
#include "dialtest.h"
#include "settings/init.h"
#include "settings/registry.h"

using dialtest::FakeOwner;
using dialtest::Fields;
using dialtest::Peer;
using dialtest::Rows;
using dialtest::Unhex;

namespace {

// The SOAP actions the terminal saw, by their last word.
std::string Actions(const Peer& peer)
{
    // Joins the last path word of each request's SOAPAction header, in the order the terminal
    // logged the requests, e.g. "getStatus sdk:setSettings performTask".
    std::string out;
    for (auto& r : Rows(peer, "REQ")) {
        std::string action = Fields(r, 1);
        // With no '/' in the field, rfind gives npos and npos + 1 wraps to 0, so the whole field
        // is kept.
        action = action.substr(action.rfind('/') + 1);
        // The header value is quoted, so the last word still ends in the closing quote, which is
        // dropped here.
        if (!action.empty() && action.back() == '"')
            action.pop_back();
        // A space goes before every word but the first, so the result has no leading or trailing
        // blank to trip the string comparisons.
        out += (out.empty() ? "" : " ") + action;
    }
    return out;
}

// Field 3 of each REQ row holds the whole request as hex; unhexing it gives the exact bytes the
// terminal received, headers included.
std::vector<std::string> Requests(const Peer& peer)
{
    std::vector<std::string> out;
    for (auto& r : Rows(peer, "REQ"))
        out.push_back(Unhex(Fields(r, 3)));
    return out;
}

// Option values as the terminal's XML reader saw them (last one wins).
std::map<std::string, std::string> Options(const Peer& peer)
{
    std::map<std::string, std::string> out;
    // A name sent in several requests keeps only its latest value, so a test reads what the last
    // request set.
    for (auto& r : Rows(peer, "OPT"))
        out[Fields(r, 1)] = Unhex(Fields(r, 2));
    return out;
}

// Each test starts a simulated terminal with Terminal, points the device type at its port, and
// then drives a CIPDialMaxwell over that connection.
class HotspotTest : public dialtest::DeviceFixture {
protected:
    void SetUp() override
    {
        DeviceFixture::SetUp();
        // Short pauses keep the many polling cases quick; the fixed sleeps in the tests are sized
        // against these values.
        GetDialerTiming().writePauseMs = 20;
        GetDialerTiming().settleMs = 20;
        GetDialerTiming().pollPauseMs = 10;
    }
    static std::unique_ptr<Peer> Terminal(const std::string& config)
    {
        // The rules file written here sets the states, errors and reply quirks the simulated
        // terminal plays back.
        auto peer = std::make_unique<Peer>(
            "hotspot.py", std::vector<std::string>{"--config", dialtest::WriteRules("hotspot.json", config)});
        // ipconto is the connect timeout, and the reply deadline is derived from it; 2 keeps a
        // hung case short.
        dialtest::SetUpDeviceType("ipproto=maxwell\nipdialno=127.0.0.1\nipdialport=" + std::to_string(peer->Port()) +
                                  "\nipconto=2\n");
        return peer;
    }
    static void Connect(CIPDialBase& dialer)
    {
        CInit init;
        dialer.Open(init, nullptr, nullptr, nullptr);
        // A fatal assertion in a helper only leaves the helper, so a failed connect is reported
        // but the calling test keeps running.
        ASSERT_TRUE(dialer.WaitConnected(30000));
    }
    static bool Dial(FakeOwner& owner)
    {
        CIPDialMaxwell dialer(&owner);
        CInit init;
        // Aborted is caught so that a dial the dialer gives up on counts as a plain failure and
        // the case loop goes on.
        try {
            return dialer.Dial(init, "", 0);
        } catch (const dialtest::Aborted&) {
            return false;
        }
    }
};

TEST_F(HotspotTest, RequestBytes)
{
    auto terminal = Terminal(R"({"idle": [4]})");
    GetRegistry().m_GatewayInfo.xport = 2525;
    FakeOwner owner;
    CIPDialMaxwell dialer(&owner);
    Connect(dialer);
    // GetState sends the first request, getStatus, asking for the "active call" item.
    EXPECT_EQ(dialer.GetState(), 7);
    // SetDialNumber sends setSettings with the number under the tag ND.
    EXPECT_TRUE(dialer.SetDialNumber());
    // Start sends performTask with "set state" 1 together with the firewall and DNS options.
    EXPECT_TRUE(dialer.SetState(CIPDialMaxwell::Internet::Start));
    // Gives the simulator time to write its rows before they are read.
    wxMilliSleep(200);
    auto requests = Requests(*terminal);
    // Exactly three requests: each call sends one, and none of them polls or retries.
    ASSERT_EQ(requests.size(), 3u);
    const std::string ns = CIPDialMaxwell::SdkNamespace();
    auto envelope = [&](const std::string& body) {
        return "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:sdk=\"" + ns +
            "\"><soapenv:Header/><soapenv:Body>" + body + "</soapenv:Body></soapenv:Envelope>";
    };
    // Content-Length is computed from the envelope, so any byte that differs in the body changes
    // the expected header as well.
    auto request = [&](const std::string& action, const std::string& body) {
        const std::string env = envelope(body);
        return "POST /sdk/sdk.php HTTP/1.1\r\nHost: 192.168.10.1\r\nContent-Language: en-US\r\n"
               "Content-Type: text/xml; charset=UTF-8\r\nSOAPAction: \"" +
            ns + action + "\"\r\nContent-Length: " + std::to_string(env.size()) +
            "\r\nConnection: Keep-Alive\r\nUser-Agent: Pelmo-HttpClient\r\n\r\n" + env;
    };
    // With no device password configured, the default credentials go out as both the user name and
    // the password.
    const std::string cred = "<userCredentials><userName>plomb</userName><password>plomb</password></userCredentials>";
    EXPECT_EQ(requests[0],
              request("getStatus",
                      "<sdk:getStatus>" + cred +
                          "<request><options><name>active call</name><value></value>"
                          "<dataType></dataType></options></request></sdk:getStatus>"));
    // Only setSettings carries the "sdk:" prefix in its SOAPAction; the other actions follow the
    // namespace directly.
    EXPECT_EQ(requests[1],
              request("sdk:setSettings",
                      "<sdk:setSettings>" + cred +
                          "<setList><setRequests><tag>ND</tag><value>0088160000330"
                          "</value></setRequests></setList></sdk:setSettings>"));
    // The line breaks between the later options are part of the expected bytes, so changing any
    // whitespace breaks this comparison.
    EXPECT_EQ(requests[2],
              request("performTask",
                      "<sdk:performTask>" + cred +
                          "<taskList><requestList><taskID>2</taskID><options><name>set state</name><value>1</value>"
                          "<dataType>boolean</dataType></options><options>\n<name>Firewall allow all traffic</name>\n"
                          "<value>false</value>\n<dataType>boolean</dataType>\n</options>\n<options>\n<name>Firewall "
                          "exceptions</name>\n<value>127.0.0.1-2525-all;all-3119-all;all-3120-all;all-3121-all</value>"
                          "\n<dataType>string</dataType>\n</options>\n<options>\n<name>Enable DNS forwarding</name>\n"
                          "<value>false</value>\n<dataType>boolean</dataType>\n</options>\n</requestList></taskList>"
                          "</sdk:performTask>"));
    // Requests start directly at the envelope, with no XML declaration in front.
    EXPECT_EQ(std::string(CIPDialMaxwell::BuildRequest("x", "")).find("<?xml"), std::string::npos);
}

TEST_F(HotspotTest, DialEdgeCases)
{
    // An empty actions string skips the request check; each entry in logged must appear exactly
    // once, and each in notLogged never.
    struct Case {
        const char* what;
        std::string config;
        std::function<void(CRegistry&)> settings;
        bool ok;
        std::string actions; // "" : not checked
        std::vector<std::string> logged;
        std::vector<std::string> notLogged;
    };
    const auto none = [](CRegistry&) {};
    // A full dial up to the start request: three status reads, the number, then performTask.
    const std::string dial = "getStatus getStatus getStatus sdk:setSettings performTask";
    const Case cases[] = {
        {"already connected",
         R"({"idle": [4]})",
         none,
         true,
         "getStatus getStatus",
         {"Authenticating", "Already connected. No need to redial."},
         {"Dialing..."}},
        {"each progress state once",
         R"({"started": [1, 1, 2, 3, 3, 3, 4]})",
         none,
         true,
         dial + " getStatus getStatus getStatus getStatus getStatus getStatus getStatus",
         {"Current signal strength is 80%", "Dialing...", "WAN Status: Dialing", "WAN Status: Negotiating",
          "WAN Status: Authenticated", "WAN Status: Connected", "Connected"},
         {}},
        {"signal 40 %",
         R"({"signal": 2})",
         none,
         false,
         "getStatus getStatus getStatus",
         {"Signal strength of 40% is insufficient to sustain connection"},
         {}},
        {"signal 5 is 100 %", R"({"signal": 5})", none, true, "", {"Current signal strength is 100%", "Connected"}, {}},
        // A level beyond the terminal's scale is no reading: 20 times it
        // would overflow.
        {"signal 999999999",
         R"({"signal": 999999999})",
         none,
         false,
         "getStatus getStatus getStatus",
         {"Signal level 999999999 reported by the device is out of range",
          "Signal strength of -1% is insufficient to sustain connection"},
         {"Dialing..."}},
        {"signal beyond the int range",
         R"({"signal": "99999999999999"})",
         none,
         false,
         "getStatus getStatus getStatus",
         {"Signal level 2147483647 reported by the device is out of range"},
         {}},
        {"signal request fails",
         R"({"errors": {"lbt": [5]}})",
         none,
         false,
         "",
         {"Signal strength of -1% is insufficient to sustain connection"},
         {}},
        {"weak signal allowed",
         R"({"signal": null})",
         [](CRegistry& r) { r.signal = true; },
         true,
         "",
         {"Current signal strength is 0%", "Connected"},
         {}},
        {"terminated while dialling",
         R"({"started": [1, 6]})",
         none,
         false,
         "",
         {"WAN Status: Terminated"},
         {"Connected"}},
        {"idle before progress is waited through",
         R"({"started": ["idle", "idle", 1, 4]})",
         none,
         true,
         "",
         {"Connected"},
         {"WAN Status: Idle"}},
        {"eleventh idle after progress",
         R"({"started": [1, "idle", "idle", "idle", "idle", "idle", "idle", "idle", "idle", "idle", "idle", "idle"]})",
         none,
         false,
         "",
         {"WAN Status: Idle"},
         {"Connected"}},
        {"voice call during the dial", R"({"started": [1, "voice"]})", none, false, "", {"WAN Status: Voice"}, {}},
        {"error -1 keeps the items read",
         R"({"idle": [4], "errors": {"active call": [-1]}})",
         none,
         true,
         "",
         {"Already connected. No need to redial."},
         {}},
        {"error 2 is state 0",
         R"({"errors": {"active call": [2]}})",
         none,
         false,
         "getStatus",
         {},
         {"Authenticating."}},
        {"wrong password", R"({"password": "other"})", none, false, "getStatus", {"Authenticating"}, {}},
        {"own device password",
         R"({"password": "dev1ce", "idle": [4]})",
         [](CRegistry& r) { r.m_DUNInfo.ipdevpassword = "dev1ce"; },
         true,
         "",
         {},
         {}},
        {"number refused",
         R"({"errors": {"setSettings": [1]}})",
         none,
         false,
         "getStatus getStatus getStatus sdk:setSettings",
         {"Unable to update dial parameters"},
         {}},
        {"override with an empty number",
         R"({})",
         [](CRegistry& r) {
             // Overriding with an empty own number skips setSettings entirely: the expected
             // actions go straight from the status reads to performTask.
             r.m_DUNInfo.dialoveride = true;
             r.m_DUNInfo.phonenum = "";
         },
         true,
         "getStatus getStatus getStatus performTask getStatus getStatus getStatus getStatus",
         {},
         {}},
        {"start refused",
         R"({"errors": {"performTask": [4]}})",
         none,
         false,
         dial,
         {"Unable to start internet connection"},
         {}},
        {"status item without a value", R"({"bad_item": true})", none, false, "getStatus", {"Authenticating"}, {}},
        {"no xml declaration", R"({"no_xml": true})", none, false, "getStatus", {}, {}},
        {"end tag split over two reads",
         R"({"split_end": true, "idle": [4]})",
         none,
         true,
         "getStatus getStatus",
         {"Already connected. No need to redial."},
         {}},
        {"end tag in other letters", R"({"end_tag": "</soapenv:ENVELOPE>", "idle": [4]})", none, true, "", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto terminal = Terminal(c.config);
        // The case's settings are applied after Terminal has set up the device type.
        c.settings(GetRegistry());
        FakeOwner owner;
        EXPECT_EQ(Dial(owner), c.ok) << owner.Joined();
        // Closing the shared device connection makes the next case's dialer connect to its own
        // terminal.
        CIPDialBase::CloseDevice();
        // Waits for the simulator to finish logging before its rows are read.
        wxMilliSleep(100);
        if (!c.actions.empty()) {
            EXPECT_EQ(Actions(*terminal), c.actions);
        }
        for (auto& l : c.logged)
            EXPECT_EQ(owner.Count(l), 1) << l << "\n" << owner.Joined();
        for (auto& l : c.notLogged)
            EXPECT_FALSE(owner.Logged(l)) << l;
    }
}

TEST_F(HotspotTest, Compression)
{
    // Each compression setting maps to the firewall exceptions and the DNS forwarding flag sent
    // with the state request.
    struct Case {
        int compression;
        const char* exceptions;
        const char* dns;
    };
    // Compression 3 gives its own port list and turns DNS forwarding on, while 0 and 2 both give
    // the same list with forwarding off.
    const Case cases[] = {
        {3, "127.0.0.1-443-all;all-80-all;all-443-all;all-53-all", "true"},
        {0, "127.0.0.1-443-all;all-3119-all;all-3120-all;all-3121-all", "false"},
        {2, "127.0.0.1-443-all;all-3119-all;all-3120-all;all-3121-all", "false"},
    };
    for (const Case& c : cases) {
        auto terminal = Terminal(R"({})");
        GetRegistry().compression = c.compression;
        FakeOwner owner;
        CIPDialMaxwell dialer(&owner);
        Connect(dialer);
        // Stop sends the same options as Start, with "set state" set to 0.
        EXPECT_TRUE(dialer.SetState(CIPDialMaxwell::Internet::Stop));
        wxMilliSleep(100);
        auto options = Options(*terminal);
        EXPECT_EQ(options["Firewall exceptions"], c.exceptions);
        EXPECT_EQ(options["Enable DNS forwarding"], c.dns);
        EXPECT_EQ(options["set state"], "0");
        CIPDialBase::CloseDevice();
    }
}

TEST_F(HotspotTest, HangUps)
{
    // down is the value Hangup must return; an empty logged text means the log is not checked.
    struct Case {
        const char* config;
        std::string actions;
        const char* logged;
        bool down; // the hang-up's result
    };
    // A terminal that already reports idle gets only the status read: there is no call to stop.
    const Case cases[] = {
        {R"({"idle": ["idle"]})", "getStatus", "", true},
        {R"({"idle": [4], "stopped": [4, 5, 5, 6]})", "getStatus performTask getStatus getStatus getStatus getStatus",
         "WAN Status: Terminated", true},
        {R"({"idle": [4], "stopped": ["idle"]})", "getStatus performTask getStatus", "WAN Status: Idle", true},
        // The stop refused: the terminal, asked once, still reports the
        // call, and no wait follows.
        {R"({"idle": [4], "errors": {"performTask": [1]}})", "getStatus performTask getStatus",
         "Unable to stop internet connection", false},
        // The stop answered with an error, yet carried out: the terminal,
        // asked, reports the call down.
        {R"({"idle": [4], "errors": {"performTask": [1]}, "stop_despite_error": true, "stopped": ["idle"]})",
         "getStatus performTask getStatus", "WAN Status: Idle", true},
        // A reading after the stop that says nothing: the terminal is asked
        // once more.
        {R"({"idle": [4], "stopped": ["unknown", "idle"]})", "getStatus performTask getStatus getStatus",
         "WAN Status: Idle", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        auto terminal = Terminal(c.config);
        FakeOwner owner;
        CIPDialMaxwell dialer(&owner);
        Connect(dialer);
        CInit init;
        // The hang-up result is compared against down, with the full log printed if they differ.
        EXPECT_EQ(c.down, dialer.Hangup(init)) << owner.Joined();
        // The disconnect message is logged in every case, even when nothing is stopped.
        EXPECT_TRUE(owner.Logged("Disconnecting from device..."));
        wxMilliSleep(100);
        EXPECT_EQ(Actions(*terminal), c.actions);
        if (*c.logged) {
            EXPECT_TRUE(owner.Logged(c.logged)) << owner.Joined();
        }
        // After a successful hang-up, neither the stop failure nor an Unknown status may appear in
        // the log.
        if (c.down) {
            EXPECT_FALSE(owner.Logged("Unable to stop internet connection")) << owner.Joined();
            EXPECT_FALSE(owner.Logged("WAN Status: Unknown")) << owner.Joined();
        }
        // The device connection is closed whatever the outcome, including when the stop was
        // refused.
        EXPECT_FALSE(CIPDialBase::IsDeviceConnected());
    }
}

// Outside values go out escaped and reach the terminal's XML reader as they
// stand; the number goes as it is dialled, and one that is no number is
// not sent at all; an endless reply is cut off.
TEST_F(HotspotTest, HostileValues)
{
    // The terminal only accepts this exact password, so a successful login shows that the markup
    // characters arrived unchanged after escaping.
    auto terminal = Terminal(R"({"password": "</password><userName>x&y", "idle": [4]})");
    CRegistry& reg = GetRegistry();
    reg.m_DUNInfo.ipdevpassword = "</password><userName>x&y";
    reg.m_DUNInfo.dialoveride = true;
    // Written as printed; the ND value the terminal gets is its digits alone, "00870761234567".
    reg.m_DUNInfo.phonenum = "00 870 7612-345(67)";
    reg.m_GatewayInfo.xport = 443;
    FakeOwner owner;
    CIPDialMaxwell dialer(&owner);
    Connect(dialer);
    EXPECT_EQ(dialer.GetState(), 7);
    EXPECT_TRUE(dialer.SetDialNumber());
    wxMilliSleep(100);
    // Each CRED row records the user name and password the terminal's reader parsed from one
    // request.
    auto creds = Rows(*terminal, "CRED");
    ASSERT_FALSE(creds.empty());
    EXPECT_EQ(Unhex(Fields(creds[0], 1)), "plomb");
    EXPECT_EQ(Unhex(Fields(creds[0], 2)), "</password><userName>x&y");
    EXPECT_EQ(Options(*terminal)["ND"], "00870761234567");
    // No BADXML row means the terminal's parser accepted every request despite the hostile
    // password.
    EXPECT_TRUE(Rows(*terminal, "BADXML").empty());

    // Counts the requests made so far, so a refused number can be shown to add none.
    const size_t before = creds.size();
    // Markup characters make this no number, so SetDialNumber refuses it before sending anything.
    reg.m_DUNInfo.phonenum = "12<3>&'\"";
    EXPECT_FALSE(dialer.SetDialNumber());
    wxMilliSleep(100);
    EXPECT_EQ(Rows(*terminal, "CRED").size(), before) << "nothing more asked of the terminal";
    // ND still holds the earlier number, because the refused one was never sent.
    EXPECT_EQ(Options(*terminal)["ND"], "00870761234567");
    EXPECT_NE(owner.Joined().find("ERROR: The number to dial from"), std::string::npos) << owner.Joined();
}

// The endless reply ends at the size bound, however slowly the device's
// bytes come: the reply's deadline (from the connect timeout) is far
// beyond the time the bound takes.
TEST_F(HotspotTest, EndlessReplyIsBounded)
{
    // In chatter mode the simulated device sends a reply that never ends.
    Peer device("line_device.py", {"--mode", "chatter"});
    // ipconto=100 sets the reply deadline far beyond the test's run time, so only the size bound
    // can end the read.
    dialtest::SetUpDeviceType("ipproto=maxwell\nipdialno=127.0.0.1\nipdialport=" + std::to_string(device.Port()) +
                              "\nipconto=100\n");
    FakeOwner owner;
    CIPDialMaxwell dialer(&owner);
    Connect(dialer);
    std::string text = "<x/>";
    EXPECT_FALSE(dialer.Post("getStatus", text));
    EXPECT_TRUE(owner.Logged("Device reply too large")) << owner.Joined();
    // No read timeout is logged: the reply stopped at its size bound, not at its deadline.
    EXPECT_FALSE(owner.Logged("Read timeout")) << owner.Joined();
}

} // namespace

namespace {

// A terminal stuck in one state: both polls end at their deadline.
TEST_F(HotspotTest, PollDeadline)
{
    // A 400 ms deadline ends both the dial poll and the hang-up poll well within the test.
    GetDialerTiming().pollDeadlineMs = 400;
    {
        // The terminal repeats one progress state after the start, so the dial poll can only end
        // at its deadline.
        auto terminal = Terminal(R"({"started": [2]})");
        FakeOwner owner;
        EXPECT_FALSE(Dial(owner));
        // The stuck state is logged exactly twice, not once per poll.
        EXPECT_EQ(owner.Count("WAN Status: Negotiating"), 2) << owner.Joined();
        EXPECT_TRUE(owner.Logged("Timed out waiting for the device"));
        CIPDialBase::CloseDevice();
    }
    {
        // After the stop the terminal stays in one state, so the hang-up poll runs to its
        // deadline.
        auto terminal = Terminal(R"({"idle": [4], "stopped": [5]})");
        FakeOwner owner;
        CIPDialMaxwell dialer(&owner);
        Connect(dialer);
        CInit init;
        // The result is not checked; only the log lines matter here.
        dialer.Hangup(init);
        EXPECT_TRUE(owner.Logged("WAN Status: Terminating")) << owner.Joined();
        EXPECT_TRUE(owner.Logged("Timed out waiting for the device"));
    }
}

} // namespace
