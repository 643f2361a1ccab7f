// The held link's dial for a second launch, which nobody waits for: it runs
// on the control's own thread against the gateway-server simulator, reports
// there, and ends with the control. A hang-up a device refuses leaves the
// link held and up, to be asked again; a goodbye the gateway does not take,
// or a device that went away and came back, never keeps it held. The end of
// the link hangs the call up once; the operating system's dial-up is down
// only once pppd has ended.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <tuple>

#include "app/core/busyflag.h"
#include "app/core/heldlink.h"
#include "app/core/startup.h"
#include "app/linkkinds.h"
#include "dialers/dialerregistration.h"
#include "dialers/dialtest.h"
#include "dialers/externaldialerthread.h"
#include "dialers/ipdialbase.h"
#include "dialers/ipdialccp.h"
#include "platform/helpertool.h"
#include "platform/locationswitch.h"
#include "platform/pppdservice.h"
#include "support/fakehelpertool.h"
#include "support/testenv.h"
#include "transfer/gatewaysim.h"
#include "transfer/linkfixture.h"
#include "transfer/devicecall.h"
#include "transfer/dialsunderway.h"
#include "transfer/osdialservice.h"

using namespace linkkinds;

namespace {

// The outcome of a background dial; its callback may be held back until
// the test lets it go, which keeps the dial's thread running. The callback
// holds it, as a thread that may outlive its owner must.
struct Outcome : std::enable_shared_from_this<Outcome> {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<std::pair<bool, std::string>> result;
    bool hold = false;

    CHeldLinkControl::DialDone Callback()
    {
        return [self = shared_from_this()](bool ok, const std::string& reply) {
            std::unique_lock<std::mutex> lock(self->mutex);
            self->result.emplace(ok, reply);
            self->cv.notify_all();
            self->cv.wait(lock, [&] { return !self->hold; });
        };
    }
    bool Wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(60), [&] { return result.has_value(); });
    }
    std::optional<std::pair<bool, std::string>> Result()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return result;
    }
    void Release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            hold = false;
        }
        cv.notify_all();
    }
};

class HeldLinkControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        linktest::WriteNetIni();
        sim.AddAccount("captain", "s3cret");
        busy::Release();
    }
    void Use(int port, int timeoutSeconds = 5)
    {
        linktest::LinkSettings s;
        s.port = port;
        s.connectTimeout = timeoutSeconds;
        s.transferTimeout = timeoutSeconds;
        linktest::Apply(s);
    }
    void TearDown() override { busy::Release(); }

    gwsim::GatewaySim sim{testenv::DataDir() + "/sim"};
};

} // namespace

TEST_F(HeldLinkControlTest, BackgroundDialHoldsTheLinkAndOneRunsAtATime)
{
    ASSERT_TRUE(sim.Start());
    Use(sim.Port());
    CHeldLinkControl link;

    auto first = std::make_shared<Outcome>();
    first->hold = true;
    ASSERT_TRUE(link.DialUpInBackground(first->Callback()));
    ASSERT_TRUE(first->Wait());
    EXPECT_EQ(std::make_pair(true, std::string("connected")), *first->Result());
    // Its thread still runs: no second dial starts.
    EXPECT_FALSE(link.DialUpInBackground(std::make_shared<Outcome>()->Callback()));
    first->Release();

    EXPECT_TRUE(link.HoldsLink());
    EXPECT_TRUE(busy::IsSet());
    std::string status;
    EXPECT_TRUE(link.NetworkStatus(status));
    EXPECT_EQ("network up", status);

    // Once the first has ended, a dial starts and finds the link held.
    auto again = std::make_shared<Outcome>();
    bool started = false;
    for (int i = 0; i < 3000 && !started; ++i) {
        started = link.DialUpInBackground(again->Callback());
        if (!started)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(started);
    ASSERT_TRUE(again->Wait());
    EXPECT_EQ(std::make_pair(false, std::string("Transfer already in progress")), *again->Result());
    EXPECT_TRUE(link.HoldsLink());

    std::string reply;
    EXPECT_TRUE(link.HangUp(reply));
    EXPECT_EQ("disconnected", reply);
    EXPECT_FALSE(busy::IsSet());
    EXPECT_FALSE(CHeldLinkControl::IsAnyLinkHeld());
    EXPECT_TRUE(sim.WaitFor([&] { return sim.Up(1).find("BYE") != std::string::npos; }));
}

TEST_F(HeldLinkControlTest, FailedBackgroundDialReleasesWhatItTook)
{
    ASSERT_TRUE(sim.Start({"--refuse-logins"}));
    Use(sim.Port());
    CHeldLinkControl link;
    auto outcome = std::make_shared<Outcome>();
    ASSERT_TRUE(link.DialUpInBackground(outcome->Callback()));
    ASSERT_TRUE(outcome->Wait());
    const auto result = *outcome->Result();
    EXPECT_FALSE(result.first);
    EXPECT_NE(std::string::npos, result.second.find("ERROR")) << result.second;
    EXPECT_FALSE(link.HoldsLink());
    EXPECT_FALSE(busy::IsSet());
    EXPECT_FALSE(CHeldLinkControl::IsAnyLinkHeld());
}

// The window goes while the dial waits on a server that never answers (and
// timeouts far beyond the test's time): the dial is cancelled and ends
// with the control, holding nothing.
TEST_F(HeldLinkControlTest, DialEndsWithTheControl)
{
    ASSERT_TRUE(sim.Start({"--silent", "--idle", "3600"}));
    Use(sim.Port(), 3600);
    auto outcome = std::make_shared<Outcome>();
    {
        CHeldLinkControl link;
        ASSERT_TRUE(link.DialUpInBackground(outcome->Callback()));
        ASSERT_TRUE(sim.WaitFor([&] { return sim.Up(1).find("login") != std::string::npos; }, 60000));
        EXPECT_TRUE(link.IsDialing());
    }
    const auto result = outcome->Result();
    ASSERT_TRUE(result.has_value()) << "the dial's thread outlived the control";
    EXPECT_FALSE(result->first);
    EXPECT_FALSE(busy::IsSet());
    EXPECT_FALSE(CHeldLinkControl::IsAnyLinkHeld());
}

namespace {

// A device that refuses the first hang-up of a held link and takes the
// second: the link is not reported down until the device took it, and each
// hang-up asks the device again.
struct RefusingDevice {
    const char* name;
    const char* script;
    const char* config;
    const char* keys;
    // What one request of the device's hang-up looks like in its record.
    std::function<int(const dialtest::Peer&)> hangUpRequests;
};

// The device dialers registered, quick in their pauses, the device closed.
class DeviceDialing : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_devices.Begin();
    }
    void TearDown() override
    {
        m_devices.End();
    }

private:
    linkkinds::QuickDevices m_devices;
};

class RefusedHangUp : public DeviceDialing, public ::testing::WithParamInterface<RefusingDevice> {};

} // namespace

TEST_P(RefusedHangUp, TheLinkStaysUpUntilTheDeviceTakesTheHangUp)
{
    const RefusingDevice& d = GetParam();
    gwsim::GatewaySim gateway(testenv::DataDir() + "/gw");
    gateway.AddAccount("captain", "s3cret");
    ASSERT_TRUE(gateway.Start());
    dialtest::Peer device(d.script, {"--config", dialtest::WriteRules("device.json", d.config)});
    dialtest::SetUpDeviceType(std::string(d.keys) + "ipdialno=127.0.0.1\nipdialport=" + std::to_string(device.Port()) +
                              "\nipconto=5\n");
    CRegistry& r = GetRegistry();
    r.m_GatewayInfo.gateway = "127.0.0.1";
    r.m_GatewayInfo.xport = gateway.Port();
    r.m_GatewayInfo.connection_timeout = 5;
    r.m_GatewayInfo.xfer_timeout = 5;
    r.m_GatewayInfo.bTimeOutOverride = true;
    r.SaveGateway();
    r.SaveConnection();
    r.SaveZIB();

    CHeldLinkControl link;
    std::string reply;
    ASSERT_TRUE(link.DialUp(reply)) << reply << linktest::AppLog();
    EXPECT_EQ(0, d.hangUpRequests(device));

    EXPECT_FALSE(link.HangUp(reply));
    EXPECT_EQ(CExternalDialerThread::kHangUpNotConfirmed, reply);
    EXPECT_NE(std::string::npos, linktest::AppLog().find(CExternalDialerThread::kHangUpNotConfirmed));
    EXPECT_EQ(1, d.hangUpRequests(device)) << device.Record();
    std::string status;
    EXPECT_TRUE(link.NetworkStatus(status));
    EXPECT_EQ("network up", status);
    EXPECT_TRUE(link.HoldsLink());
    EXPECT_TRUE(busy::IsSet()); // no transfer dials over the held link meanwhile

    EXPECT_TRUE(link.HangUp(reply)) << reply << linktest::AppLog();
    EXPECT_EQ("disconnected", reply);
    EXPECT_EQ(2, d.hangUpRequests(device)) << device.Record();
    EXPECT_FALSE(link.NetworkStatus(status));
    EXPECT_EQ("network down", status);
    EXPECT_FALSE(busy::IsSet());
    // The goodbye went once; a hang-up the device took is not asked again.
    EXPECT_TRUE(gateway.WaitFor([&] { return gateway.Up(1).find("BYE") != std::string::npos; }));
    EXPECT_EQ(gateway.Up(1).find("BYE"), gateway.Up(1).rfind("BYE"));
    EXPECT_EQ(2, d.hangUpRequests(device)) << device.Record();
}

INSTANTIATE_TEST_SUITE_P(
    Devices, RefusedHangUp,
    ::testing::Values(
        // The disconnect answered with an error; the WAN stays Connected
        // until the second one.
        RefusingDevice{"SatelliteRouter", "sat_router.py",
                       R"({"states": [0, 0, 1, 2, 2, 2, 3, 0], "errors": {"5,4": [5]}})", "ipproto=ccp\n",
                       [](const dialtest::Peer& p) { return CountRows(p, "REQ", "REQ\t5\t4\t"); }},
        // The stop answered with an error; the terminal stays connected.
        RefusingDevice{"HotspotTerminal", "hotspot.py",
                       R"({"started": [1, 4], "stopped": [5, "idle"], "errors": {"performTask": [0, 1]}})",
                       "ipproto=maxwell\n",
                       [](const dialtest::Peer& p) { return CountRows(p, "REQ", "performTask") - 1; }}),
    [](const ::testing::TestParamInfo<RefusingDevice>& info) { return std::string(info.param.name); });

namespace {

// A device kept raising the call for as long as it is asked.
struct RaisingDevice {
    const char* name;
    const char* script;
    const char* config;
    const char* keys;
    // The kind of the record's rows, and the row of the request that raises
    // the call and of the one that ends it.
    const char* kind;
    const char* raise;
    const char* end;
};

class CancelledDial : public DeviceDialing, public ::testing::WithParamInterface<RaisingDevice> {};

// Waits (within a generous cap) until `check` holds.
template <class F> bool Eventually(F check)
{
    for (int i = 0; i < 600; ++i) {
        if (check())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return check();
}

} // namespace

// The control goes (the program ends, "kill") while the dial waits for a
// device already asked to raise the call: the device is asked to end it all
// the same, or the call would come up with nobody to end it.
TEST_P(CancelledDial, TheDeviceAskedToRaiseTheCallIsAskedToEndIt)
{
    const RaisingDevice& d = GetParam();
    gwsim::GatewaySim gateway(testenv::DataDir() + "/gw");
    gateway.AddAccount("captain", "s3cret");
    ASSERT_TRUE(gateway.Start());
    dialtest::Peer device(d.script, {"--config", dialtest::WriteRules("device.json", d.config)});
    dialtest::SetUpDeviceType(std::string(d.keys) + "ipdialno=127.0.0.1\nipdialport=" + std::to_string(device.Port()) +
                              "\nipconto=60\n");
    CRegistry& r = GetRegistry();
    r.m_GatewayInfo.gateway = "127.0.0.1";
    r.m_GatewayInfo.xport = gateway.Port();
    r.m_GatewayInfo.connection_timeout = 60;
    r.m_GatewayInfo.bTimeOutOverride = true;
    r.SaveGateway();
    r.SaveConnection();

    auto outcome = std::make_shared<Outcome>();
    {
        CHeldLinkControl link;
        ASSERT_TRUE(link.DialUpInBackground(outcome->Callback()));
        ASSERT_TRUE(Eventually([&] { return CountRows(device, d.kind, d.raise) == 1; })) << device.Record();
    }
    const auto result = outcome->Result();
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->first);
    EXPECT_TRUE(Eventually([&] { return CountRows(device, d.kind, d.end) == 1; }))
        << device.Record() << linktest::AppLog();
    EXPECT_FALSE(busy::IsSet());
    EXPECT_FALSE(CHeldLinkControl::IsAnyLinkHeld());
}

INSTANTIATE_TEST_SUITE_P(Devices, CancelledDial,
                         ::testing::Values(
                             // The terminal reports its connection under way; "set state" 1
                             // starts it, 0 stops it.
                             RaisingDevice{"HotspotTerminal", "hotspot.py", R"({"started": [1], "stopped": ["idle"]})",
                                           "ipproto=maxwell\n", "OPT", "set state\t31", "set state\t30"},
                             // The WAN reports Connecting.
                             RaisingDevice{"SatelliteRouter", "sat_router.py", R"({"states": [0, 0, 1]})",
                                           "ipproto=ccp\n", "REQ", "REQ\t4\t4\t", "REQ\t5\t4\t"}),
                         [](const ::testing::TestParamInfo<RaisingDevice>& info) {
                             return std::string(info.param.name);
                         });

namespace {

class HeldLinkKinds : public DeviceDialing, public ::testing::WithParamInterface<LinkKind> {};

} // namespace

// The gateway ends a session that sends nothing for its idle time; the held
// link's goodbye then fails. That is no device refusing its hang-up: the
// hang-up itself says whether the link went down, and nothing stays held.
TEST_P(HeldLinkKinds, AGatewaySessionClosedWhileHeldDoesNotKeepTheLinkHeld)
{
    const LinkKind& kind = GetParam();
    gwsim::GatewaySim gateway(testenv::DataDir() + "/gw");
    gateway.AddAccount("captain", "s3cret");
    ASSERT_TRUE(gateway.Start({"--idle", "2"}));
    std::unique_ptr<dialtest::Peer> device;
    std::unique_ptr<StandInPppd> pppd;
    StartLink(kind, gateway.Port(), device, pppd);
    // Up to the hang-up: the device asked to end the call so many times, or
    // pppd still running.
    auto callEnded = [&](int times) { return device ? kind.hangUps(*device) == times : !pppd->Up(); };

    CHeldLinkControl link;
    std::string reply;
    ASSERT_TRUE(link.DialUp(reply)) << reply << linktest::AppLog();
    ASSERT_TRUE(gateway.WaitFor([&] { return ClosedSessions(gateway) == 1; }, 60000));
    EXPECT_FALSE(callEnded(1));

    EXPECT_TRUE(link.HangUp(reply)) << linktest::AppLog();
    EXPECT_EQ("disconnected", reply);
    EXPECT_TRUE(callEnded(1)) << (device ? device->Record() : "") << linktest::AppLog();
    std::string status;
    EXPECT_FALSE(link.NetworkStatus(status));
    EXPECT_EQ("network down", status);
    EXPECT_FALSE(link.HoldsLink());
    EXPECT_FALSE(busy::IsSet());

    // Nothing is left held: a new dial raises the link, and its hang-up
    // takes it down again.
    ASSERT_TRUE(link.DialUp(reply)) << reply << linktest::AppLog();
    EXPECT_EQ("connected", reply);
    EXPECT_TRUE(link.HangUp(reply)) << linktest::AppLog();
    EXPECT_EQ("disconnected", reply);
    EXPECT_TRUE(callEnded(2)) << (device ? device->Record() : "") << linktest::AppLog();
    EXPECT_FALSE(busy::IsSet());
    EXPECT_FALSE(CHeldLinkControl::IsAnyLinkHeld());
}

INSTANTIATE_TEST_SUITE_P(Kinds, HeldLinkKinds,
                         ::testing::Values(kAtModem, kSatelliteRouter, kHotspotTerminal, kAcceleratorRouter, kDialUp),
                         [](const ::testing::TestParamInfo<LinkKind>& info) { return std::string(info.param.name); });

// Two hang-ups at once (two sessions of the control port) of a terminal
// that keeps reporting the call up: the second waits for the first, and
// neither it nor "status" says the link is down while it is still held.
TEST_F(DeviceDialing, ASecondHangUpAnswersByTheFirstOnesOutcome)
{
    gwsim::GatewaySim gateway(testenv::DataDir() + "/gw");
    gateway.AddAccount("captain", "s3cret");
    ASSERT_TRUE(gateway.Start());
    dialtest::Peer device("hotspot.py",
                          {"--config", dialtest::WriteRules("device.json", R"({"started": [1, 4], "stopped": [4]})")});
    UseDevice(kHotspotTerminal, device.Port(), gateway.Port());
    GetDialerTiming().pollDeadlineMs = 3000; // the terminal's hang-up gives up soon

    CHeldLinkControl link;
    std::string reply;
    ASSERT_TRUE(link.DialUp(reply)) << reply << linktest::AppLog();
    std::string first;
    std::thread firstHangUp([&] { link.HangUp(first); });
    // The first hang-up has asked the terminal to stop, and polls it.
    for (int i = 0; i < 600 && CountRows(device, "REQ", "performTask") < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(2, CountRows(device, "REQ", "performTask")) << device.Record();
    std::string status;
    EXPECT_TRUE(link.NetworkStatus(status));
    EXPECT_EQ("network up", status);
    EXPECT_TRUE(link.HoldsLink());

    std::string second;
    EXPECT_FALSE(link.HangUp(second));
    firstHangUp.join();
    EXPECT_EQ(CExternalDialerThread::kHangUpNotConfirmed, first);
    EXPECT_EQ(CExternalDialerThread::kHangUpNotConfirmed, second);
    // The second asked the terminal again.
    EXPECT_EQ(3, CountRows(device, "REQ", "performTask")) << device.Record();
    EXPECT_TRUE(link.HoldsLink());
    EXPECT_TRUE(link.NetworkStatus(status));
    EXPECT_TRUE(busy::IsSet());
}

namespace {

// What the user does once the device answers again at its address; or
// before that, a dial through another device at another address, and a
// hang-up once the first answers.
enum class Then { HangUp, DialUp, DialUpAtAnotherAddress };

void PrintTo(Then then, std::ostream* out)
{
    *out << (then == Then::HangUp ? "hangup" : then == Then::DialUp ? "dialup" : "dialup elsewhere");
}

class DeviceGone : public DeviceDialing, public ::testing::WithParamInterface<std::tuple<LinkKind, Then>> {};

} // namespace

// The device goes away while the link is held (its end of the device
// connection closes) and comes back on its address with the call still up.
// A hang-up meanwhile cannot be confirmed and says so; a call through
// another device meanwhile leaves it noted; once the device answers, the
// next hang-up or dial reaches it on a new connection, and nothing stays
// locked.
TEST_P(DeviceGone, OnceTheDeviceAnswersAgainItIsReached)
{
    const auto& [kind, then] = GetParam();
    gwsim::GatewaySim gateway(testenv::DataDir() + "/gw");
    gateway.AddAccount("captain", "s3cret");
    ASSERT_TRUE(gateway.Start({"--idle", "300"}));
    auto device = std::make_unique<dialtest::Peer>(
        kind.script, std::vector<std::string>{kind.rulesSwitch, RulesFile(kind.rules, "device.json")});
    const int port = device->Port();
    UseDevice(kind, port, gateway.Port());

    CHeldLinkControl link;
    std::string reply, status;
    ASSERT_TRUE(link.DialUp(reply)) << reply << linktest::AppLog();
    device.reset(); // gone: its end of the device connection closes

    EXPECT_FALSE(link.HangUp(reply));
    EXPECT_EQ(CExternalDialerThread::kHangUpNotConfirmed, reply);
    EXPECT_TRUE(link.NetworkStatus(status)); // nobody can tell
    EXPECT_TRUE(busy::IsSet());

    if (then == Then::DialUpAtAnotherAddress) {
        // Another device at another address: the dial reaches it there.
        // The call of the first one is not forgotten by it: it may still
        // be up until the first device confirms its end.
        dialtest::Peer elsewhere(kind.script, {kind.rulesSwitch, RulesFile(kind.rules, "elsewhere.json")});
        UseDevice(kind, elsewhere.Port(), gateway.Port());
        EXPECT_TRUE(link.DialUp(reply)) << reply << linktest::AppLog();
        EXPECT_EQ("connected", reply);
        EXPECT_FALSE(link.HangUp(reply)) << linktest::AppLog();
        EXPECT_EQ(CExternalDialerThread::kHangUpNotConfirmed, reply);
        EXPECT_EQ(1, kind.hangUps(elsewhere)) << elsewhere.Record() << linktest::AppLog();
        EXPECT_NE(std::string::npos, linktest::AppLog().find("may still be up: its hang-up was not confirmed"));
        EXPECT_TRUE(link.NetworkStatus(status));
        EXPECT_FALSE(link.HoldsLink());
        EXPECT_FALSE(busy::IsSet());
    }
    const std::unique_ptr<dialtest::Peer> answering = AnsweringAgain(kind, port);
    dialtest::Peer& back = *answering;
    ASSERT_EQ(port, back.Port());
    if (then != Then::DialUp) {
        EXPECT_TRUE(link.HangUp(reply)) << linktest::AppLog();
        EXPECT_EQ("disconnected", reply);
        EXPECT_EQ(1, kind.hangUps(back)) << back.Record() << linktest::AppLog();
    } else {
        // The dial ends the call in doubt first, then raises its own.
        EXPECT_TRUE(link.DialUp(reply)) << reply << linktest::AppLog();
        EXPECT_EQ("connected", reply);
        EXPECT_EQ(1, kind.hangUps(back)) << back.Record() << linktest::AppLog();
        EXPECT_TRUE(link.HangUp(reply)) << linktest::AppLog();
        EXPECT_EQ("disconnected", reply);
        EXPECT_EQ(2, kind.hangUps(back)) << back.Record() << linktest::AppLog();
    }
    EXPECT_FALSE(link.NetworkStatus(status));
    EXPECT_FALSE(link.HoldsLink());
    EXPECT_FALSE(busy::IsSet());
    EXPECT_FALSE(CHeldLinkControl::IsAnyLinkHeld());
}

INSTANTIATE_TEST_SUITE_P(Kinds, DeviceGone,
                         ::testing::Combine(::testing::Values(kAtModem, kSatelliteRouter, kHotspotTerminal,
                                                              kAcceleratorRouter),
                                            ::testing::Values(Then::HangUp, Then::DialUp,
                                                              Then::DialUpAtAnotherAddress)),
                         [](const ::testing::TestParamInfo<std::tuple<LinkKind, Then>>& info) {
                             const Then then = std::get<1>(info.param);
                             return std::string(std::get<0>(info.param).name) +
                                 (then == Then::HangUp       ? "ThenHangUp"
                                      : then == Then::DialUp ? "ThenDialUp"
                                                             : "ThenDialUpAtAnotherAddress");
                         });

namespace {

// What became of the device while the link was held, before its end.
enum class Meanwhile {
    Nothing,
    // It went away and came back on its address with the call still up:
    // its connection is gone before the hang-up.
    WentAwayAndCameBack,
};

void PrintTo(Meanwhile m, std::ostream* out) { *out << (m == Meanwhile::Nothing ? "nothing" : "went away"); }

class HeldLinkEnd : public DeviceDialing, public ::testing::WithParamInterface<std::tuple<LinkKind, Meanwhile>> {};

} // namespace

// The control that holds the link ends (every end of the program ends it:
// a signal, "kill", the lost display, the exit) and hangs the call up once.
// A device that confirmed the hang-up is not reached again: one request to
// end the call and no second login. Only a connection gone before the
// hang-up is made again, once.
TEST_P(HeldLinkEnd, TheDeviceIsAskedOnceAndNotLoggedInAgain)
{
    const auto& [kind, meanwhile] = GetParam();
    gwsim::GatewaySim gateway(testenv::DataDir() + "/gw");
    gateway.AddAccount("captain", "s3cret");
    ASSERT_TRUE(gateway.Start({"--idle", "300"}));
    auto device = std::make_unique<dialtest::Peer>(
        kind.script, std::vector<std::string>{kind.rulesSwitch, RulesFile(kind.rules, "device.json")});
    const int port = device->Port();
    UseDevice(kind, port, gateway.Port());
    {
        CHeldLinkControl link;
        std::string reply;
        ASSERT_TRUE(link.DialUp(reply)) << reply << linktest::AppLog();
        EXPECT_EQ(1, kind.logins(*device)) << device->Record();
        if (meanwhile == Meanwhile::WentAwayAndCameBack) {
            device.reset();
            device = AnsweringAgain(kind, port);
            ASSERT_EQ(port, device->Port());
        }
    } // its end hangs up
    EXPECT_TRUE(Eventually([&] { return kind.hangUps(*device) >= 1; })) << device->Record() << linktest::AppLog();
    EXPECT_EQ(1, kind.hangUps(*device)) << device->Record() << linktest::AppLog();
    EXPECT_EQ(1, kind.logins(*device)) << device->Record() << linktest::AppLog();
    const std::string log = linktest::AppLog();
    EXPECT_EQ(meanwhile == Meanwhile::Nothing ? 0 : 1, linktest::Count(log, "again to hang up")) << log;
    EXPECT_FALSE(busy::IsSet());
    EXPECT_FALSE(CHeldLinkControl::IsAnyLinkHeld());
}

INSTANTIATE_TEST_SUITE_P(Kinds, HeldLinkEnd,
                         ::testing::Combine(::testing::Values(kAtModem, kSatelliteRouter, kHotspotTerminal,
                                                              kAcceleratorRouter),
                                            ::testing::Values(Meanwhile::Nothing, Meanwhile::WentAwayAndCameBack)),
                         [](const ::testing::TestParamInfo<std::tuple<LinkKind, Meanwhile>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                 (std::get<1>(info.param) == Meanwhile::Nothing ? "" : "WentAwayAndCameBack");
                         });

// The operating system's dial-up is down once pppd has ended, not when it
// has only been asked to end: pppd that takes seconds to end is reported
// down only after it ended, and "status" never says down before.
TEST_F(DeviceDialing, TheDialUpIsDisconnectedOnlyOncePppdHasEnded)
{
    gwsim::GatewaySim gateway(testenv::DataDir() + "/gw");
    gateway.AddAccount("captain", "s3cret");
    ASSERT_TRUE(gateway.Start({"--idle", "300"}));
    StandInPppd pppd("3", COSDialService::kHangUpLimit * 1000); // ends 3 s after SIGTERM
    UseDialUp(gateway.Port());

    CHeldLinkControl link;
    std::string reply;
    ASSERT_TRUE(link.DialUp(reply)) << reply << linktest::AppLog();
    ASSERT_TRUE(pppd.Up());
    std::atomic<bool> done{false};
    bool hungUp = false, upWhenAnswered = true;
    std::string answer;
    std::thread hangUp([&] {
        hungUp = link.HangUp(answer);
        upWhenAnswered = pppd.Up();
        done.store(true);
    });
    while (!done.load()) {
        std::string status;
        if (!link.NetworkStatus(status)) {
            EXPECT_FALSE(pppd.Up()) << "\"" << status << "\" while pppd still runs";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    hangUp.join();
    EXPECT_TRUE(hungUp) << answer << linktest::AppLog();
    EXPECT_EQ("disconnected", answer);
    EXPECT_FALSE(upWhenAnswered) << "\"disconnected\" while pppd still runs";
    std::string status;
    EXPECT_FALSE(link.NetworkStatus(status));
    EXPECT_FALSE(busy::IsSet());
    EXPECT_FALSE(CHeldLinkControl::IsAnyLinkHeld());
}

// pppd that does not end when asked leaves the link held and up, with the
// warning, as a device that does not confirm its hang-up does; once pppd is
// gone, the next hang-up finds it so and lets the link go.
TEST_F(DeviceDialing, PppdThatDoesNotEndLeavesTheLinkHeldAndUp)
{
    gwsim::GatewaySim gateway(testenv::DataDir() + "/gw");
    gateway.AddAccount("captain", "s3cret");
    ASSERT_TRUE(gateway.Start({"--idle", "300"}));
    StandInPppd pppd("null", 1000); // ignores SIGTERM
    UseDialUp(gateway.Port());

    CHeldLinkControl link;
    std::string reply, status;
    ASSERT_TRUE(link.DialUp(reply)) << reply << linktest::AppLog();
    EXPECT_FALSE(link.HangUp(reply)) << linktest::AppLog();
    EXPECT_EQ(CExternalDialerThread::kHangUpNotConfirmed, reply);
    EXPECT_NE(std::string::npos, linktest::AppLog().find(CExternalDialerThread::kHangUpNotConfirmed));
    EXPECT_TRUE(pppd.Up());
    EXPECT_TRUE(link.NetworkStatus(status));
    EXPECT_EQ("network up", status);
    EXPECT_TRUE(link.HoldsLink());
    EXPECT_TRUE(busy::IsSet());

    pppd.Kill();
    EXPECT_TRUE(link.HangUp(reply)) << linktest::AppLog();
    EXPECT_EQ("disconnected", reply);
    EXPECT_FALSE(link.NetworkStatus(status));
    EXPECT_FALSE(busy::IsSet());
    EXPECT_FALSE(CHeldLinkControl::IsAnyLinkHeld());
}

namespace {

class UnconfirmedEnd : public DeviceDialing, public ::testing::WithParamInterface<LinkKind> {};

} // namespace

// The device is gone for good when the control that holds the link ends:
// its hang-up cannot be confirmed, and the application log's last line says
// the link may still be up, for every kind of device.
TEST_P(UnconfirmedEnd, TheLastLineSaysTheLinkMayStillBeUp)
{
    const LinkKind& kind = GetParam();
    gwsim::GatewaySim gateway(testenv::DataDir() + "/gw");
    gateway.AddAccount("captain", "s3cret");
    ASSERT_TRUE(gateway.Start({"--idle", "300"}));
    auto device = std::make_unique<dialtest::Peer>(
        kind.script, std::vector<std::string>{kind.rulesSwitch, RulesFile(kind.rules, "device.json")});
    UseDevice(kind, device->Port(), gateway.Port());
    {
        CHeldLinkControl link;
        std::string reply;
        ASSERT_TRUE(link.DialUp(reply)) << reply << linktest::AppLog();
        device.reset(); // gone, and does not come back
    } // its end hangs up
    const std::string log = linktest::AppLog();
    const std::string last = log.substr(log.rfind('\n', log.size() - 2) + 1);
    EXPECT_NE(std::string::npos, last.find("the link may still be up")) << log;
    EXPECT_FALSE(busy::IsSet());
    EXPECT_FALSE(CHeldLinkControl::IsAnyLinkHeld());
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnconfirmedEnd,
                         ::testing::Values(kAtModem, kSatelliteRouter, kHotspotTerminal, kAcceleratorRouter),
                         [](const ::testing::TestParamInfo<LinkKind>& info) { return std::string(info.param.name); });

namespace {

// A device that never saw a dial order: the dial fails before it, and the
// hang-up of the failed dial cannot reach the device either.
struct NeverDialled {
    const char* name;
    LinkKind kind;
    // The simulator's switches, besides its port files.
    std::vector<std::string> args;
};

void PrintTo(const NeverDialled& row, std::ostream* out) { *out << row.name; }

class DialThatNeverReachedItsDevice : public DeviceDialing, public ::testing::WithParamInterface<NeverDialled> {};

} // namespace

// Nothing of a dial that never reached its device is in doubt: the status
// says the network is down, "hangup" finds nothing, and the next dial, to
// the device at a corrected address, dials it.
TEST_P(DialThatNeverReachedItsDevice, LeavesNothingInDoubtAndTheNextDialDials)
{
    const NeverDialled& row = GetParam();
    const LinkKind& kind = row.kind;
    gwsim::GatewaySim gateway(testenv::DataDir() + "/gw");
    gateway.AddAccount("captain", "s3cret");
    ASSERT_TRUE(gateway.Start({"--idle", "300"}));
    std::vector<std::string> args = row.args;
    for (std::string& a : args)
        if (a.starts_with("{"))
            a = dialtest::WriteRules("bad.json", a);
    dialtest::Peer bad(kind.script, args);
    UseDevice(kind, bad.Port(), gateway.Port());

    CHeldLinkControl link;
    std::string reply, status;
    EXPECT_FALSE(link.DialUp(reply)) << linktest::AppLog();
    EXPECT_FALSE(link.NetworkStatus(status)) << linktest::AppLog();
    EXPECT_EQ("network down", status);
    EXPECT_FALSE(link.HangUp(reply));
    EXPECT_EQ("warning: previously disconnected", reply);
    EXPECT_FALSE(busy::IsSet());

    // The user corrects the device's address.
    dialtest::Peer good(kind.script, {kind.rulesSwitch, RulesFile(kind.rules, "device.json")});
    UseDevice(kind, good.Port(), gateway.Port());
    EXPECT_TRUE(link.DialUp(reply)) << reply << linktest::AppLog();
    EXPECT_EQ("connected", reply);
    EXPECT_EQ(1, kind.logins(good)) << good.Record();
    EXPECT_TRUE(link.HangUp(reply)) << linktest::AppLog();
    EXPECT_EQ("disconnected", reply);
    EXPECT_EQ(1, kind.hangUps(good)) << good.Record();
    EXPECT_FALSE(link.NetworkStatus(status));
    EXPECT_FALSE(busy::IsSet());
}

INSTANTIATE_TEST_SUITE_P(
    Devices, DialThatNeverReachedItsDevice,
    ::testing::Values(NeverDialled{"SilentModem", kAtModem, {"--mode", "silence"}},
                      NeverDialled{"ModemThatClosesAtOnce", kAtModem, {"--mode", "close"}},
                      NeverDialled{"RingingModem", kAtModem, {"--mode", "ring"}},
                      NeverDialled{"ModemOfBlankLines", kAtModem, {"--mode", "blanks"}},
                      NeverDialled{"TerminalThatRefusesTheLogin",
                                   kHotspotTerminal,
                                   {"--config", R"({"password": "another"})"}},
                      NeverDialled{"SilentSatelliteRouter", kSatelliteRouter, {"--config", R"({"silence": true})"}}),
    [](const ::testing::TestParamInfo<NeverDialled>& info) { return std::string(info.param.name); });

namespace {

// A terminal that reports the call up and never ends it when asked.
constexpr const char* kTerminalThatKeepsTheCall = R"({"started": [1, 4], "stopped": [5]})";

// A transfer's own link: dialled, then closed (its hang-up) on a thread.
struct TransferLink {
    CIPGlue link{nullptr, false};
    void Dial() { link.Connect(); }
};

} // namespace

// A device dial that failed before it reached its device, then a dial-up
// left open: Force Disconnect ends the dial-up.
TEST_F(DeviceDialing, ForceDisconnectEndsADialUpLeftOpenAfterAFailedDeviceDial)
{
    gwsim::GatewaySim gateway(testenv::DataDir() + "/gw");
    gateway.AddAccount("captain", "s3cret");
    ASSERT_TRUE(gateway.Start({"--idle", "300"}));
    StandInPppd pppd("0", COSDialService::kHangUpLimit * 1000);
    dialtest::Peer off(kAtModem.script, {"--mode", "refuse"});
    UseDevice(kAtModem, off.Port(), gateway.Port());
    {
        CIPGlue failed(nullptr, false);
        EXPECT_THROW(failed.Connect(), CBlockingSocketException);
    }
    UseDialUp(gateway.Port());
    {
        CIPGlue open(nullptr, false);
        open.KeepLink(); // left open
        open.Connect();
    }
    ASSERT_TRUE(pppd.Up()) << linktest::AppLog();

    CHeldLinkControl control;
    auto outcome = std::make_shared<Outcome>();
    ASSERT_TRUE(control.ForceDisconnect(outcome->Callback()));
    ASSERT_TRUE(outcome->Wait());
    EXPECT_EQ("disconnected", outcome->Result()->second) << linktest::AppLog();
    EXPECT_FALSE(pppd.Up()) << linktest::AppLog();
    std::string status;
    EXPECT_FALSE(control.NetworkStatus(status));
}

// The transfer's own hang-up is not confirmed: "hangup" then asks the
// terminal that was dialled, as Force Disconnect does, and while a hang-up
// polls the terminal "status" never says the network is down. The next
// dial asks the terminal once more, within a bound of its own however long
// the terminal's polls would take, and then dials.
TEST_F(DeviceDialing, ACallInDoubtIsAskedAgainAndNeverKeepsTheDialOut)
{
    gwsim::GatewaySim gateway(testenv::DataDir() + "/gw");
    gateway.AddAccount("captain", "s3cret");
    ASSERT_TRUE(gateway.Start({"--idle", "300"}));
    dialtest::Peer terminal(kHotspotTerminal.script,
                            {"--config", dialtest::WriteRules("device.json", kTerminalThatKeepsTheCall)});
    UseDevice(kHotspotTerminal, terminal.Port(), gateway.Port());
    GetDialerTiming().pollDeadlineMs = 3000;

    CHeldLinkControl control;
    std::string status, reply;
    {
        TransferLink transfer;
        transfer.Dial();
        std::atomic<bool> done{false};
        std::thread closing([&] {
            transfer.link.CloseLink();
            done.store(true);
        });
        // The stop went out; the terminal keeps the call up meanwhile.
        bool saidDown = false;
        while (!done.load()) {
            if (kHotspotTerminal.hangUps(terminal) >= 1 && !control.NetworkStatus(status))
                saidDown = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        closing.join();
        EXPECT_FALSE(saidDown) << "\"network down\" while the hang-up ran";
    }
    ASSERT_EQ(1, kHotspotTerminal.hangUps(terminal)) << terminal.Record() << linktest::AppLog();
    EXPECT_TRUE(control.NetworkStatus(status));
    EXPECT_EQ("network up", status);

    EXPECT_FALSE(control.HangUp(reply)) << linktest::AppLog();
    EXPECT_EQ(CExternalDialerThread::kHangUpNotConfirmed, reply);
    EXPECT_EQ(2, kHotspotTerminal.hangUps(terminal)) << terminal.Record() << linktest::AppLog();
    EXPECT_TRUE(control.NetworkStatus(status));

    GetDialerTiming().pollDeadlineMs = 10 * 60 * 1000;
    auto outcome = std::make_shared<Outcome>();
    ASSERT_TRUE(control.DialUpInBackground(outcome->Callback()));
    ASSERT_TRUE(outcome->Wait()) << "the dial waits on the call in doubt" << linktest::AppLog();
    EXPECT_EQ("connected", outcome->Result()->second) << linktest::AppLog();
    EXPECT_EQ(3, kHotspotTerminal.hangUps(terminal)) << terminal.Record() << linktest::AppLog();
    EXPECT_EQ(1, linktest::Count(linktest::AppLog(), "may still be up: its hang-up was not confirmed. The dial goes on"))
        << linktest::AppLog();
    GetDialerTiming().pollDeadlineMs = 3000; // the control's end hangs up
}

namespace {

// The dial that comes after a call was left in doubt, its device silent.
enum class NextDial {
    // To the same device, still gone: it fails before its dial order.
    FailsBeforeItsOrder,
    // To the same address, where something takes the connection and says
    // nothing: Force Disconnect ends it before its dial order.
    EndedByForceDisconnectBeforeItsOrder,
    // Through another device of the same kind at another address: it works,
    // and its hang-up is confirmed.
    WorksThroughAnotherAddress,
    // Through a device of another kind: it works, and its hang-up is
    // confirmed.
    WorksThroughAnotherKind,
};

struct LaterDial {
    const char* name;
    LinkKind kind;
    NextDial next;
};

void PrintTo(const LaterDial& row, std::ostream* out) { *out << row.name; }

class CallInDoubt : public DeviceDialing, public ::testing::WithParamInterface<LaterDial> {};

} // namespace

// A device raises the call and then answers nothing: its hang-up is not
// confirmed and the call is in doubt. A later dial, whether it fails before
// its order, is ended before it by Force Disconnect, or works through
// another device, never forgets it: "status" says the network is up, the
// note keeps it, a kill and the next start know it, and once the device
// answers again the hang-up reaches it.
TEST_P(CallInDoubt, IsKeptUntilItsOwnDeviceConfirmsItsEnd)
{
    const LaterDial& row = GetParam();
    const LinkKind& kind = row.kind;
    gwsim::GatewaySim gateway(testenv::DataDir() + "/gw");
    gateway.AddAccount("captain", "s3cret");
    ASSERT_TRUE(gateway.Start({"--idle", "300"}));
    const std::string note = devicecall::NoteFile(testenv::DataDir());
    devicecall::KeepNoteIn(note);
    auto device = std::make_unique<dialtest::Peer>(
        kind.script, std::vector<std::string>{kind.rulesSwitch, RulesFile(kind.rules, "device.json")});
    const int port = device->Port();
    UseDevice(kind, port, gateway.Port());

    std::string reply, status;
    {
        CHeldLinkControl link;
        ASSERT_TRUE(link.DialUp(reply)) << reply << linktest::AppLog();
        device.reset(); // silent from now on
        EXPECT_FALSE(link.HangUp(reply));
        EXPECT_EQ(CExternalDialerThread::kHangUpNotConfirmed, reply);
        ASSERT_TRUE(devicecall::InDoubt());

        std::unique_ptr<dialtest::Peer> other;
        switch (row.next) {
        case NextDial::FailsBeforeItsOrder:
            EXPECT_FALSE(link.DialUp(reply)) << reply << linktest::AppLog();
            break;
        case NextDial::EndedByForceDisconnectBeforeItsOrder: {
            dialtest::Peer silent(kAtModem.script, {"--mode", "silence", "--port", std::to_string(port)});
            ASSERT_EQ(port, silent.Port());
            auto dial = std::make_shared<Outcome>();
            ASSERT_TRUE(link.DialUpInBackground(dial->Callback()));
            // The earlier call was asked again; the dial itself waits for
            // the device's first answer.
            ASSERT_TRUE(Eventually([] {
                const std::string log = linktest::AppLog();
                const size_t goesOn = log.find("The dial goes on as asked");
                return goesOn != std::string::npos && log.find("Dialing ", goesOn) != std::string::npos;
            })) << linktest::AppLog();
            auto forced = std::make_shared<Outcome>();
            ASSERT_TRUE(link.ForceDisconnect(forced->Callback()));
            ASSERT_TRUE(dial->Wait());
            ASSERT_TRUE(forced->Wait());
            EXPECT_FALSE(dial->Result()->first);
            EXPECT_EQ(CExternalDialerThread::kHangUpNotConfirmed, forced->Result()->second) << linktest::AppLog();
            break;
        }
        case NextDial::WorksThroughAnotherAddress:
        case NextDial::WorksThroughAnotherKind: {
            const LinkKind& otherKind = row.next == NextDial::WorksThroughAnotherAddress ? kind
                : std::string(kind.name) == kAtModem.name                                 ? kHotspotTerminal
                                                                                        : kAtModem;
            other = std::make_unique<dialtest::Peer>(
                otherKind.script,
                std::vector<std::string>{otherKind.rulesSwitch, RulesFile(otherKind.rules, "other.json")});
            UseDevice(otherKind, other->Port(), gateway.Port());
            EXPECT_TRUE(link.DialUp(reply)) << reply << linktest::AppLog();
            EXPECT_EQ("connected", reply);
            EXPECT_FALSE(link.HangUp(reply)) << linktest::AppLog();
            EXPECT_EQ(1, otherKind.hangUps(*other)) << other->Record() << linktest::AppLog();
            break;
        }
        }
        EXPECT_NE(std::string::npos,
                  linktest::AppLog().find("may still be up: its hang-up was not confirmed. The dial goes on as asked"))
            << linktest::AppLog();
        EXPECT_TRUE(link.NetworkStatus(status)) << linktest::AppLog();
        EXPECT_EQ("network up", status);
        EXPECT_NE(std::string::npos, testenv::ReadText(note).find("in doubt")) << testenv::ReadText(note);
        // Still silent: asked, and still in doubt.
        EXPECT_FALSE(link.HangUp(reply));
        EXPECT_EQ(CExternalDialerThread::kHangUpNotConfirmed, reply);
        EXPECT_FALSE(busy::IsSet());
    }

    // Killed, and started again: the note is all there is.
    devicecall::Reset();
    EXPECT_NE(std::string::npos, devicecall::KeepNoteIn(note).find("may still be up")) << testenv::ReadText(note);
    CHeldLinkControl link;
    EXPECT_TRUE(link.NetworkStatus(status));

    // The device answers again, its call still up: the hang-up reaches it.
    const std::unique_ptr<dialtest::Peer> answering = AnsweringAgain(kind, port);
    dialtest::Peer& back = *answering;
    ASSERT_EQ(port, back.Port());
    EXPECT_TRUE(link.HangUp(reply)) << reply << linktest::AppLog();
    EXPECT_EQ("disconnected", reply);
    EXPECT_EQ(1, kind.hangUps(back)) << back.Record() << linktest::AppLog();
    EXPECT_FALSE(link.NetworkStatus(status));
    EXPECT_EQ("network down", status);
    EXPECT_FALSE(testenv::Exists(note));
    devicecall::Reset();
}

INSTANTIATE_TEST_SUITE_P(
    Devices, CallInDoubt,
    ::testing::Values(
        LaterDial{"TerminalThenADialThatFailsBeforeItsOrder", kHotspotTerminal, NextDial::FailsBeforeItsOrder},
        LaterDial{"ModemThenADialThatFailsBeforeItsOrder", kAtModem, NextDial::FailsBeforeItsOrder},
        LaterDial{"TerminalThenForceDisconnectBeforeTheOrder", kHotspotTerminal,
                  NextDial::EndedByForceDisconnectBeforeItsOrder},
        LaterDial{"ModemThenForceDisconnectBeforeTheOrder", kAtModem, NextDial::EndedByForceDisconnectBeforeItsOrder},
        LaterDial{"TerminalThenADialAtAnotherAddress", kHotspotTerminal, NextDial::WorksThroughAnotherAddress},
        LaterDial{"ModemThenADialAtAnotherAddress", kAtModem, NextDial::WorksThroughAnotherAddress},
        LaterDial{"TerminalThenADialThroughAModem", kHotspotTerminal, NextDial::WorksThroughAnotherKind},
        LaterDial{"ModemThenADialThroughATerminal", kAtModem, NextDial::WorksThroughAnotherKind}),
    [](const ::testing::TestParamInfo<LaterDial>& info) { return std::string(info.param.name); });

namespace {

// Which comes first, the dial or Force Disconnect.
enum class First {
    // The dial: Force Disconnect is pressed while the dial asks the earlier
    // call once more and the device has not answered.
    TheDial,
    // Force Disconnect: the dial begins while its hang-up of the earlier
    // call waits for the device.
    ForceDisconnect,
};

struct DialMeetsForce {
    const char* name;
    LinkKind kind; // the device of the call in doubt, and the one dialled
    // A second call in doubt, through a device of the other kind.
    bool secondCall;
    First first;
};

void PrintTo(const DialMeetsForce& row, std::ostream* out) { *out << row.name; }

class ForceDisconnectAndTheAskingAgain : public DeviceDialing, public ::testing::WithParamInterface<DialMeetsForce> {};

// A modem that raises the call at every dial and answers nothing to "ATH".
constexpr const char* kModemDeafToTheHangUp =
    R"({"echo": true, "rules": [{"match": "ATZ", "reply": "OK\r\n"}, {"match": "ATDT555", "reply": "CONNECT 19200\r\n"},)"
    R"( {"match": "ATH", "reply": ""}], "default": "ERROR\r\n"})";

bool IsModem(const LinkKind& kind) { return std::string(kind.name) == kAtModem.name; }

// The rules of a device that raises the call at every dial and never
// confirms its end: the terminal never reports it ended, however long it is
// polled.
const char* KeepsItsCall(const LinkKind& kind)
{
    return IsModem(kind) ? kModemDeafToTheHangUp : kTerminalThatKeepsTheCall;
}

// The dial orders a device got.
int DialOrders(const LinkKind& kind, const dialtest::Peer& device)
{
    return IsModem(kind) ? Sent(device, "ATDT555") : CountRows(device, "OPT", "set state\t31");
}

} // namespace

// A call in doubt on a device that answers nothing to a hang-up, a dial
// that asks it once more before it dials, and Force Disconnect pressed while
// it asks (or the dial begun while Force Disconnect asks): the dial ends
// with Force Disconnect's words and the device gets no dial order; each of
// the two asks the call once, and it stays known until its end is confirmed.
// A later dial dials.
TEST_P(ForceDisconnectAndTheAskingAgain, TheDialEndsUndialledAndTheCallInDoubtIsKept)
{
    const DialMeetsForce& row = GetParam();
    gwsim::GatewaySim gateway(testenv::DataDir() + "/gw");
    gateway.AddAccount("captain", "s3cret");
    ASSERT_TRUE(gateway.Start({"--idle", "300"}));
    const std::string note = devicecall::NoteFile(testenv::DataDir());
    devicecall::KeepNoteIn(note);
    // The terminal's polls last as long as the modem's wait for its answer.
    GetDialerTiming().pollDeadlineMs = 6000;

    // The row's device is dialled last: the dial to come goes to it.
    std::vector<LinkKind> kinds;
    if (row.secondCall)
        kinds.push_back(IsModem(row.kind) ? kHotspotTerminal : kAtModem);
    kinds.push_back(row.kind);
    std::vector<std::unique_ptr<dialtest::Peer>> devices;
    for (const LinkKind& kind : kinds) {
        devices.push_back(std::make_unique<dialtest::Peer>(
            kind.script, std::vector<std::string>{kind.rulesSwitch, RulesFile(KeepsItsCall(kind), kind.name)}));
        UseDevice(kind, devices.back()->Port(), gateway.Port());
        TransferLink transfer;
        transfer.Dial();
        transfer.link.CloseLink();
    }
    ASSERT_EQ(kinds.size(), devicecall::CallsInDoubt().size()) << linktest::AppLog();
    std::vector<int> asked, ordered;
    for (size_t i = 0; i < kinds.size(); ++i) {
        asked.push_back(kinds[i].hangUps(*devices[i]));
        ordered.push_back(DialOrders(kinds[i], *devices[i]));
    }
    const auto askedSince = [&] {
        int n = 0;
        for (size_t i = 0; i < kinds.size(); ++i)
            n += kinds[i].hangUps(*devices[i]) - asked[i];
        return n;
    };

    CHeldLinkControl control;
    auto forced = std::make_shared<Outcome>();
    std::string dialEnded = "it dialled";
    size_t logAtTheForce = 0;
    {
        std::jthread dial;
        const auto beginTheDial = [&] {
            dial = std::jthread([&] {
                TransferLink transfer;
                try {
                    transfer.Dial();
                } catch (const CBlockingSocketException& e) {
                    dialEnded = e.Text();
                }
            });
        };
        if (row.first == First::TheDial) {
            beginTheDial();
            ASSERT_TRUE(Eventually([&] { return askedSince() > 0; })) << linktest::AppLog();
            logAtTheForce = linktest::AppLog().size();
            ASSERT_TRUE(control.ForceDisconnect(forced->Callback()));
        } else {
            logAtTheForce = linktest::AppLog().size();
            ASSERT_TRUE(control.ForceDisconnect(forced->Callback()));
            ASSERT_TRUE(Eventually([&] { return askedSince() > 0; })) << linktest::AppLog();
            beginTheDial();
        }
        ASSERT_TRUE(forced->Wait()) << linktest::AppLog();
    }
    const std::string log = linktest::AppLog();
    EXPECT_EQ(dialsunderway::kEndedText, dialEnded) << log;
    EXPECT_EQ(CExternalDialerThread::kHangUpNotConfirmed, forced->Result()->second) << log;
    EXPECT_EQ(std::string::npos, log.find("The dial goes on as asked", logAtTheForce)) << log;
    // The dial asked each call once and Force Disconnect once more, or
    // only Force Disconnect where the dial began after it.
    const int ends = row.first == First::TheDial ? 2 : 1;
    for (size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(ordered[i], DialOrders(kinds[i], *devices[i])) << devices[i]->Record() << log;
        EXPECT_EQ(asked[i] + ends, kinds[i].hangUps(*devices[i])) << devices[i]->Record() << log;
    }
    std::string reply, status;
    EXPECT_TRUE(control.NetworkStatus(status));
    EXPECT_EQ("network up", status);
    EXPECT_EQ(kinds.size(), devicecall::CallsInDoubt().size());
    EXPECT_NE(std::string::npos, testenv::ReadText(note).find("in doubt")) << testenv::ReadText(note);
    EXPECT_FALSE(busy::IsSet());

    // The devices answer again, their calls still up: the hang-up reaches
    // each, and then the next dial dials.
    for (size_t i = 0; i < kinds.size(); ++i) {
        const int port = devices[i]->Port();
        devices[i].reset();
        devices[i] = AnsweringAgain(kinds[i], port, std::string("back-") + kinds[i].name);
        ASSERT_EQ(port, devices[i]->Port());
    }
    EXPECT_TRUE(control.HangUp(reply)) << reply << linktest::AppLog();
    EXPECT_EQ("disconnected", reply);
    for (size_t i = 0; i < kinds.size(); ++i)
        EXPECT_EQ(1, kinds[i].hangUps(*devices[i])) << devices[i]->Record() << linktest::AppLog();
    EXPECT_FALSE(control.NetworkStatus(status));
    EXPECT_FALSE(testenv::Exists(note));

    EXPECT_TRUE(control.DialUp(reply)) << reply << linktest::AppLog();
    EXPECT_EQ("connected", reply);
    EXPECT_EQ(1, DialOrders(row.kind, *devices.back())) << devices.back()->Record();
    EXPECT_TRUE(control.HangUp(reply)) << reply << linktest::AppLog();
    EXPECT_FALSE(control.NetworkStatus(status));
    devicecall::Reset();
}

INSTANTIATE_TEST_SUITE_P(
    Devices, ForceDisconnectAndTheAskingAgain,
    ::testing::Values(
        DialMeetsForce{"ModemAskedByTheDialThenForceDisconnect", kAtModem, false, First::TheDial},
        DialMeetsForce{"TerminalAskedByTheDialThenForceDisconnect", kHotspotTerminal, false, First::TheDial},
        DialMeetsForce{"TwoCallsAskedByTheDialThenForceDisconnect", kAtModem, true, First::TheDial},
        DialMeetsForce{"ModemAskedByForceDisconnectThenTheDial", kAtModem, false, First::ForceDisconnect},
        DialMeetsForce{"TerminalAskedByForceDisconnectThenTheDial", kHotspotTerminal, false, First::ForceDisconnect},
        DialMeetsForce{"TwoCallsAskedByForceDisconnectThenTheDial", kHotspotTerminal, true, First::ForceDisconnect}),
    [](const ::testing::TestParamInfo<DialMeetsForce>& info) { return std::string(info.param.name); });
// Two devices each raise a call and then answer nothing: both calls are
// kept, in the note too, and a kill and the next start know both. Each is
// ended only on its own device: the first answering again ends its call,
// the network stays up for the second until that one answers too.
TEST_F(DeviceDialing, CallsInDoubtOnTwoDevicesAreEachEndedOnTheirOwn)
{
    gwsim::GatewaySim gateway(testenv::DataDir() + "/gw");
    gateway.AddAccount("captain", "s3cret");
    ASSERT_TRUE(gateway.Start({"--idle", "300"}));
    const std::string note = devicecall::NoteFile(testenv::DataDir());
    devicecall::KeepNoteIn(note);
    const LinkKind kinds[] = {kHotspotTerminal, kAtModem};
    int ports[2] = {0, 0};
    std::string reply, status;
    {
        CHeldLinkControl link;
        for (int i = 0; i < 2; ++i) {
            auto device = std::make_unique<dialtest::Peer>(
                kinds[i].script, std::vector<std::string>{kinds[i].rulesSwitch, RulesFile(kinds[i].rules, "d.json")});
            ports[i] = device->Port();
            UseDevice(kinds[i], ports[i], gateway.Port());
            ASSERT_TRUE(link.DialUp(reply)) << reply << linktest::AppLog();
            device.reset(); // silent from now on
            EXPECT_FALSE(link.HangUp(reply));
            EXPECT_EQ(CExternalDialerThread::kHangUpNotConfirmed, reply);
        }
    }
    devicecall::Reset();
    const wxString said = devicecall::KeepNoteIn(note);
    for (int port : ports)
        EXPECT_TRUE(said.Contains(wxString::Format("127.0.0.1:%d may still be up", port))) << said;

    CHeldLinkControl link;
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(link.NetworkStatus(status));
        const std::unique_ptr<dialtest::Peer> answering = AnsweringAgain(kinds[i], ports[i]);
        dialtest::Peer& back = *answering;
        ASSERT_EQ(ports[i], back.Port());
        EXPECT_EQ(i == 1, link.HangUp(reply)) << reply << linktest::AppLog();
        EXPECT_EQ(1, kinds[i].hangUps(back)) << back.Record() << linktest::AppLog();
    }
    EXPECT_EQ("disconnected", reply);
    EXPECT_FALSE(link.NetworkStatus(status));
    EXPECT_FALSE(testenv::Exists(note));
    devicecall::Reset();
}

// Two calls in doubt on two devices, and two hang-ups at once: one asks
// the modem's call, whose modem now takes requests and answers none; the
// other, begun meanwhile, asks every call. It waits for the modem's and
// then asks the terminal for its own call: the outcome of a hang-up of
// another call is never taken for its own.
TEST_F(DeviceDialing, AHangUpOfAnotherCallUnderWayIsNotTakenForThisOne)
{
    gwsim::GatewaySim gateway(testenv::DataDir() + "/gw");
    gateway.AddAccount("captain", "s3cret");
    ASSERT_TRUE(gateway.Start({"--idle", "300"}));
    devicecall::KeepNoteIn(devicecall::NoteFile(testenv::DataDir()));
    const LinkKind kinds[] = {kAtModem, kHotspotTerminal};
    int ports[2] = {0, 0};
    std::string reply;
    std::uint64_t numbers[2] = {0, 0};
    {
        CHeldLinkControl link;
        for (int i = 0; i < 2; ++i) {
            auto device = std::make_unique<dialtest::Peer>(
                kinds[i].script, std::vector<std::string>{kinds[i].rulesSwitch, RulesFile(kinds[i].rules, "d.json")});
            ports[i] = device->Port();
            UseDevice(kinds[i], ports[i], gateway.Port());
            ASSERT_TRUE(link.DialUp(reply)) << reply << linktest::AppLog();
            devicecall::Current(&numbers[i]);
            device.reset(); // silent from now on
            EXPECT_FALSE(link.HangUp(reply));
        }
    }
    ASSERT_EQ(2u, devicecall::CallsInDoubt().size());
    dialtest::Peer modem(kAtModem.script, {"--mode", "silence", "--port", std::to_string(ports[0])});
    const std::unique_ptr<dialtest::Peer> answering = AnsweringAgain(kHotspotTerminal, ports[1]);
    dialtest::Peer& terminal = *answering;
    ASSERT_EQ(ports[1], terminal.Port());

    std::string modemReply;
    std::thread modemOnly([&] { CIPGlue::HangUpEarlierCalls(numbers[1], modemReply); });
    const bool underWay = Eventually([] { return devicecall::HangingUp(); });
    std::string every;
    const bool down = CIPGlue::HangUpWhatIsUp(every);
    modemOnly.join();
    ASSERT_TRUE(underWay);
    EXPECT_FALSE(down) << every;
    EXPECT_EQ(1, kHotspotTerminal.hangUps(terminal)) << terminal.Record() << linktest::AppLog();
    EXPECT_EQ(std::vector<std::uint64_t>{numbers[0]}, devicecall::CallsInDoubt()) << linktest::AppLog();
    devicecall::Reset();
}

// A note of one call that an earlier build left is read: the next start
// knows the call, and the hang-up ends it on its device.
TEST_F(DeviceDialing, ANoteOfOneCallOfAnEarlierBuildIsRead)
{
    dialtest::Peer back(kHotspotTerminal.script,
                        {kHotspotTerminal.rulesSwitch, RulesFile(kHotspotTerminal.rulesBack, "back.json")});
    UseDevice(kHotspotTerminal, back.Port(), 1);
    const std::string note = devicecall::NoteFile(testenv::DataDir());
    testenv::WriteText(note, "state=in doubt\nordered=1\nservice=0\ntype=4\nname=Device\nconnection=\n"
                             "kind=maxwell\naddress=127.0.0.1\nport=" +
                                 std::to_string(back.Port()) + "\nconnecttimeout=5\n");
    EXPECT_FALSE(devicecall::KeepNoteIn(note).empty());
    CHeldLinkControl link;
    std::string reply, status;
    EXPECT_TRUE(link.NetworkStatus(status));
    EXPECT_TRUE(link.HangUp(reply)) << reply << linktest::AppLog();
    EXPECT_EQ(1, kHotspotTerminal.hangUps(back)) << back.Record();
    EXPECT_FALSE(link.NetworkStatus(status));
    EXPECT_FALSE(testenv::Exists(note));
    devicecall::Reset();
}

namespace {

// How the pppd left behind takes the stop: its "term_delay", and whether
// it ends by it.
struct LeftBehind {
    const char* name;
    const char* takesTheStop;
    bool ends;
};

void PrintTo(const LeftBehind& row, std::ostream* out) { *out << row.name; }

class DialUpOfAnEarlierRun : public DeviceDialing, public ::testing::WithParamInterface<LeftBehind> {};

} // namespace

// The program ended without a hang-up (it was killed) while its dial-up was
// up. The next start knows the call from the data folder: "status" says the
// network is up, and the next dial ends that pppd first and never starts a
// second one beside it, also where that pppd does not end.
TEST_P(DialUpOfAnEarlierRun, IsEndedBeforeTheNextDialAndNeverDoubled)
{
    const LeftBehind& row = GetParam();
    gwsim::GatewaySim gateway(testenv::DataDir() + "/gw");
    gateway.AddAccount("captain", "s3cret");
    ASSERT_TRUE(gateway.Start({"--idle", "300"}));
    StandInPppd pppd(row.takesTheStop, 1000);
    UseDialUp(gateway.Port());
    const std::string note = devicecall::NoteFile(testenv::DataDir());
    devicecall::KeepNoteIn(note);
    {
        CIPGlue earlier(nullptr, false);
        earlier.KeepLink(); // killed: nothing of it hangs up
        earlier.Connect();
    }
    ASSERT_TRUE(pppd.Up()) << linktest::AppLog();

    // The next start: nothing in memory of the call, the note on disk.
    const pid_t earlierPppd = pppd.Daemon();
    devicecall::Reset();
    pppd.StartAgain();
    pppd.ForgetStarts();
    EXPECT_FALSE(devicecall::KeepNoteIn(note).empty());
    CHeldLinkControl link;
    std::string reply, status;
    EXPECT_TRUE(link.NetworkStatus(status)) << testenv::ReadText(note);
    EXPECT_EQ("network up", status);

    EXPECT_TRUE(link.DialUp(reply)) << reply << linktest::AppLog();
    // One pppd, never two: the earlier one ended and a new one started, or
    // the earlier one, which does not end, still holds the link.
    EXPECT_EQ(!row.ends, Alive(earlierPppd)) << linktest::AppLog();
    EXPECT_EQ(row.ends, pppd.Started()) << linktest::AppLog();
    EXPECT_TRUE(pppd.Up());
    if (!row.ends)
        pppd.Kill(); // the user ends it
    EXPECT_TRUE(link.HangUp(reply)) << reply << linktest::AppLog();
    EXPECT_FALSE(link.NetworkStatus(status));
    devicecall::Reset();
}

INSTANTIATE_TEST_SUITE_P(Pppd, DialUpOfAnEarlierRun,
                         ::testing::Values(LeftBehind{"TakesTheStop", "0", true},
                                           LeftBehind{"IgnoresTheStop", "null", false}),
                         [](const ::testing::TestParamInfo<LeftBehind>& info) { return std::string(info.param.name); });

namespace {

// The device dial made after the dial-up was left open.
enum class DeviceDialAfter { kFailedBeforeTheDevice, kLeftInDoubt };

class DialUpLeftOpen : public DeviceDialing, public ::testing::WithParamInterface<DeviceDialAfter> {};

} // namespace

// A dial-up left open, then a device dial (one that failed before it reached
// its device, or one whose hang-up the terminal never confirmed), then the
// program killed: the next start still knows the dial-up, and the next dial
// ends that pppd first and never starts a second beside it.
TEST_P(DialUpLeftOpen, OutlivesADeviceDialAndTheProgramsEnd)
{
    gwsim::GatewaySim gateway(testenv::DataDir() + "/gw");
    gateway.AddAccount("captain", "s3cret");
    ASSERT_TRUE(gateway.Start({"--idle", "300"}));
    StandInPppd pppd("0", 1000);
    const std::string note = devicecall::NoteFile(testenv::DataDir());
    devicecall::KeepNoteIn(note);
    UseDialUp(gateway.Port());
    {
        CIPGlue open(nullptr, false);
        open.KeepLink(); // left open
        open.Connect();
    }
    ASSERT_TRUE(pppd.Up()) << linktest::AppLog();
    dialtest::Peer off(kAtModem.script, {"--mode", "refuse"});
    dialtest::Peer terminal(kHotspotTerminal.script,
                            {"--config", dialtest::WriteRules("device.json", kTerminalThatKeepsTheCall)});
    if (GetParam() == DeviceDialAfter::kFailedBeforeTheDevice) {
        UseDevice(kAtModem, off.Port(), gateway.Port());
        CIPGlue failed(nullptr, false);
        EXPECT_THROW(failed.Connect(), CBlockingSocketException);
    } else {
        UseDevice(kHotspotTerminal, terminal.Port(), gateway.Port());
        GetDialerTiming().pollDeadlineMs = 3000;
        TransferLink transfer;
        transfer.Dial();
        transfer.link.CloseLink();
        ASSERT_TRUE(devicecall::InDoubt()) << linktest::AppLog();
    }

    // The next start: nothing in memory of the call, the note on disk.
    const pid_t earlierPppd = pppd.Daemon();
    devicecall::Reset();
    pppd.StartAgain();
    pppd.ForgetStarts();
    UseDialUp(gateway.Port());
    EXPECT_FALSE(devicecall::KeepNoteIn(note).empty()) << linktest::AppLog();
    CHeldLinkControl link;
    std::string reply, status;
    EXPECT_TRUE(link.NetworkStatus(status));
    EXPECT_TRUE(link.DialUp(reply)) << reply << linktest::AppLog();
    EXPECT_FALSE(Alive(earlierPppd)) << linktest::AppLog();
    EXPECT_TRUE(pppd.Up());
    link.HangUp(reply);
    EXPECT_FALSE(pppd.Up()) << linktest::AppLog();
    devicecall::Reset();
}

INSTANTIATE_TEST_SUITE_P(DeviceDial, DialUpLeftOpen,
                         ::testing::Values(DeviceDialAfter::kFailedBeforeTheDevice, DeviceDialAfter::kLeftInDoubt),
                         [](const ::testing::TestParamInfo<DeviceDialAfter>& info) {
                             return std::string(info.param == DeviceDialAfter::kFailedBeforeTheDevice
                                                    ? "FailedBeforeTheDevice"
                                                    : "LeftInDoubt");
                         });
