// The accelerator router against the line-device simulator.
#include <gtest/gtest.h>

#include "dialers/ipdialzib.h"
#include "dialtest.h"
#include "settings/init.h"
#include "settings/registry.h"
#include "support/fakelauncher.h"

using dialtest::FakeOwner;
using dialtest::Peer;

namespace {

// The router: a set summary, "OK" for the commands it knows, "ERROR" for a
// wrong password and for whatever `failing` names.
std::string RouterRules(const std::string& failing = "")
{
    // With echo off, the simulator sends back only the rule's reply, without repeating the
    // command.
    std::string rules = R"({"echo": false, "rules": [)";
    // The refusal rule goes ahead of the catch-all "at+" rule, which would otherwise answer OK to
    // the same command.
    if (!failing.empty())
        rules += R"({"match": ")" + failing + R"(", "prefix": true, "reply": "ERROR\r\n"},)";
    // Two login words are accepted and any other login is refused; at+sum returns a fixed summary,
    // and every other at+ command gets OK.
    rules += R"(
      {"match": "at+login=tramolynda", "reply": "OK\r\n"},
      {"match": "at+login=r0uter", "reply": "OK\r\n"},
      {"match": "at+login=", "prefix": true, "reply": "ERROR\r\n"},
      {"match": "at+sum", "reply": "fw 2.1 sum a1b2\r\nOK\r\n"},
      {"match": "at+", "prefix": true, "reply": "OK\r\n"}]})";
    return rules;
}

// The summary reply "fw 2.1 sum a1b2\r\nOK\r\n" with blanks and line ends dropped; storing it
// makes the dialer treat the settings as already pushed.
const char* const kSummary = "fw2.1suma1b2OK";

// Settings whose summary matches the router's, with the dial-up fields set.
std::function<void(CRegistry&)> DialParams(const char* number, const char* user, const char* password)
{
    // Captures the pointers by value; the test passes string literals, so they stay valid whenever
    // the lambda runs.
    return [=](CRegistry& r) {
        r.m_ZIB.md5sum = kSummary;
        r.m_DUNInfo.dialoveride = true;
        r.m_DUNInfo.phonenum = number;
        r.m_DUNInfo.username = user;
        r.m_DUNInfo.password = password;
    };
}

class RouterTest : public dialtest::DeviceFixture {
protected:
    void SetUp() override
    {
        DeviceFixture::SetUp();
        // A longer write pause than the terminal tests use, between the commands written to the
        // router.
        GetDialerTiming().writePauseMs = 50;
    }
    static void Connect(CIPDialBase& dialer, int port)
    {
        dialtest::SetUpDeviceType("ipproto=zib\nipdialno=127.0.0.1\nipdialport=" + std::to_string(port) +
                                  "\nipconto=3\n");
        CInit init;
        dialer.Open(init, nullptr, nullptr, nullptr);
        // A fatal failure here only leaves the helper, so the caller's checks still run.
        ASSERT_TRUE(dialer.WaitConnected(30000));
    }
};

TEST_F(RouterTest, Authenticate)
{
    // sent lists the router's received commands in order; md5sum is what the settings file holds
    // after Authenticate.
    struct Case {
        const char* what;
        std::string failing;                      // command prefix the router refuses
        std::function<void(CRegistry&)> settings; // changes to the defaults
        bool ok;
        std::vector<std::string> sent;
        const char* md5sum; // stored afterwards
        const char* logged; // "" none
    };
    const std::string login = "at+login=tramolynda";
    // With no matching summary, every setting is pushed after the login and summary query, ending
    // with the signal command.
    const std::vector<std::string> push = {login,
                                           "at+sum",
                                           "at+tracking=60,disable,disable,disable",
                                           "at+firewall=disable,disable,disable",
                                           "at+remotemgt=enable",
                                           "at+sig=1,60"};
    // A refused push command stops the push at that point: the later commands are not sent and the
    // old summary stays stored.
    const Case cases[] = {
        {"first dial pushes the settings", "", [](CRegistry&) {}, true, push, kSummary, "Updating firewall"},
        {"matching summary",
         "",
         [](CRegistry& r) { r.m_ZIB.md5sum = kSummary; },
         true,
         {login, "at+sum", "at+sig=1,60"},
         kSummary,
         ""},
        {"firewall 3 sends none",
         "",
         [](CRegistry& r) {
             // Firewall 3 sends no firewall command; remote off gives "disable", signal 0 gives
             // "at+sig=0,0", and the tracking flag and interval fill the tracking command.
             r.m_ZIB.firewall = 3;
             r.m_ZIB.remote = false;
             r.m_ZIB.signal = 0;
             r.m_Tracking.ZIBfbb = true;
             r.m_Tracking.ZIBinterval = "30";
         },
         true,
         {login, "at+sum", "at+tracking=30,enable,disable,disable", "at+remotemgt=disable", "at+sig=0,0"},
         kSummary,
         ""},
        {"old firmware", "at+tracking", [](CRegistry&) {}, true, push, kSummary,
         "Detected older version of firmware with no tracking support. Error ignored"},
        {"failed push keeps the old summary",
         "at+remotemgt",
         [](CRegistry& r) { r.m_ZIB.md5sum = "old"; },
         false,
         {push.begin(), push.end() - 1},
         "old",
         "Failed to update remote management"},
        {"firewall refused",
         "at+firewall",
         [](CRegistry& r) { r.m_ZIB.firewall = 4; },
         false,
         {login, "at+sum", "at+tracking=60,disable,disable,disable", "at+firewall=enable,enable,enable"},
         "",
         "Failed to update firewall"},
        {"dial parameters",
         "",
         DialParams("123", "u", "pw9"),
         true,
         {login, "at+sum", "at+sig=1,60", "at+dp=123,,u,pw9"},
         kSummary,
         "Sending \"at+dp=123,,u,Password\" Expecting \"OK\""},
        {"dial parameters with the number as printed",
         "",
         DialParams("00 870 7612-345(67)", "u", "pw9"),
         true,
         {login, "at+sum", "at+sig=1,60", "at+dp=00870761234567,,u,pw9"},
         kSummary,
         "Sending \"at+dp=00870761234567,,u,Password\" Expecting \"OK\""},
        {"dial parameters with words in the number",
         "",
         DialParams("123 OK at+reset", "u", "pw9"),
         false,
         {login, "at+sum", "at+sig=1,60"},
         kSummary,
         "Failed to update ISP parameters"},
        // The router's fields are cut at commas: a pause in the number or
        // a comma in the user name would move the fields after it.
        {"dial parameters with a pause in the number",
         "",
         DialParams("555,,1", "u", "pw9"),
         false,
         {login, "at+sum", "at+sig=1,60"},
         kSummary,
         "ERROR: The router takes no pause (\",\") in the number to dial."},
        {"dial parameters with a comma in the user name",
         "",
         DialParams("123", "u,x", "pw9"),
         false,
         {login, "at+sum", "at+sig=1,60"},
         kSummary,
         "ERROR: The router takes no comma in the dial-up user name."},
        {"dial parameters with a comma in the password",
         "",
         DialParams("123", "u", "p,w"),
         true,
         {login, "at+sum", "at+sig=1,60", "at+dp=123,,u,p,w"},
         kSummary,
         "Sending \"at+dp=123,,u,Password\" Expecting \"OK\""},
        {"own device password",
         "",
         [](CRegistry& r) {
             // An own device password replaces the default in the login, and the log shows
             // "Password" in its place.
             r.m_DUNInfo.ipdevpassword = "r0uter";
             r.m_ZIB.md5sum = kSummary;
         },
         true,
         {"at+login=r0uter", "at+sum", "at+sig=1,60"},
         kSummary,
         "Sending \"Password\" Expecting \"OK\""},
        {"wrong password",
         "",
         [](CRegistry& r) { r.m_DUNInfo.ipdevpassword = "wrong"; },
         false,
         {"at+login=wrong"},
         "",
         "Got \"ERROR\""},
    };
    // A fresh router per case, so each case's sent commands are counted from its own connection.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Peer router("line_device.py", {"--rules", dialtest::WriteRules("router.json", RouterRules(c.failing))});
        FakeOwner owner;
        CIPDialZIB dialer(&owner);
        Connect(dialer, router.Port());
        // Saving the settings file before Authenticate means the dialer reads the case's settings
        // from the file.
        c.settings(GetRegistry());
        GetRegistry().SaveZIB();
        EXPECT_EQ(dialer.Authenticate(), c.ok) << owner.Joined();
        // TextsWhen waits until the expected number of commands has arrived, then returns all of
        // them.
        EXPECT_EQ(router.TextsWhen(c.sent.size()), c.sent);
        if (*c.logged) {
            EXPECT_TRUE(owner.Logged(c.logged)) << owner.Joined();
        }
        // The default login word never appears in the log, in any case.
        EXPECT_EQ(owner.Joined().find("tramolynda"), std::string::npos);
        // What is stored is what the settings file holds.
        GetRegistry().Load();
        EXPECT_EQ(GetRegistry().m_ZIB.md5sum.ToStdString(), c.md5sum);
        // Clearing and saving the summary means the next case starts with no match, which the
        // first case's full push relies on.
        GetRegistry().m_ZIB.md5sum.clear();
        GetRegistry().SaveZIB();
        CIPDialBase::CloseDevice();
    }
}

// The single commands of the settings page: a value goes out whole, an empty
// one never reaches the router, a key never reaches the log.
TEST_F(RouterTest, SingleCommands)
{
    Peer router("line_device.py", {"--rules", dialtest::WriteRules("router.json", RouterRules())});
    FakeOwner owner;
    CIPDialZIB dialer(&owner);
    Connect(dialer, router.Port());
    // An empty SSID is refused before anything is sent; no login for it appears in the sent
    // commands.
    EXPECT_FALSE(dialer.SetSSID(""));
    EXPECT_TRUE(dialer.SetSSID("My Boat"));
    EXPECT_TRUE(dialer.SetPassphrase("wifi key 1"));
    EXPECT_TRUE(dialer.ResetDevice());
    // Each single command logs in on its own before sending its command.
    const std::vector<std::string> sent = {"at+login=tramolynda",   "at+ssid=My Boat",     "at+login=tramolynda",
                                           "at+ssidpsk=wifi key 1", "at+login=tramolynda", "at+reset"};
    EXPECT_EQ(router.TextsWhen(sent.size()), sent);
    // The passphrase goes to the router whole but shows up in the log only as "Password".
    EXPECT_EQ(owner.Joined().find("wifi key 1"), std::string::npos) << owner.Joined();
    EXPECT_TRUE(owner.Logged("Sending \"at+ssidpsk=Password\" Expecting \"OK\""));
}

TEST(RouterWebPage, AddressOrMessage)
{
    struct Case {
        const char* keys;
        bool override;
        const char* url; // "" : the message box
    };
    // The address comes from the table's ipdialno unless the override is on, in which case
    // ipdialaddr is used; with no address, a message box is shown instead.
    const Case cases[] = {
        {"ipproto=zib\nipdialno=10.1.2.3\n", false, "http://10.1.2.3"},
        {"ipproto=zib\nipdialno=10.1.2.3\n", true, "http://192.168.9.9"},
        {"ipproto=zib\n", false, ""},
    };
    // The fake launcher records each open request instead of starting a browser; it is detached
    // again at the end.
    testenv::FakeLauncher launcher;
    SetLauncher(&launcher);
    for (const Case& c : cases) {
        dialtest::SetUpDeviceType(c.keys);
        GetRegistry().m_DUNInfo.ipdialoverride = c.override;
        GetRegistry().m_DUNInfo.ipdialaddr = "192.168.9.9";
        testenv::Notices().Clear();
        // The launcher keeps its calls across cases, so each case compares against the count it
        // had beforehand.
        const size_t before = launcher.Calls().size();
        OpenRouterWebPage();
        auto calls = launcher.Calls();
        if (*c.url) {
            ASSERT_EQ(calls.size(), before + 1);
            EXPECT_EQ(calls.back().target, c.url);
            EXPECT_TRUE(testenv::Notices().Boxes().empty());
        } else {
            EXPECT_EQ(calls.size(), before);
            ASSERT_EQ(testenv::Notices().Boxes().size(), 1u);
            EXPECT_EQ(testenv::Notices().Boxes()[0].text, "Quillfast device must selected under Connection Settings");
        }
    }
    SetLauncher(nullptr);
}

} // namespace
