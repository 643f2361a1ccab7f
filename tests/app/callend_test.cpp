// A transfer through each kind of device ends the call it dialled, against
// the gateway and device simulators: also when the server's connection
// table, taken during the transfer, no longer names the device, and when
// the device closed its end of the device connection while the call stayed
// up. Stop sends the device one request to end the call, whether it comes
// before the transfer's own hang-up, while that one runs, or after it.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/event.h>

#include "app/core/apptimer.h"
#include "app/core/busyflag.h"
#include "app/core/heldlink.h"
#include "app/core/transfercontrol.h"
#include "app/linkkinds.h"
#include "dialers/dialerregistration.h"
#include "dialers/dialtest.h"
#include "dialers/ipdialbase.h"
#include "dialers/ipdialccp.h"
#include "platform/events.h"
#include "settings/init.h"
#include "support/testenv.h"
#include "transfer/gatewaysim.h"
#include "transfer/ipglue.h"
#include "transfer/linkfixture.h"
#include "transfer/mail.h"
#include "transfer/mailthread.h"

namespace {

// A kind of device, its simulator and what its record shows of it.
struct Kind {
    const char* name;
    const char* script;
    const char* rulesSwitch;
    const char* rules;     // a file of tests/peers, or the text of a rule file
    const char* rulesBack; // the device started again while the call is up
    const char* keys;      // the connection type's device keys
    // The requests to end the call the device got.
    std::function<int(const dialtest::Peer&)> hangUps;
};

void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }

int Rows(const dialtest::Peer& peer, const std::string& kind, const std::string& needle)
{
    int n = 0;
    for (const std::string& row : dialtest::Rows(peer, kind))
        n += row.find(needle) != std::string::npos;
    return n;
}

int Sent(const dialtest::Peer& peer, const std::string& line)
{
    int n = 0;
    for (const std::string& text : peer.Texts())
        n += text == line;
    return n;
}

std::string RulesFile(const char* rules, const char* name)
{
    const std::string text = rules;
    if (text.find('{') == std::string::npos)
        return std::string(PELMO_TEST_DIR) + "/peers/" + text;
    return dialtest::WriteRules(name, text);
}

const Kind kAtModem{"AtModem",
                    "line_device.py",
                    "--rules",
                    "at_modem.json",
                    "at_modem.json",
                    "ipproto=at\nipdialchat=ATZ OK ATDT$dialno CONNECT\ndialno=555\nipdischat=ATH OK\n",
                    [](const dialtest::Peer& p) { return Sent(p, "ATH"); }};
const Kind kSatelliteRouter{"SatelliteRouter",
                            "sat_router.py",
                            "--config",
                            R"({"states": [0, 0, 1, 2, 2, 3, 0]})",
                            R"({"states": [2, 3, 0]})",
                            "ipproto=ccp\n",
                            [](const dialtest::Peer& p) { return Rows(p, "REQ", "REQ\t5\t4\t"); }};
const Kind kHotspotTerminal{"HotspotTerminal",
                            "hotspot.py",
                            "--config",
                            R"({"started": [1, 4], "stopped": [5, "idle"]})",
                            R"({"idle": [4], "started": [1, 4], "stopped": [5, "idle"]})",
                            "ipproto=maxwell\n",
                            [](const dialtest::Peer& p) { return Rows(p, "OPT", "set state\t30"); }};
const Kind kAcceleratorRouter{"AcceleratorRouter",
                              "line_device.py",
                              "--rules",
                              "zib_router.json",
                              "zib_router.json",
                              "ipproto=zib\nipdialchat=\nipdischat=at+hangup OK\n",
                              [](const dialtest::Peer& p) { return Sent(p, "at+hangup"); }};

template <class F> bool Eventually(F check, int ms = 60000)
{
    for (int waited = 0; waited < ms; waited += 50) {
        if (check())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return check();
}

// What the transfer thread does at a named step of the transfer.
std::mutex g_stepMutex;
std::function<void(const std::string&)> g_onStep;

void OnStep(const char* step)
{
    std::function<void(const std::string&)> act;
    {
        std::lock_guard<std::mutex> lock(g_stepMutex);
        act = g_onStep;
    }
    if (act)
        act(step);
}

void OnStepDo(std::function<void(const std::string&)> act)
{
    std::lock_guard<std::mutex> lock(g_stepMutex);
    g_onStep = std::move(act);
}

// The dialers registered and quick, the device connection closed, a
// gateway simulator with mail for the ship's account, and one device.
class CallEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_devices.Begin();
        SetTransferStepHook(OnStep);
        std::remove(dialtest::AppLogPath().c_str());
    }
    void TearDown() override
    {
        SetTransferStepHook(nullptr);
        OnStepDo(nullptr);
        m_devices.End();
    }

    // The gateway with one mail for the account, and the device.
    void Begin(const Kind& kind, const std::string& rules, const std::vector<std::string>& gatewaySwitches = {})
    {
        gateway.AddAccount("captain", "s3cret");
        testenv::WriteText(gateway.Folder() + "/mail/captain/m1",
                           "From: a@far.example\nTo: captain@ship.example\nSubject: s\n\nb\n");
        ASSERT_TRUE(gateway.Start(gatewaySwitches));
        UseDevice(kind, rules);
    }

    // A new device of `kind` started with `rules`, and connection type 4
    // dialled through it.
    void UseDevice(const Kind& kind, const std::string& rules)
    {
        device = std::make_unique<dialtest::Peer>(kind.script, std::vector<std::string>{kind.rulesSwitch, rules});
        port = device->Port();
        dialtest::SetUpDeviceType(std::string(kind.keys) + "ipdialno=127.0.0.1\nipdialport=" + std::to_string(port) +
                                  "\nipconto=5\n");
        testenv::WriteText(testenv::DataDir() + "/users.ini", "[User]\nCount=1\nUser0=captain\n");
        testenv::WriteText(testenv::DataDir() + "/passwords.ini", "[Passwords]\ncaptain=s3cret\n");
        std::filesystem::create_directories(testenv::DataDir() + "/OutBox");
        std::filesystem::create_directories(testenv::DataDir() + "/tmp");
        CRegistry& r = GetRegistry();
        r.m_GatewayInfo.gateway = "127.0.0.1";
        r.m_GatewayInfo.xport = gateway.Port();
        r.m_GatewayInfo.connection_timeout = 10;
        r.m_GatewayInfo.xfer_timeout = 10;
        r.m_GatewayInfo.bTimeOutOverride = true;
        r.m_DUNInfo.persist = false;
        r.m_DUNInfo.attempts = 1;
        r.SaveGateway();
        r.SaveConnection();
        r.SaveMail();
        r.SaveZIB();
        r.blockrestart = true;
        r.SaveSat();
    }

    // Runs one transfer to its end; its result.
    int Transfer()
    {
        int result = -1;
        wxEvtHandler sink;
        sink.Bind(wxEVT_THREAD, [&](wxThreadEvent& e) {
            if (e.GetId() == EVT_MAIL_DONE)
                result = e.GetInt();
        });
        {
            CMailThread thread(&sink);
            EXPECT_TRUE(thread.WaitDone(120000));
        }
        wxTheApp->ProcessPendingEvents();
        return result;
    }

    gwsim::GatewaySim gateway{testenv::DataDir() + "/gw"};
    std::unique_ptr<dialtest::Peer> device;
    int port = 0;

private:
    linkkinds::QuickDevices m_devices;
};

class TableWithoutTheDevice : public CallEnd, public ::testing::WithParamInterface<Kind> {};
class DeviceSessionClosed : public CallEnd, public ::testing::WithParamInterface<Kind> {};

std::string KindName(const ::testing::TestParamInfo<Kind>& info) { return info.param.name; }

} // namespace

// The server sends a connection table whose connection type no longer has
// the device; the transfer takes it in its receive phase. Its hang-up still
// ends the call it dialled, on the device it dialled: once.
TEST_P(TableWithoutTheDevice, TheTransfersHangUpEndsTheCallItDialled)
{
    const Kind& kind = GetParam();
    const std::string table = testenv::WriteText(testenv::DataDir() + "/served.ini",
                                                 "[ISPS]\n4=Device\n[HOSTS]\nmail=127.0.0.1\n[Device]\ndialno=555\n");
    Begin(kind, RulesFile(kind.rules, "device.json"), {"--xini-table", table});

    EXPECT_EQ(MAIL_RESULT_OK, Transfer()) << linktest::AppLog();
    const std::string log = linktest::AppLog();
    ASSERT_EQ(1, linktest::Count(log, "Updating ini file")) << log;
    ASSERT_FALSE(CInit().CurrentTypeHasIpDial()) << "the server's table was not taken";
    EXPECT_EQ(1, kind.hangUps(*device)) << device->Record() << log;
    EXPECT_FALSE(CIPDialBase::IsDeviceConnected());
    EXPECT_EQ(1, linktest::Count(log, "Finished.")) << log;
}

INSTANTIATE_TEST_SUITE_P(Kinds, TableWithoutTheDevice,
                         ::testing::Values(kAtModem, kSatelliteRouter, kHotspotTerminal, kAcceleratorRouter), KindName);

// The device closes its end of the device connection during the transfer
// (it started again) while the call stays up. The transfer's hang-up makes
// the connection again and ends the call: once, on the new connection.
TEST_P(DeviceSessionClosed, TheTransfersHangUpReachesTheDeviceAgain)
{
    const Kind& kind = GetParam();
    Begin(kind, RulesFile(kind.rules, "device.json"));
    std::unique_ptr<dialtest::Peer> back;
    OnStepDo([&](const std::string& step) {
        if (step != "downloaded" || back)
            return;
        device.reset(); // its end of the connection closes
        back = std::make_unique<dialtest::Peer>(kind.script,
                                                std::vector<std::string>{kind.rulesSwitch,
                                                                         RulesFile(kind.rulesBack, "back.json"),
                                                                         "--port", std::to_string(port)});
    });

    EXPECT_EQ(MAIL_RESULT_OK, Transfer()) << linktest::AppLog();
    ASSERT_TRUE(back) << "the transfer did not come to its download" << linktest::AppLog();
    ASSERT_EQ(port, back->Port());
    const std::string log = linktest::AppLog();
    EXPECT_EQ(1, kind.hangUps(*back)) << back->Record() << log;
    EXPECT_EQ(1, linktest::Count(log, "again to hang up")) << log;
    EXPECT_FALSE(CIPDialBase::IsDeviceConnected());
}

INSTANTIATE_TEST_SUITE_P(Kinds, DeviceSessionClosed,
                         ::testing::Values(kAtModem, kSatelliteRouter, kHotspotTerminal, kAcceleratorRouter), KindName);

namespace {

// When Stop comes, measured against the transfer's own hang-up at its end.
enum class StopAt {
    // During the transfer, before its end.
    BeforeTheTransfersHangUp,
    // While the device is still answering the transfer's hang-up.
    DuringTheTransfersHangUp,
    // Once the transfer has hung up, before its end is handled.
    AfterTheTransfersHangUp,
};

struct StopCase {
    Kind kind;
    // The device's rules: the answer to the hang-up comes slowly.
    const char* rules;
    StopAt at;
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.kind.name << static_cast<int>(c.at); }

std::string StopCaseName(const ::testing::TestParamInfo<StopCase>& info)
{
    const char* at[] = {"BeforeTheTransfersHangUp", "DuringTheTransfersHangUp", "AfterTheTransfersHangUp"};
    return std::string(info.param.kind.name) + at[static_cast<int>(info.param.at)];
}

class OneHangUpPerStop : public CallEnd, public ::testing::WithParamInterface<StopCase> {};

// Hands the ends of runs to the control, as the window does.
class EndSink : public wxEvtHandler {
public:
    explicit EndSink(CTransferControl*& control)
    {
        Bind(wxEVT_THREAD, [this, &control](wxThreadEvent& e) {
            if (e.GetId() == EVT_MAIL_DONE && control)
                control->OnRunFinished(e.GetExtraLong(), e.GetInt());
        });
    }
};

class QuietListener : public CTransferListener {
public:
    void OnTransferBusy(bool) override {}
    void OnTransferStarting() override {}
    void OnTransferSucceeded() override {}
    void OnTransferReset() override {}
};

class NoTimer : public CAppTimer {
public:
    void Start(int, bool) override {}
    void Stop() override {}
    bool IsRunning() const override { return false; }
};

} // namespace

// Stop hangs up on its own worker while the transfer thread, cancelled,
// hangs up its call as well: the device line gets one request to end the
// call, whichever comes first.
TEST_P(OneHangUpPerStop, TheDeviceIsAskedOnce)
{
    const StopCase& c = GetParam();
    Begin(c.kind, RulesFile(c.rules, "device.json"));
    // The transfer waits at its download until the test lets it go on.
    std::mutex mutex;
    std::condition_variable changed;
    bool atDownload = false, goOn = c.at != StopAt::BeforeTheTransfersHangUp;
    OnStepDo([&](const std::string& step) {
        if (step != "downloaded")
            return;
        std::unique_lock<std::mutex> lock(mutex);
        atDownload = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(120), [&] { return goOn; });
    });

    CTransferControl* control = nullptr;
    EndSink sink(control);
    QuietListener listener;
    CTransferControl real(listener, MakeTransferStarter(&sink), std::make_unique<NoTimer>());
    control = &real;
    ASSERT_TRUE(real.StartTransfer());

    switch (c.at) {
    case StopAt::BeforeTheTransfersHangUp: {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(120), [&] { return atDownload; }))
            << linktest::AppLog();
        lock.unlock();
        real.Stop();
        // The cancelled transfer goes on, to its own hang-up, while the
        // device still answers Stop's.
        ASSERT_TRUE(Eventually([&] { return c.kind.hangUps(*device) >= 1; })) << device->Record();
        lock.lock();
        goOn = true;
        changed.notify_all();
        break;
    }
    case StopAt::DuringTheTransfersHangUp:
        ASSERT_TRUE(Eventually([&] { return c.kind.hangUps(*device) >= 1; }, 120000))
            << device->Record() << linktest::AppLog();
        real.Stop();
        break;
    case StopAt::AfterTheTransfersHangUp:
        ASSERT_TRUE(Eventually([&] { return linktest::AppLog().find("Finished.") != std::string::npos; }, 120000))
            << linktest::AppLog();
        real.Stop();
        break;
    }
    ASSERT_TRUE(Eventually([&] {
        wxTheApp->ProcessPendingEvents();
        return !CTransferControl::IsBusy();
    })) << linktest::AppLog();
    EXPECT_FALSE(real.IsHangingUp());
    EXPECT_FALSE(CIPDialBase::IsDeviceConnected());
    EXPECT_EQ(1, c.kind.hangUps(*device)) << device->Record() << linktest::AppLog();
}

// Devices that answer the hang-up slowly: the modem its "OK", the terminal
// with the call ending for a while.
constexpr const char* kSlowModem = R"({"echo": true, "rules": [{"match": "ATZ", "reply": "OK\r\n"},
    {"match": "ATH", "reply": "OK\r\n", "delay": 1.5},
    {"match": "ATDT555", "reply": "CONNECT 19200\r\n"}], "default": "ERROR\r\n"})";
constexpr const char* kSlowTerminal = R"({"started": [1, 4], "stopped": [5, 5, 5, 5, 5, 5, 5, 5, 5, 5, "idle"]})";

INSTANTIATE_TEST_SUITE_P(Kinds, OneHangUpPerStop,
                         ::testing::Values(StopCase{kAtModem, kSlowModem, StopAt::BeforeTheTransfersHangUp},
                                           StopCase{kAtModem, kSlowModem, StopAt::DuringTheTransfersHangUp},
                                           StopCase{kAtModem, "at_modem.json", StopAt::AfterTheTransfersHangUp},
                                           StopCase{kHotspotTerminal, kSlowTerminal, StopAt::BeforeTheTransfersHangUp},
                                           StopCase{kHotspotTerminal, kSlowTerminal, StopAt::DuringTheTransfersHangUp},
                                           StopCase{kHotspotTerminal, kHotspotTerminal.rules,
                                                    StopAt::AfterTheTransfersHangUp}),
                         StopCaseName);

namespace {

class LinkRoads : public CallEnd, public ::testing::WithParamInterface<Kind> {};

// The connection table as a new one from the server leaves it: the type
// no longer names the device.
void TableWithoutDevice()
{
    testenv::WriteText(testenv::DataDir() + "/Net.Ini",
                       "[ISPS]\n4=Device\n[HOSTS]\nmail=127.0.0.1\n[Device]\ndialno=555\n");
}

} // namespace

// The other roads of a hang-up after the table changed: a link made only to
// hang up (Force Disconnect, Stop's worker, the end of the program) and the
// held link for another program each end the call that was dialled, once.
TEST_P(LinkRoads, EveryHangUpEndsTheCallThatWasDialled)
{
    const Kind& kind = GetParam();
    Begin(kind, RulesFile(kind.rules, "device.json"));
    {
        SCOPED_TRACE("a link made to hang up");
        CIPGlue dialler(nullptr, false);
        dialler.KeepLink(); // its own end hangs nothing up
        dialler.Connect();
        ASSERT_TRUE(CIPDialBase::IsDeviceConnected()) << linktest::AppLog();
        TableWithoutDevice();
        CIPGlue link(nullptr, false);
        EXPECT_TRUE(link.HangUp()) << device->Record() << linktest::AppLog();
        EXPECT_EQ(1, kind.hangUps(*device)) << device->Record() << linktest::AppLog();
    }
    {
        SCOPED_TRACE("the held link");
        UseDevice(kind, RulesFile(kind.rules, "again.json"));
        CHeldLinkControl held;
        std::string reply;
        ASSERT_TRUE(held.DialUp(reply)) << reply << linktest::AppLog();
        TableWithoutDevice();
        EXPECT_TRUE(held.HangUp(reply)) << reply << linktest::AppLog();
        EXPECT_EQ("disconnected", reply);
        EXPECT_EQ(1, kind.hangUps(*device)) << device->Record() << linktest::AppLog();
        EXPECT_FALSE(held.HoldsLink());
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, LinkRoads,
                         ::testing::Values(kAtModem, kSatelliteRouter, kHotspotTerminal, kAcceleratorRouter), KindName);
