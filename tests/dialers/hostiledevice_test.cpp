// Devices that answer with nothing useful, without end: blank lines and
// blanks as fast as they can, or "RING" every 0.3 s. Every dial ends at the
// deadline of its first exchange, and the log of that exchange stays short.
#include <chrono>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "dialers/ipdialccp.h"
#include "dialers/ipdialhayes.h"
#include "dialers/ipdialmaxwell.h"
#include "dialers/ipdialzib.h"
#include "dialtest.h"
#include "settings/init.h"

using dialtest::FakeOwner;
using dialtest::Peer;

namespace {

class HostileDeviceTest : public dialtest::DeviceFixture {
protected:
    void SetUp() override
    {
        DeviceFixture::SetUp();
        GetDialerTiming().writePauseMs = 20;
        GetDialerTiming().settleMs = 20;
    }
};

TEST_F(HostileDeviceTest, FloodsEndAtTheDeadline)
{
    struct Dialer {
        const char* proto;
        const char* peer; // simulator script
        std::function<std::vector<std::string>(const char* flood)> peerArgs;
        std::function<std::unique_ptr<CIPDialBase>(CIPDialOwner*)> make;
        const char* error;
    };
    const auto lineDevice = [](const char* flood) { return std::vector<std::string>{"--mode", flood}; };
    const Dialer dialers[] = {
        {"at", "line_device.py", lineDevice, [](CIPDialOwner* o) { return std::make_unique<CIPDialHayes>(o); },
         "ERROR: Dialup failed"},
        {"zib", "line_device.py", lineDevice, [](CIPDialOwner* o) { return std::make_unique<CIPDialZIB>(o); },
         "ERROR: Device authentication failed"},
        {"maxwell", "hotspot.py",
         [](const char* flood) {
             return std::vector<std::string>{
                 "--config", dialtest::WriteRules("flood.json", std::string(R"({"flood": ")") + flood + "\"}")};
         },
         [](CIPDialOwner* o) { return std::make_unique<CIPDialMaxwell>(o); }, "ERROR: Device authentication failed"},
    };
    for (const Dialer& d : dialers) {
        for (const char* flood : {"blanks", "ring"}) {
            SCOPED_TRACE(std::string(d.proto) + " " + flood);
            Peer device(d.peer, d.peerArgs(flood));
            // ipconto 1: each exchange has 1.2 s for its whole answer.
            dialtest::SetUpDeviceType(std::string("ipproto=") + d.proto + "\nipdialno=127.0.0.1\nipdialport=" +
                                      std::to_string(device.Port()) + "\nipdialchat=ATZ OK\nipconto=1\n");
            FakeOwner owner;
            auto dialer = d.make(&owner);
            CInit init;
            const auto start = std::chrono::steady_clock::now();
            EXPECT_THROW(dialer->Dial(init, "", 0), dialtest::Aborted);
            const auto seconds =
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
            EXPECT_EQ(owner.abortText, d.error) << owner.Joined();
            // Far below "for ever", far above the 1.2 s deadline and the
            // connect and settle pauses.
            EXPECT_LT(seconds, 30);
            // The chat logs at most one line per read, and the reads of one
            // pair are bounded; the hotspot logs no reply lines at all.
            EXPECT_LE(owner.Lines().size(), static_cast<size_t>(kMaxChatPieces) + 5) << owner.Joined();
            EXPECT_TRUE(owner.Logged("Read timeout") || owner.Logged("Device reply too long")) << owner.Joined();
            CIPDialBase::CloseDevice();
        }
    }
}

// The deadline holds for each exchange of a script: a device that drips
// "RING" times out the pair it answers, the next pair is never sent.
TEST_F(HostileDeviceTest, RingingDeviceTimesOutThePair)
{
    Peer device("line_device.py", {"--mode", "ring"});
    dialtest::SetUpDeviceType("ipproto=at\nipdialno=127.0.0.1\nipdialport=" + std::to_string(device.Port()) +
                              "\nipconto=2\n");
    FakeOwner owner;
    CIPDialHayes dialer(&owner);
    CInit init;
    dialer.Open(init, nullptr, nullptr, nullptr);
    ASSERT_TRUE(dialer.WaitConnected(30000));
    EXPECT_FALSE(dialer.RunScript("ATZ OK ATDT555 CONNECT", CHAT_DIAL));
    EXPECT_EQ(owner.Count("Read timeout"), 1) << owner.Joined();
    EXPECT_GE(owner.Count("Got \"RING\""), 1) << owner.Joined();
    EXPECT_FALSE(owner.Logged("Sending \"ATDT555\" Expecting \"CONNECT\""));
    EXPECT_FALSE(owner.Logged("Device reply too long"));
}

// A device whose connection opens and which then sends nothing at all to
// the login is said not to have answered, not to have refused the login;
// one that answers and refuses it is.
TEST_F(HostileDeviceTest, ADeviceThatSendsNothingIsSaidNotToAnswer)
{
    struct Row {
        const char* what;
        const char* proto;
        const char* peer;
        std::vector<std::string> peerArgs;
        std::function<std::unique_ptr<CIPDialBase>(CIPDialOwner*)> make;
        const char* error;
    };
    const auto zib = [](CIPDialOwner* o) { return std::make_unique<CIPDialZIB>(o); };
    const auto maxwell = [](CIPDialOwner* o) { return std::make_unique<CIPDialMaxwell>(o); };
    const auto ccp = [](CIPDialOwner* o) { return std::make_unique<CIPDialCCP>(o); };
    const Row rows[] = {
        {"a silent accelerator router", "zib", "line_device.py", {"--mode", "silence"}, zib,
         "ERROR: The device did not answer"},
        {"a silent hotspot terminal", "maxwell", "line_device.py", {"--mode", "silence"}, maxwell,
         "ERROR: The device did not answer"},
        {"a silent satellite router", "ccp", "line_device.py", {"--mode", "silence"}, ccp,
         "ERROR: The device did not answer"},
        {"a satellite router that refuses the password", "ccp", "sat_router.py",
         {"--config", dialtest::WriteRules("router.json", R"({"password": "another"})")}, ccp,
         "ERROR: Device authentication failed"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Peer device(r.peer, r.peerArgs);
        dialtest::SetUpDeviceType(std::string("ipproto=") + r.proto + "\nipdialno=127.0.0.1\nipdialport=" +
                                  std::to_string(device.Port()) + "\nipdialchat=ATZ OK\nipconto=1\n");
        FakeOwner owner;
        auto dialer = r.make(&owner);
        CInit init;
        EXPECT_THROW(dialer->Dial(init, "", 0), dialtest::Aborted);
        EXPECT_EQ(owner.abortText, r.error) << owner.Joined();
        CIPDialBase::CloseDevice();
    }
}

} // namespace
