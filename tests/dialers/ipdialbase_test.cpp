// The device socket and the chat scripts against the line-device simulator.
#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include "dialers/ipdialhayes.h"
#include "dialtest.h"
#include "settings/init.h"
#include "settings/registry.h"

using dialtest::FakeOwner;
using dialtest::Peer;

namespace {

// With echo on, the simulator sends each received line back before its reply. ATDT888 answers in
// two pieces 0.3 s apart, so a reply split across reads must still match. ATI's reply holds text
// that must not reach the log.
const char* const kModemRules = R"({"echo": true, "rules": [
  {"match": "ATZ", "reply": "OK\r\n"},
  {"match": "ATDT555", "reply": "CONNECT 9600\r\n"},
  {"match": "ATDT666", "reply": "NO CARRIER\r\n"},
  {"match": "ATDT777", "reply": "ERROR\r\n"},
  {"match": "ATDT888", "pieces": ["CONN", "ECT\r\n"], "piece_delay": 0.3},
  {"match": "ATI", "reply": "/sbin/uci: Entry not found\r\nOK\r\n"},
  {"match": "ATH", "reply": "OK\r\n"}]})";

// The device connection is shared through static members of CIPDialBase, so SetUp closes any
// device left open. It also clears the application log so log checks see only this test's lines.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CIPDialBase::CloseDevice();
        dialtest::ClearAppLog();
    }
    void TearDown() override { CIPDialBase::CloseDevice(); }

    // A connection type whose device is the simulator.
    static void DeviceAt(int port, const std::string& extra = "")
    {
        // extra is appended as further key lines, such as the dial and hang-up chats.
        dialtest::SetUpDeviceType("ipproto=at\nipdialno=127.0.0.1\nipdialport=" + std::to_string(port) +
                                  "\ndialno=555\nipconto=3\n" + extra);
    }
    // Opens the device socket to the simulator without dialling.
    static void Connect(CIPDialBase& dialer)
    {
        CInit init;
        // The three null pointers open the socket without dialling, and WaitConnected allows up to
        // 30 s. An ASSERT inside a helper only returns from the helper, so a failure is reported
        // but the test body goes on.
        dialer.Open(init, nullptr, nullptr, nullptr);
        ASSERT_TRUE(dialer.WaitConnected(30000));
    }
};

// Dial and hang-up through the modem: the device sees each line once, one
// connection, at least a second apart; the second hang-up sends nothing: the
// call the device confirmed ended is down.
TEST_F(DeviceTest, DialAndHangUpOnOneConnection)
{
    Peer modem("line_device.py", {"--rules", dialtest::WriteRules("modem.json", kModemRules)});
    DeviceAt(modem.Port(), "ipdialchat=ATZ OK ATDT$dialno CONNECT\nipdischat=ATH OK\n");
    FakeOwner owner;
    {
        CIPDialHayes dialer(&owner);
        CInit init;
        // The dialer is destroyed with the call up. The device connection outlives it, and a new
        // dialer hangs up on that same connection.
        EXPECT_TRUE(dialer.Dial(init, "", 0));
    }
    EXPECT_TRUE(CIPDialBase::IsDeviceConnected());
    {
        CIPDialHayes dialer(&owner);
        CInit init;
        EXPECT_TRUE(dialer.Hangup(init));
        // The second Hangup succeeds without writing anything, so the simulator records three
        // lines, not four.
        EXPECT_TRUE(dialer.Hangup(init));
    }
    // The result is dropped: TextsWhen only waits, and Lines is read again for connection numbers
    // and times.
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
    const std::string port = std::to_string(modem.Port());
    EXPECT_TRUE(owner.Logged("Dialing Device at 127.0.0.1:" + port)) << owner.Joined();
    EXPECT_TRUE(owner.Logged("Sending \"ATZ\" Expecting \"OK\""));
    EXPECT_TRUE(owner.Logged("Sending \"ATDT555\" Expecting \"CONNECT\""));
    EXPECT_TRUE(owner.Logged("Sending \"ATH\" Expecting \"OK\""));
    // FakeOwner writes each log line after a time stamp and a blank, hence the blank before Got.
    EXPECT_NE(dialtest::AppLog().find(" Got \""), std::string::npos) << dialtest::AppLog();
}

// A login name or password put into the dial chat stays inside its own
// text however it is spelled: the modem gets the chat's lines, each once,
// and no line more; a value is not read again for words.
TEST_F(DeviceTest, ALoginOrPasswordAddsNoStepToTheDialChat)
{
    // With echo off and OK as the default reply, every line is answered, and only the dial line
    // gets CONNECT.
    Peer modem("line_device.py", {"--rules", dialtest::WriteRules("login.json", R"({"echo": false, "default": "OK\r\n",
                  "rules": [{"match": "ATDT555", "reply": "CONNECT 9600\r\n"}]})")});
    struct Case {
        const char* user;
        const char* password;
        const char* password_sent; // what the password's line carries
    };
    // Each case hides chat words, blanks or tokens in the name or password. Only in the last case
    // does the sent line differ from the value, because its CR LF goes out as one blank.
    const Case cases[] = {
        {"captain", "s3cret", "s3cret"},
        {"cap tain", "my pass word", "my pass word"},
        {"captain", "s3cret OK ATS0=1 OK ATDT666", "s3cret OK ATS0=1 OK ATDT666"},
        {"captain OK ATH", "pw", "pw"},
        {"  captain", "pw  x", "pw  x"},
        {"captain", "$dialno", "$dialno"},
        {"$password", "x $identity y", "x $identity y"},
        {"captain", "a\r\nATS0=1", "a ATS0=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " / " + c.password);
        // SetUpDeviceType resets the gateway account, so it runs first in each round and the
        // case's user and password are set over it.
        DeviceAt(modem.Port(), "ipdialchat=ATZ OK AT+USER=$identity OK AT+PASS=$password OK ATDT$dialno CONNECT\n");
        CRegistry& reg = GetRegistry();
        reg.m_GatewayInfo.username = c.user;
        reg.m_GatewayInfo.password = c.password;
        // Lines recorded in earlier rounds are counted so that only this round's four are
        // compared.
        const size_t before = modem.Lines().size();
        FakeOwner owner;
        {
            CIPDialHayes dialer(&owner);
            CInit init;
            EXPECT_TRUE(dialer.Dial(init, "", 0)) << owner.Joined();
        }
        const auto texts = modem.TextsWhen(before + 4);
        const std::vector<std::string> sent(texts.begin() + static_cast<long>(before), texts.end());
        EXPECT_EQ(sent,
                  (std::vector<std::string>{"ATZ", std::string("AT+USER=") + c.user,
                                            std::string("AT+PASS=") + c.password_sent, "ATDT555"}));
        // Closing the device makes the next round open a fresh connection.
        CIPDialBase::CloseDevice();
    }
}

// How the connection to the device ends when it cannot be made.
TEST_F(DeviceTest, FailedConnections)
{
    struct Case {
        const char* mode;
        int attemptLines;
    };
    // With refuse, no attempt line is logged. With noanswer, all three attempts are logged. Both
    // end with the same abort text.
    for (const Case& c : {Case{"refuse", 0}, Case{"noanswer", 3}}) {
        SCOPED_TRACE(c.mode);
        Peer device("line_device.py", {"--mode", c.mode});
        DeviceAt(device.Port(), "ipdialchat=ATZ OK\n");
        FakeOwner owner;
        CIPDialHayes dialer(&owner);
        CInit init;
        EXPECT_THROW(dialer.Dial(init, "", 0), dialtest::Aborted);
        const std::string where = "127.0.0.1:" + std::to_string(device.Port());
        EXPECT_EQ(owner.abortText, "ERROR: Failed Connection to " + where);
        for (int i = 1; i <= 3; ++i)
            EXPECT_EQ(owner.Count("Attempting to connect to " + where + " try " + std::to_string(i) + "/3"),
                      i <= c.attemptLines ? 1 : 0);
        // A failed connect leaves no device connection for later dialers.
        EXPECT_FALSE(CIPDialBase::IsDeviceConnected());
    }
}

// The device address: the type's, the profile's override, the caller's.
TEST_F(DeviceTest, AddressPrecedence)
{
    Peer typeDevice("line_device.py", {});
    Peer overrideDevice("line_device.py", {});
    Peer callerDevice("line_device.py", {});
    struct Case {
        bool override;
        bool caller;
        const Peer* expected;
    };
    for (const Case& c :
         {Case{false, false, &typeDevice}, Case{true, false, &overrideDevice}, Case{true, true, &callerDevice}}) {
        // SetUpDeviceType rebuilds the profile each round, clearing the previous case's override
        // fields. The empty dial chat makes Dial only connect.
        DeviceAt(typeDevice.Port(), "ipdialchat=\n");
        CRegistry& reg = GetRegistry();
        reg.m_DUNInfo.ipdialoverride = c.override;
        reg.m_DUNInfo.ipdialaddr = "127.0.0.1";
        reg.m_DUNInfo.ipdialport = overrideDevice.Port();
        FakeOwner owner;
        CIPDialHayes dialer(&owner);
        CInit init;
        // An empty address with port 0 means the caller gives none. The caller's pair wins over
        // the override, and the override wins over the type's address.
        EXPECT_TRUE(dialer.Dial(init, c.caller ? "127.0.0.1" : "", c.caller ? callerDevice.Port() : 0));
        EXPECT_TRUE(owner.Logged("Dialing Device at 127.0.0.1:" + std::to_string(c.expected->Port())))
            << owner.Joined();
        CIPDialBase::CloseDevice();
    }
}

// Chat scripts against the modem: which succeed, what goes out, what the
// reply holds.
TEST_F(DeviceTest, ChatScripts)
{
    // Turning echo off keeps replies to the modem's answer alone. The replaced text "\"echo\":
    // true" is 12 characters long.
    std::string quiet = kModemRules;
    quiet.replace(quiet.find("\"echo\": true"), 12, "\"echo\": false");
    Peer modem("line_device.py", {"--rules", dialtest::WriteRules("quiet.json", quiet)});
    struct Case {
        const char* script;
        bool ok;
        std::vector<std::string> sent;
        const char* reply;     // on success
        const char* logged;    // a line the log must hold ("" none)
        const char* notLogged; // a text no log line may hold ("" none)
    };
    // An empty or blank script sends nothing and succeeds with an empty reply. ERROR fails at once
    // with no read timeout, while NO CARRIER fails only at the timeout. A reply split into pieces
    // still matches, and a reply spanning several lines is flattened to one.
    const Case cases[] = {
        {"ATZ OK ATDT555 CONNECT", true, {"ATZ", "ATDT555"}, "CONNECT 9600", "", ""},
        {"ATZ", true, {"ATZ"}, "OK", "", ""},
        {"", true, {}, "", "", ""},
        {"   ", true, {}, "", "", ""},
        {"ATDT777 CONNECT", false, {"ATDT777"}, "", "Got \"ERROR\"", "Read timeout"},
        {"ATDT666 CONNECT", false, {"ATDT666"}, "", "Read timeout", ""},
        {"ATDT888 CONNECT", true, {"ATDT888"}, "CONNECT", "", ""},
        {"ATI OK", true, {"ATI"}, "/sbin/uci: Entry not found OK", "", "uci"},
    };
    DeviceAt(modem.Port());
    GetRegistry().m_DUNInfo.ipdialport = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        FakeOwner owner;
        CIPDialHayes dialer(&owner);
        Connect(dialer);
        const size_t before = modem.Lines().size();
        wxString reply = "untouched";
        // The reply is filled only on success; a failed script leaves it untouched.
        EXPECT_EQ(dialer.RunScript(c.script, CHAT_DIAL, &reply), c.ok) << owner.Joined();
        auto texts = modem.TextsWhen(before + c.sent.size());
        std::vector<std::string> sent(texts.begin() + static_cast<long>(before), texts.end());
        EXPECT_EQ(sent, c.sent);
        if (c.ok)
            EXPECT_EQ(reply.ToStdString(), c.reply);
        else
            EXPECT_EQ(reply, "untouched");
        if (*c.logged) {
            EXPECT_TRUE(owner.Joined().find(c.logged) != std::string::npos) << owner.Joined();
        }
        if (*c.notLogged) {
            EXPECT_EQ(owner.Joined().find(c.notLogged), std::string::npos) << owner.Joined();
        }
        CIPDialBase::CloseDevice();
    }
}

// The hang-up chat goes out as stored: its tokens are not replaced.
TEST_F(DeviceTest, HangUpChatKeepsTokens)
{
    Peer modem("line_device.py", {"--rules", dialtest::WriteRules("modem.json", kModemRules)});
    // The hang-up chat holds a token that the dial chat would replace.
    DeviceAt(modem.Port(), "ipdischat=ATH$dialno\n");
    FakeOwner owner;
    CIPDialHayes dialer(&owner);
    Connect(dialer);
    CInit init;
    EXPECT_TRUE(dialer.Hangup(init));
    EXPECT_EQ(modem.TextsWhen(1), std::vector<std::string>{"ATH$dialno"});
}

// A device that never stops talking cannot make a pair collect without end.
TEST_F(DeviceTest, EndlessChatterIsBounded)
{
    // The chatter device sends lines without stopping. The pair must give up with a too-long reply
    // instead of reading on.
    Peer device("line_device.py", {"--mode", "chatter"});
    DeviceAt(device.Port());
    FakeOwner owner;
    CIPDialHayes dialer(&owner);
    Connect(dialer);
    EXPECT_FALSE(dialer.RunScript("ATZ OK", CHAT_DIAL));
    EXPECT_TRUE(owner.Logged("Device reply too long")) << owner.Joined();
}

// Raw reads and writes: the time-out, the cancel flag, a closing device.
TEST_F(DeviceTest, ReadAndWriteLimits)
{
    {
        Peer device("line_device.py", {"--mode", "silence"});
        DeviceAt(device.Port());
        // The rewritten Net.Ini lowers ipconto to 1, giving the roughly one-second read timeout
        // checked below. The registry set-up made by DeviceAt stays in place.
        testenv::WriteText(testenv::DataDir() + "/Net.Ini",
                           "[ISPS]\n4=Device\n[Device]\nipproto=at\nipdialno=127.0.0.1\nipdialport=" +
                               std::to_string(device.Port()) + "\nipconto=1\n");
        FakeOwner owner;
        CIPDialHayes dialer(&owner);
        Connect(dialer);
        char buffer[16];
        int length = sizeof buffer;
        // The device's read timeout of one second, not a wait without end.
        const auto start = std::chrono::steady_clock::now();
        bool read = true;
        // WaitForEnd bounds the read at 60 s, so a read that never returns fails the test instead
        // of hanging it.
        testenv::WaitForEnd(
            std::chrono::seconds(60), [&] { read = dialer.Read(buffer, length); }, "the read from a silent device");
        EXPECT_FALSE(read);
        // A timed-out read returns false and sets length to zero bytes read.
        EXPECT_EQ(length, 0);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1100));
        EXPECT_EQ(owner.Count("Read timeout"), 1);

        // With the cancel flag set, Write fails before sending. The pause gives any stray line
        // time to reach the record.
        owner.cancel = true;
        EXPECT_FALSE(dialer.Write("ATZ\r\n", 5));
        wxMilliSleep(300);
        EXPECT_TRUE(device.Lines().empty());
    }
    {
        Peer device("line_device.py", {"--mode", "close"});
        DeviceAt(device.Port());
        FakeOwner owner;
        CIPDialHayes dialer(&owner);
        Connect(dialer);
        char buffer[16];
        int length = sizeof buffer;
        // A device that closes its side makes Read fail without logging a read timeout.
        EXPECT_FALSE(dialer.Read(buffer, length));
        EXPECT_FALSE(owner.Logged("Read timeout"));
    }
    FakeOwner owner;
    CIPDialHayes dialer(&owner);
    // With no device open, Read and Write both fail, even on a fresh dialer.
    CIPDialBase::CloseDevice();
    char buffer[4];
    int length = 4;
    EXPECT_FALSE(dialer.Read(buffer, length));
    EXPECT_FALSE(dialer.Write("x", 1));
}

TEST(FlattenLine, Table)
{
    // A CR LF pair becomes one blank, and a lone CR or LF becomes one blank each. Leading and
    // trailing whitespace is then trimmed, but inner blanks are not merged, so AT, CR, CR LF, OK
    // gives AT, two blanks, OK.
    const std::pair<const char*, const char*> cases[] = {
        {"AT\r\r\nOK\r\n", "AT  OK"},
        {"  \t\r\nCONNECT 9600\r\n\r\n", "CONNECT 9600"},
        {"a\nb\rc\r\nd", "a b c d"},
        {" \r\n\t", ""},
    };
    for (auto& [in, out] : cases) {
        wxString text = in;
        CIPDialBase::FlattenLine(text);
        EXPECT_EQ(text.ToStdString(), out) << in;
    }
}

// Secrets a script carries never reach the application log, also not from
// a device that echoes every line; the bytes sent are unchanged.
TEST_F(DeviceTest, SecretsAreMaskedInTheLog)
{
    Peer modem("line_device.py",
               {"--rules", dialtest::WriteRules("echo.json", R"({"echo": true, "default": "OK\r\n"})")});
    struct Case {
        const char* what;
        std::function<void(CRegistry&)> set;
        const char* secret;
    };
    // One secret comes from each place the registry holds one, plus one the dialer knows without
    // any setting. The setter stores the secret before the script runs.
    const Case cases[] = {
        {"gateway password", [](CRegistry& r) { r.m_GatewayInfo.password = "gw-Secret1"; }, "gw-Secret1"},
        {"login override", [](CRegistry& r) { r.SetLoginOverride("other", "ov-Secret2"); }, "ov-Secret2"},
        {"profile password", [](CRegistry& r) { r.m_DUNInfo.password = "dun-Secret3"; }, "dun-Secret3"},
        {"device password", [](CRegistry& r) { r.m_DUNInfo.ipdevpassword = "dev-Secret4"; }, "dev-Secret4"},
        {"router factory password", [](CRegistry&) {}, "tramolynda"},
        {"wifi key", [](CRegistry& r) { r.m_ZIB.PSK = "psk-Secret5"; }, "psk-Secret5"},
        {"admin password", [](CRegistry& r) { r.m_ZIB.admin = "adm-Secret6"; }, "adm-Secret6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dialtest::ClearAppLog();
        DeviceAt(modem.Port());
        c.set(GetRegistry());
        FakeOwner owner;
        CIPDialHayes dialer(&owner);
        Connect(dialer);
        const size_t before = modem.Lines().size();
        EXPECT_TRUE(dialer.RunScript(std::string("AT+KEY=") + c.secret + " OK", CHAT_DIAL));
        wxMilliSleep(200);
        const std::string log = dialtest::AppLog();
        EXPECT_EQ(log.find(c.secret), std::string::npos) << log;
        // The secret is replaced by the word Password both in the logged sent line and in the
        // logged echo.
        EXPECT_NE(log.find("Sending \"AT+KEY=Password\" Expecting \"OK\""), std::string::npos) << log;
        EXPECT_NE(log.find("Got \"AT+KEY=Password"), std::string::npos) << log;
        ASSERT_EQ(modem.Lines().size(), before + 1);
        // The device still receives the real secret.
        EXPECT_EQ(modem.Lines().back().line, std::string("AT+KEY=") + c.secret);
        CIPDialBase::CloseDevice();
        GetRegistry().ClearLoginOverride();
    }
}

} // namespace
