// The accelerator-router page: its OK table, and its router actions against
// the line-device simulator (127.0.0.1, free port, `zib/host`/`zib/port`
// pointed at it).
#include <gtest/gtest.h>

#include "dialers/dialtest.h"
#include "dialers/ipdialbase.h"
#include "dialogs/settings/zibpage_core.h"
#include "settings/registry.h"
#include "support/testenv.h"

using dialtest::Peer;

namespace {

// The router: "OK" to its own login and every command, "ERROR" to a wrong
// login and to the command that starts with `refused`.
std::string RouterRules(const std::string& refused = "")
{
    // Echo is off, so the simulator's record holds only what the page sent; the optional refused
    // rule is placed ahead of the catch-all "at+" rule so that it can answer ERROR to a command
    // the catch-all would answer OK.
    std::string rules = R"({"echo": false, "rules": [)";
    // Example: RouterRules("at+ssid=") answers ERROR to "at+ssid=newnet" while the login still
    // gets OK.
    if (!refused.empty())
        rules += R"({"match": ")" + refused + R"(", "prefix": true, "reply": "ERROR\r\n"},)";
    // The exact login comes before the "at+login=" prefix, so only that one login is accepted and
    // any other gets ERROR.
    rules += R"(
      {"match": "at+login=tramolynda", "reply": "OK\r\n"},
      {"match": "at+login=", "prefix": true, "reply": "ERROR\r\n"},
      {"match": "at+", "prefix": true, "reply": "OK\r\n"}]})";
    return rules;
}

// Reloads the settings file and returns a copy of it, so a test sees only what was saved and not
// values left changed in memory.
t_ZIB StoredZIB()
{
    CRegistry& reg = GetRegistry();
    reg.Load(); // what the settings file holds
    return reg.CopyOf(reg.m_ZIB);
}

class RouterPage : public dialtest::DeviceFixture {
protected:
    void SetUp() override
    {
        // Shortens the dialer's write pause and settle time to 20 ms so that each router exchange
        // runs quickly.
        DeviceFixture::SetUp();
        GetDialerTiming().writePauseMs = 20;
        GetDialerTiming().settleMs = 20;
        // A device type without an address of its own: the page's stored
        // management address is the one used. Waits end after 2 s.
        dialtest::SetUpDeviceType("ipproto=zib\nipconto=2\n");
    }
    // Points the stored management address at the simulator and stores the
    // previous access values.
    static void StoreRouter(int port)
    {
        CRegistry& reg = GetRegistry();
        // Holds the settings lock across the changes and the save, so the saved record is the one
        // just assembled.
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        reg.m_ZIB.host = "127.0.0.1";
        reg.m_ZIB.port = port;
        // These old values are the baseline: each test expects them back whenever the router does
        // not answer OK.
        reg.m_ZIB.SSID = "oldnet";
        reg.m_ZIB.PSK = "oldkey";
        reg.m_ZIB.admin = "oldadmin";
        // Saved so that the page's Load reads the simulator's address and these old values from
        // the settings file.
        reg.SaveZIB();
    }
};

TEST_F(RouterPage, EachSetStoresItsValueOnlyWhenTheRouterAnswersOK)
{
    struct Case {
        const char* what;
        CZIBPageCore::Access which;
        std::string rules;
        const char* mode;
        const char* message; // "" stored
        const char* sent;    // the command after the login; "" none
    };
    const Case cases[] = {
        {"SSID accepted", CZIBPageCore::ACCESS_SSID, RouterRules(), "normal", "", "at+ssid=newnet"},
        {"key accepted", CZIBPageCore::ACCESS_PSK, RouterRules(), "normal", "", "at+ssidpsk=newkey"},
        {"admin accepted", CZIBPageCore::ACCESS_ADMIN, RouterRules(), "normal", "", "at+adminpw=newadmin"},
        {"SSID refused", CZIBPageCore::ACCESS_SSID, RouterRules("at+ssid="), "normal", "Connection error",
         "at+ssid=newnet"},
        {"key refused", CZIBPageCore::ACCESS_PSK, RouterRules("at+ssidpsk="), "normal", "Connection error",
         "at+ssidpsk=newkey"},
        {"admin refused", CZIBPageCore::ACCESS_ADMIN, RouterRules("at+adminpw="), "normal", "Connection error",
         "at+adminpw=newadmin"},
        {"login refused", CZIBPageCore::ACCESS_SSID, RouterRules("at+login="), "normal", "Connection error", ""},
        {"silent router", CZIBPageCore::ACCESS_PSK, RouterRules(), "silence", "Connection error", ""},
        {"nobody listening", CZIBPageCore::ACCESS_ADMIN, RouterRules(), "refuse", "Connection error", ""},
    };
    // Each case starts its own simulator on a free port and closes the device at the end, so no
    // connection carries over to the next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Peer router("line_device.py",
                    {"--rules", dialtest::WriteRules("router.json", c.rules), "--mode", c.mode, "--lifetime", "30"});
        StoreRouter(router.Port());
        CZIBPageCore page;
        // Load picks up the stored management address, which is how SetAccess reaches this
        // simulator.
        page.Load();
        page.ssid = "newnet";
        page.psk = "newkey";
        page.admin = "newadmin";
        // SetAccess returns "" when the router answered OK and the value was stored, and an error
        // text otherwise.
        EXPECT_EQ(page.SetAccess(c.which), c.message);
        // The silent, refusing and login-refused cases have no command to check, so the router's
        // record is not read for them.
        if (*c.sent) {
            // Waits for two lines, the login and then the set command, so got[1] is the command
            // that carried the new value.
            const std::vector<std::string> got = router.TextsWhen(2);
            ASSERT_EQ(got.size(), 2u);
            EXPECT_EQ(got[1], c.sent);
        }
        const t_ZIB z = StoredZIB();
        // Example: in "key refused" the message is not empty, so stored is false and all three
        // stored values must still be the old ones.
        const bool stored = !*c.message;
        EXPECT_EQ(z.SSID, stored && c.which == CZIBPageCore::ACCESS_SSID ? "newnet" : "oldnet");
        EXPECT_EQ(z.PSK, stored && c.which == CZIBPageCore::ACCESS_PSK ? "newkey" : "oldkey");
        EXPECT_EQ(z.admin, stored && c.which == CZIBPageCore::ACCESS_ADMIN ? "newadmin" : "oldadmin");
        // Closes the connection the page opened, so the next case dials its own simulator.
        CIPDialBase::CloseDevice();
    }
}

// The router chat splits a line at blanks: such a value would be cut and
// still answered "OK". It never reaches the router, nor an empty one.
TEST_F(RouterPage, EmptyOrBlankValuesNeverReachTheRouter)
{
    struct Case {
        CZIBPageCore::Access which;
        const char* value;
        const char* message;
    };
    const Case cases[] = {
        {CZIBPageCore::ACCESS_SSID, "", "SSID must not be blank"},
        {CZIBPageCore::ACCESS_PSK, "", "Pre Shared Key must not be blank"},
        {CZIBPageCore::ACCESS_ADMIN, "", "Admin password must not be blank"},
        {CZIBPageCore::ACCESS_SSID, "My Boat", "SSID must not contain blanks or control characters"},
        {CZIBPageCore::ACCESS_PSK, "wifi\tkey", "Pre Shared Key must not contain blanks or control characters"},
        {CZIBPageCore::ACCESS_PSK, "key\r\nat+reset", "Pre Shared Key must not contain blanks or control characters"},
        {CZIBPageCore::ACCESS_ADMIN, " adm", "Admin password must not contain blanks or control characters"},
    };
    // One simulator serves every case, since no case may send it anything at all.
    Peer router("line_device.py", {"--rules", dialtest::WriteRules("router.json", RouterRules())});
    StoreRouter(router.Port());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        CZIBPageCore page;
        page.Load();
        // Indexing by c.which relies on the Access values being 0, 1 and 2 in the order ssid, psk,
        // admin.
        wxString* fields[] = {&page.ssid, &page.psk, &page.admin};
        *fields[c.which] = wxString::FromUTF8(c.value);
        EXPECT_EQ(page.SetAccess(c.which), c.message);
    }
    // Gives a stray send 100 ms to arrive before the router's record is checked for being empty.
    wxMilliSleep(100);
    EXPECT_TRUE(router.Texts().empty());
    const t_ZIB z = StoredZIB();
    EXPECT_EQ(z.SSID, "oldnet");
    EXPECT_EQ(z.PSK, "oldkey");
    EXPECT_EQ(z.admin, "oldadmin");
}

// The reset command is sent in both cases; only the router's answer decides whether the stored
// access values are emptied.
TEST_F(RouterPage, FactoryDefaultsEmptiesTheAccessValuesOnlyOnOK)
{
    for (bool accepted : {false, true}) {
        SCOPED_TRACE(accepted);
        Peer router(
            "line_device.py",
            {"--rules", dialtest::WriteRules("router.json", accepted ? RouterRules() : RouterRules("at+reset"))});
        StoreRouter(router.Port());
        CZIBPageCore page;
        page.Load();
        EXPECT_EQ(page.FactoryDefaults(), accepted ? "" : "Connection error");
        // The login is always sent first, then the reset, whether or not the router accepts it.
        EXPECT_EQ(router.TextsWhen(2), (std::vector<std::string>{"at+login=tramolynda", "at+reset"}));
        const t_ZIB z = StoredZIB();
        EXPECT_EQ(z.SSID, accepted ? "" : "oldnet");
        EXPECT_EQ(z.PSK, accepted ? "" : "oldkey");
        EXPECT_EQ(z.admin, accepted ? "" : "oldadmin");
        // The page's own fields follow the stored ones: they are emptied only on OK.
        EXPECT_EQ(page.ssid, accepted ? "" : "oldnet");
        EXPECT_EQ(page.admin, accepted ? "" : "oldadmin");
        CIPDialBase::CloseDevice();
    }
}

} // namespace

// Check validates the Host:Port text and the signal strength; Save runs only for accepted cases,
// so refused input never reaches the settings file.
TEST(RouterPageSave, LoadCheckAndSave)
{
    struct Case {
        const char* hostPort;
        int signal;
        const char* message; // "" accepted
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"10.0.0.9:5454", 60, "", "10.0.0.9", 5454},
        {"h:", 0, "", "h", 0},
        {"h:80x", 100, "The port of the IP Host:Port must be a number from 0 to 65535.", "", 0},
        {"h: 81", 50, "", "h", 81},
        {"h", 60, "Invalid Host[:Port] (h) specified in ip dial override", "", 0},
        {"h:1", -1, "Signal strength must be between 0-100%", "", 0},
        {"h:1", 101, "Signal strength must be between 0-100%", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hostPort);
        CRegistry& reg = GetRegistry();
        {
            std::lock_guard<std::recursive_mutex> lock(SettingsLock());
            // Starts from a default record with 90 s idle, firewall 7, an md5sum and an SSID, so
            // each case can show what Save keeps and what it replaces.
            reg.m_ZIB = t_ZIB();
            reg.m_ZIB.idle = 90;
            reg.m_ZIB.firewall = 7;
            reg.m_ZIB.md5sum = "pushed";
            reg.m_ZIB.SSID = "net";
            reg.SaveZIB();
        }
        CZIBPageCore page;
        page.Load();
        EXPECT_EQ(page.idleMinutes, 1);
        EXPECT_EQ(page.firewall, 0);
        EXPECT_EQ(page.hostPort, "192.168.10.1:5454");
        page.hostPort = c.hostPort;
        page.signal = c.signal;
        // Save ignores the access fields, so this typed SSID must not replace the stored "net".
        page.ssid = "typed, never stored by OK";
        EXPECT_EQ(page.Check(), c.message);
        if (*c.message)
            continue;
        page.Save();
        const t_ZIB z = StoredZIB();
        // 1 minute is saved as 60 seconds, firewall is saved as 0, and md5sum is cleared.
        EXPECT_EQ(z.idle, 60);
        EXPECT_EQ(z.firewall, 0);
        EXPECT_EQ(z.signal, c.signal);
        EXPECT_EQ(z.md5sum, "");
        EXPECT_EQ(z.SSID, "net");
        EXPECT_EQ(z.host, c.host);
        EXPECT_EQ(z.port, c.port);
    }
}

// "Maximum Idle Time" takes whole minutes from 0 ("never hang up") to as
// many as the stored seconds hold; any other text is refused with the field's name and nothing is
// stored: letters and an empty field once stored 0, "-3" -180 seconds and
// an address the number it begins with.
TEST(ZIBPageCore, MaximumIdleTimeTakesOnlyWholeMinutes)
{
    const char* refused = "Maximum Idle Time must be a number of at least 0.";
    const char* large = "Maximum Idle Time is too large.";
    // Seconds are minutes times 60 in an int: 35791394 gives 2147483640, which fits, while
    // 35791395 gives 2147483700, which is above 2147483647 and so is refused as too large.
    struct Case {
        const char* text;
        const char* message;
        int idle; // seconds stored
    } cases[] = {
        {"abc", refused, 90},      {"", refused, 90},      {"-3", refused, 90},   {"192.168.10.1:-5", refused, 90},
        {"35791395", large, 90}, {"3000000000", large, 90}, {"5 min", refused, 90}, {"0", "", 0},          {"5", "", 300},
        {" 7 ", "", 420},          {"10080", "", 604800},  {"10081", "", 604860}, {"35791394", "", 2147483640},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CRegistry& reg = GetRegistry();
        {
            std::lock_guard<std::recursive_mutex> lock(SettingsLock());
            reg.m_ZIB = t_ZIB();
            reg.m_ZIB.idle = 90;
            reg.SaveZIB();
        }
        CZIBPageCore page;
        page.Load();
        // The raw field text is set directly, so Check sees it exactly as typed, blanks included.
        page.idleMinutes.text = c.text;
        EXPECT_EQ(page.Check(), c.message);
        // Save runs only after Check accepts the text, so every refused case must leave the 90
        // seconds stored.
        if (!*c.message)
            page.Save();
        EXPECT_EQ(StoredZIB().idle, c.idle);
    }
}
