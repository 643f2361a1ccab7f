// Uploads over a link shaped to a given rate (a private network namespace
// whose loopback lets the client's packets to the server through at that
// rate, MTU 1500; acknowledgements and replies go unhindered, as on a link with a
// return channel of its own). The low-speed rule counts what crossed the
// link: an upload a little above the floor goes through, also when the
// last kilobytes of the send queue are still crossing while the client
// waits for the reply; one well below the floor is given up by the rule.
#include <cctype>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "gatewaysim.h"
#include "integration/netns.h"
#include "linkfixture.h"
#include "mailservice/localservers.h"
#include "regularattempt.h"
#include "support/testenv.h"
#include "transfer/mailpro.h"
#include "transfer/mailregular.h"
#include "transfer/transfersettings.h"

namespace fs = std::filesystem;
using namespace mailtest;

namespace {

// The floor and window of these tests: 2,000 bytes a second, 12,000 bytes
// a window.
constexpr int kFloor = 16000;
constexpr int kWindowSeconds = 6;

class ShapedLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::error_code ec;
        for (const char* d : {"OutBox", "tmp", "anna", "sim"})
            fs::remove_all(Data() + "/" + d, ec);
        SeedConfig();
        GetRegistry().SaveMail();
        sim.AddAccount("anna", "pw-anna");
    }

    // Starts the simulator and lets the client's bytes to it through at
    // `bitsPerSecond` (whole packets, headers included); the reason when
    // the link cannot be shaped here.
    std::string StartShaped(int bitsPerSecond, bool blockrestart, int transferTimeout)
    {
        if (!sim.Start())
            return "the simulator did not start";
        const std::string port = std::to_string(sim.Port());
        const std::string rate = std::to_string(bitsPerSecond);
        const auto r = testenv::Run(
            "PATH=$PATH:/usr/sbin:/sbin; set -e; ip link set lo mtu 1500; "
            "tc qdisc add dev lo root handle 1: htb default 1; "
            "tc class add dev lo parent 1: classid 1:1 htb rate 1gbit; "
            "tc class add dev lo parent 1: classid 1:2 htb rate 1gbit; "
            "tc qdisc add dev lo parent 1:2 handle 20: tbf rate " + rate + "bit burst 1600 limit 100000; "
            "tc filter add dev lo parent 1: protocol ip prio 1 u32 match ip dport " + port + " 0xffff flowid 1:2 2>&1");
        if (r.status != 0)
            return "the loopback cannot be shaped here (tc with htb, tbf and u32): " + r.out;
        // A network whose connection type asks for a send buffer of 16 KB
        // (32 KB as the system counts it): many seconds of this link.
        testenv::WriteText(Data() + "/Net.Ini", "[ISPS]\n8=Ship Network\n[Ship Network]\nipproto=network\nipbufsz=16384\n");
        linktest::LinkSettings s = linktest::SimulatorAnna(sim.Port());
        s.type = 8;
        s.transferTimeout = transferTimeout;
        linktest::Apply(s);
        CRegistry& r2 = GetRegistry();
        r2.blockrestart = blockrestart;
        r2.autorestart = true;
        r2.writepipe = 1;
        r2.SaveMail();
        r2.SaveSat();
        return {};
    }

    static bool RunAttempt(bool blockrestart)
    {
        TransferSettings settings = ReadTransferSettings(GetRegistry());
        settings.floorBitsPerSecond = kFloor;
        settings.lowSpeedWindowSeconds = kWindowSeconds;
        return transfertest::RunAttemptWith(blockrestart, settings, true);
    }

    // About `kilobytes` on the wire once compressed (the letters take some
    // 4.7 bits each).
    static void WriteOutgoingMail(const std::string& path, int kilobytes)
    {
        testenv::WriteText(path, "Forward-Path: <far@far.example>\nFrom: anna@ship.example\n"
                                 "To: far@far.example\nSubject: up\n\n" +
                                     linktest::Noise(kilobytes * 1024 * 8 / 5 + 1000, 11));
    }

    gwsim::GatewaySim sim{Data() + "/sim"};
};

struct Case {
    std::string name;
    bool blockrestart;
    // Of the client's packets on the loopback, headers included.
    int linkBitsPerSecond;
    int transferTimeout;
    bool givenUp;
};

class ShapedUpload : public ShapedLink, public ::testing::WithParamInterface<Case> {};

// The send queue's kilobytes make the bytes the socket takes run ahead of
// the link and stall behind it by turns, for seconds at a time: counted
// when taken, a window came out below the floor on a link well above it
// and the upload was given up. Counted as they cross, none is. With a
// short transfer timeout, the reply also waits for the bytes still in the
// send queue when the last one was taken, which take longer than that
// timeout to cross. Well below the floor, the rule gives the upload up a
// window after its first byte, long before its deadline.
TEST_P(ShapedUpload, LowSpeedRuleCountsWhatCrossedTheLink)
{
    PELMO_IN_PRIVATE_NETWORK();
    const Case& c = GetParam();
    const std::string outbox = OutBox() + "/up.Mail";
    WriteOutgoingMail(outbox, 40);
    const std::string missing = StartShaped(c.linkBitsPerSecond, c.blockrestart, c.transferTimeout);
    if (!missing.empty())
        GTEST_SKIP() << missing;
    const bool done = RunAttempt(c.blockrestart);
    const std::string log = linktest::AppLog();
    if (c.givenUp) {
        EXPECT_FALSE(done);
        // The upload's last bytes still crossing while the reply is waited
        // for are that exchange's.
        EXPECT_NE(log.find("The transfer was given up: "), std::string::npos) << log;
        EXPECT_NE(log.find(" fell below the low-speed limit ("), std::string::npos) << log;
        EXPECT_TRUE(fs::exists(outbox));
    } else {
        EXPECT_TRUE(done) << log;
        EXPECT_EQ(log.find("given up"), std::string::npos) << log;
        EXPECT_EQ(log.find("timeout"), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(outbox));
    }
}

// The link rates carry the headers too (66 bytes a segment on the
// loopback): 30,000 bit/s moves 23,800 bit/s of the upload in segments of
// 256 bytes and more in larger ones, well above the floor even where a
// loaded machine's TCP leaves the link idle now and then; 10,000 bit/s
// moves at most 9,600, well below it.
INSTANTIATE_TEST_SUITE_P(Links, ShapedUpload,
                         ::testing::Values(Case{"above the floor", true, 30000, 30, false},
                                           Case{"above the floor, short timeout", false, 30000, 2, false},
                                           Case{"well below the floor", true, 10000, 30, true}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name;
                             for (char ch : info.param.name)
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

} // namespace
