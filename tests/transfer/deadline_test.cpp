// The deadline and the low-speed rule of an exchange with the server, in
// both transfer generations and both directions, against a server that keeps
// every single wait short by dripping its bytes: the transfer ends, the log
// says in words which rule ended it, and nothing is delivered or dropped
// that the exchange did not finish.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "gatewaysim.h"
#include "linkfixture.h"
#include "mailservice/localservers.h"
#include "regularattempt.h"
#include "support/testenv.h"
#include "transfer/mailpro.h"
#include "transfer/mailregular.h"
#include "transfer/transfersettings.h"

namespace fs = std::filesystem;
using namespace mailtest;
using linktest::Noise;

namespace {

class Deadline : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::error_code ec;
        for (const char* d : {"OutBox", "tmp", "anna", "bob", "sim"})
            fs::remove_all(Data() + "/" + d, ec);
        SeedConfig();
        GetRegistry().SaveMail();
        sim.AddAccount("anna", "pw-anna");
        sim.AddAccount("Bob", "secret");
    }

    void Start(const std::vector<std::string>& switches, bool blockrestart)
    {
        ASSERT_TRUE(sim.Start(switches));
        linktest::LinkSettings s = linktest::SimulatorAnna(sim.Port());
        s.transferTimeout = 3;
        linktest::Apply(s);
        CRegistry& r = GetRegistry();
        r.blockrestart = blockrestart;
        r.autorestart = true;
        r.writepipe = 1;
        r.readpipe = 1;
        r.SaveMail();
        r.SaveSat();
    }

    // One attempt; by default with a floor far above the dripping server's
    // rate, so that the deadline comes within seconds of the transfer
    // timeout.
    static bool RunAttempt(bool blockrestart, int floorBitsPerSecond = 1000000,
                           int lowSpeedWindowSeconds = transferlimits::kLowSpeedWindowSeconds)
    {
        TransferSettings settings = ReadTransferSettings(GetRegistry());
        settings.floorBitsPerSecond = floorBitsPerSecond;
        settings.lowSpeedWindowSeconds = lowSpeedWindowSeconds;
        return transfertest::RunAttemptWith(blockrestart, settings);
    }

    static std::string WaitingMail() { return SimFolder() + "/mail/anna/d0"; }
    static std::string SimFolder() { return Data() + "/sim"; }
    static void WriteWaitingMail()
    {
        testenv::WriteText(WaitingMail(),
                           "From: someone@far.example\nTo: anna@ship.example\nSubject: down\n\n" + Noise(2000, 3));
    }

    static void WriteOutgoingMail(const std::string& path)
    {
        testenv::WriteText(path,
                           "Forward-Path: <far@far.example>\nFrom: anna@ship.example\n"
                           "To: far@far.example\nSubject: up\n\n" +
                               Noise(200000, 7));
    }

    gwsim::GatewaySim sim{SimFolder()};
};

TEST_F(Deadline, DrippingServerEndsTheTransferAtTheDeadline)
{
    struct Case {
        std::string name;
        bool blockrestart;
        bool upload;
    };
    const std::vector<Case> cases = {
        {"per-message download", false, false},
        {"block-restart download", true, false},
        {"per-message upload", false, true},
        {"block-restart upload", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const std::string waiting = WaitingMail();
        const std::string outbox = OutBox() + "/up.Mail";
        if (c.upload) {
            WriteOutgoingMail(outbox);
        } else {
            WriteWaitingMail();
        }
        // Each single wait is far shorter than the transfer timeout.
        Start({c.upload ? "--drip-up" : "--drip", c.upload ? "0.1" : "0.2"}, c.blockrestart);
        const size_t before = linktest::AppLog().size();
        EXPECT_FALSE(RunAttempt(c.blockrestart));
        const std::string log = linktest::AppLog().substr(before);
        const std::string told = std::string("The transfer was given up: the ") + (c.upload ? "upload" : "download") +
            " of ";
        EXPECT_NE(log.find(told), std::string::npos) << log;
        EXPECT_NE(log.find("took longer than its deadline of "), std::string::npos) << log;
        EXPECT_EQ(log.find("timeout error #"), std::string::npos) << log;
        // What the exchange did not finish stays where it was.
        if (c.upload) {
            EXPECT_TRUE(fs::exists(outbox));
        } else {
            EXPECT_TRUE(fs::exists(waiting));
            EXPECT_TRUE(MailFiles(MailDir("anna")).empty());
        }
        sim.Stop();
    }
}

// A server that announces much and drips little. The deadline of what it
// announces is far off (a listing that claims 10,000 mails: 9 days; here a
// batch of 1.4 KB at 100 bit/s: about 2 minutes), but the low-speed rule
// ends the exchange a window after its first byte, and the log says so.
TEST_F(Deadline, LowSpeedRuleEndsADripLongBeforeTheDeadline)
{
    struct Case {
        std::string name;
        bool blockrestart;
        bool upload;
        // The floor lies above what the server lets through: 40 bit/s for
        // the byte drips, under 82 kbit/s for the upload.
        int floorBitsPerSecond;
        std::vector<std::string> switches;
        std::string what;
    };
    const std::vector<Case> cases = {
        {"block-restart batch", true, false, 100, {"--drip", "0.2"}, "the download of "},
        {"per-message file", false, false, 100, {"--drip", "0.2"}, "the download of "},
        {"per-message listing that claims 10,000 mails",
         false,
         false,
         100,
         {"--status", "chk 0 0 10000 0 0", "--endless-listing", "--drip-listing", "0.2"},
         "the list of waiting mail"},
        {"block-restart upload", true, true, 100000, {"--drip-up", "0.1"}, "the upload of "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const std::string outbox = OutBox() + "/up.Mail";
        if (c.upload) {
            WriteOutgoingMail(outbox);
        } else {
            WriteWaitingMail();
        }
        Start(c.switches, c.blockrestart);
        const size_t before = linktest::AppLog().size();
        EXPECT_FALSE(RunAttempt(c.blockrestart, c.floorBitsPerSecond, 2));
        const std::string log = linktest::AppLog().substr(before);
        EXPECT_NE(log.find("The transfer was given up: " + c.what), std::string::npos) << log;
        EXPECT_NE(log.find(" fell below the low-speed limit ("), std::string::npos) << log;
        EXPECT_EQ(log.find("took longer than its deadline"), std::string::npos) << log;
        if (c.upload) {
            EXPECT_TRUE(fs::exists(outbox));
        } else {
            EXPECT_TRUE(fs::exists(WaitingMail()));
            EXPECT_TRUE(MailFiles(MailDir("anna")).empty());
        }
        sim.Stop();
    }
}

// A program stopped (Ctrl-Z in its terminal, a debugger's pause) past the
// deadline of a reply while the reply comes in: what came is read, so an
// upload the server took is settled and a batch that came whole is not
// fetched again. The attempt runs in a child process that the test stops
// once the server has what it answers, and lets go on well past the
// deadline (the transfer timeout) once the answer is sent.
struct StoppedCase {
    const char* name;
    bool blockrestart;
    bool upload;
    // What the server has when the child is stopped, and what it has sent
    // when the child goes on.
    std::function<bool(gwsim::GatewaySim&)> stopWhen;
    std::function<bool(gwsim::GatewaySim&)> answered;
};

void PrintTo(const StoppedCase& c, std::ostream* os) { *os << c.name; }

class StoppedProgram : public Deadline, public ::testing::WithParamInterface<StoppedCase> {};

TEST_P(StoppedProgram, ReadsTheReplyThatCameMeanwhile)
{
    const StoppedCase& c = GetParam();
    if (c.upload)
        WriteOutgoingMail(OutBox() + "/up.Mail");
    else
        WriteWaitingMail();
    // Every reply line a second late: time to stop the child before it comes.
    Start({"--delay", "1"}, c.blockrestart);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(RunAttempt(c.blockrestart) ? 0 : 1);
    const bool reached = sim.WaitFor([&] { return c.stopWhen(sim); });
    ::kill(child, SIGSTOP);
    const auto stopped = std::chrono::steady_clock::now();
    const bool answered = sim.WaitFor([&] { return c.answered(sim); });
    std::this_thread::sleep_until(stopped + std::chrono::seconds(6)); // the transfer timeout, 3 s, and more
    ::kill(child, SIGCONT);
    const int status = testenv::WaitChild(child, 120000);
    ASSERT_TRUE(reached);
    ASSERT_TRUE(answered) << sim.Down(1);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << linktest::AppLog();

    // The next transfer finds nothing left to do.
    EXPECT_TRUE(RunAttempt(c.blockrestart)) << linktest::AppLog();
    if (c.upload) {
        EXPECT_EQ(testenv::ReadText(SimFolder() + "/stored").find("up.Mail"),
                  testenv::ReadText(SimFolder() + "/stored").rfind("up.Mail"))
            << testenv::ReadText(SimFolder() + "/stored");
        EXPECT_FALSE(fs::exists(OutBox() + "/up.Mail"));
    } else {
        EXPECT_EQ(MailFiles(MailDir("anna")).size(), 1u);
        EXPECT_EQ(sim.Up(2).find("xget "), std::string::npos) << sim.Up(2);
    }
    sim.Stop();
}

bool Stored(gwsim::GatewaySim& sim)
{
    return testenv::ReadText(sim.Folder() + "/stored").find("up.Mail") != std::string::npos;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoppedProgram,
    ::testing::Values(
        StoppedCase{"PerMessageUploadWindow", false, true, Stored,
                    [](gwsim::GatewaySim& sim) { return sim.Down(1).ends_with("OK\nOK\nOK\n"); }},
        StoppedCase{"BlockUpload", true, true, Stored,
                    [](gwsim::GatewaySim& sim) { return sim.Down(1).ends_with("ACK\nOK\n"); }},
        StoppedCase{"BlockDownload", true, false,
                    [](gwsim::GatewaySim& sim) { return sim.Up(1).find("xget ") != std::string::npos; },
                    [](gwsim::GatewaySim& sim) {
                        const std::string down = sim.Down(1);
                        const size_t line = down.find("server.x.bz2 "), follows = down.find("batch follows\n");
                        return line != std::string::npos && follows != std::string::npos &&
                            down.size() == follows + 14 + std::stoul(down.substr(line + 13));
                    }}),
    [](const ::testing::TestParamInfo<StoppedCase>& info) { return std::string(info.param.name); });

// A batch given up by the low-speed rule keeps every byte that came, and
// the next transfer asks for the rest from exactly there.
TEST_F(Deadline, BatchGivenUpForLowSpeedResumesFromTheByteReached)
{
    WriteWaitingMail();
    Start({"--drip", "0.2"}, true);
    EXPECT_FALSE(RunAttempt(true, transferlimits::kFloorBitsPerSecond, 2));
    EXPECT_NE(linktest::AppLog().find(" fell below the low-speed limit ("), std::string::npos) << linktest::AppLog();
    const std::string reached = testenv::ReadText(Data() + "/tmp/transfer/anna.server.x.bz2");
    const std::string batch = testenv::ReadText(sim.Folder() + "/state/anna.pending");
    ASSERT_FALSE(reached.empty());
    ASSERT_LT(reached.size(), batch.size());
    EXPECT_EQ(batch.substr(0, reached.size()), reached);
    sim.Stop();

    Start({}, true);
    ASSERT_TRUE(RunAttempt(true, transferlimits::kFloorBitsPerSecond)) << linktest::AppLog();
    const int n = sim.Connections();
    EXPECT_NE(sim.Up(n).find("xget " + std::to_string(reached.size()) + "\r\n"), std::string::npos) << sim.Up(n);
    EXPECT_NE(sim.Down(n).find("server.x.bz2 " + std::to_string(batch.size() - reached.size()) + " -1\n"),
              std::string::npos)
        << sim.Down(n);
    EXPECT_EQ(MailFiles(MailDir("anna")).size(), 1u);
    EXPECT_FALSE(fs::exists(WaitingMail()));
}

} // namespace
