// The held link's dial for a second launch, which nobody waits for: it runs
// on the control's own thread against the gateway-server simulator, reports
// there, and ends with the control. A hang-up a device refuses leaves the
// link held and up, to be asked again.
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/core/busyflag.h"
#include "app/core/heldlink.h"
#include "dialers/dialerregistration.h"
#include "dialers/dialtest.h"
#include "dialers/externaldialerthread.h"
#include "dialers/ipdialbase.h"
#include "dialers/ipdialccp.h"
#include "support/testenv.h"
#include "transfer/gatewaysim.h"
#include "transfer/linkfixture.h"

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

int CountRows(const dialtest::Peer& peer, const std::string& kind, const std::string& needle)
{
    int n = 0;
    for (const std::string& row : dialtest::Rows(peer, kind))
        n += row.find(needle) != std::string::npos;
    return n;
}

// The device dialers registered, quick in their pauses, the device closed.
class DeviceDialing : public ::testing::Test {
protected:
    void SetUp() override
    {
        CIPDialBase::CloseDevice();
        CIPDialCCP::ResetErrorStreak();
        RegisterDeviceDialers();
        m_timing = GetDialerTiming();
        GetDialerTiming().pollPauseMs = 100;
        GetDialerTiming().writePauseMs = 20;
        GetDialerTiming().settleMs = 20;
        busy::Release();
    }
    void TearDown() override
    {
        GetDialerTiming() = m_timing;
        CIPDialBase::CloseDevice();
        busy::Release();
    }

private:
    DialerTiming m_timing;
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
    dialtest::SetUpDeviceType(std::string(d.keys) + "ipdialno=127.0.0.1\nipdialport=" +
                              std::to_string(device.Port()) + "\nipconto=5\n");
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
    dialtest::SetUpDeviceType(std::string(d.keys) + "ipdialno=127.0.0.1\nipdialport=" +
                              std::to_string(device.Port()) + "\nipconto=60\n");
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

INSTANTIATE_TEST_SUITE_P(
    Devices, CancelledDial,
    ::testing::Values(
        // The terminal reports its connection under way; "set state" 1
        // starts it, 0 stops it.
        RaisingDevice{"HotspotTerminal", "hotspot.py", R"({"started": [1], "stopped": ["idle"]})",
                      "ipproto=maxwell\n", "OPT", "set state\t31", "set state\t30"},
        // The WAN reports Connecting.
        RaisingDevice{"SatelliteRouter", "sat_router.py", R"({"states": [0, 0, 1]})", "ipproto=ccp\n", "REQ",
                      "REQ\t4\t4\t", "REQ\t5\t4\t"}),
    [](const ::testing::TestParamInfo<RaisingDevice>& info) { return std::string(info.param.name); });
