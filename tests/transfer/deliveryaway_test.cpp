// The data folder on a disk pulled while received mail is put into the
// mailboxes, for both transfer generations, run by the transfer program:
// the transfer is not said complete, names the folder the mail waits for,
// and the next transfer once the disk is back delivers each mail once.
#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "gatewaysim.h"
#include "killedtransfer.h"
#include "linkfixture.h"
#include "mailservice/localservers.h"
#include "support/testenv.h"

namespace fs = std::filesystem;
using namespace mailtest;

namespace {

struct PullRow {
    const char* name;
    bool blockrestart;
    int readpipe;      // the per-message download window
    bool concurrency;  // received on a second connection while the first sends
    const char* step;  // the pull comes right after the first mail went into its mailbox
    int notDelivered;  // of anna's three mails, left waiting in her folder
};

void PrintTo(const PullRow& r, std::ostream* os) { *os << r.name; }

// The last line of a log that is not empty.
std::string LastLine(const std::string& log)
{
    std::istringstream in(log);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty())
            last = line;
    return last;
}

class PulledWhileDelivering : public ::testing::TestWithParam<PullRow> {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: the disk is a bind mount";
        killtest::SeedTwoIdentities(sim);
        for (int i = 0; i < 3; ++i) {
            testenv::WriteText(sim.Folder() + "/mail/anna/a" + std::to_string(i),
                               "From: someone@far.example\nTo: anna@ship.example\nSubject: a" + std::to_string(i) +
                                   "\n\nBody\n");
            testenv::WriteText(sim.Folder() + "/mail/bob/b" + std::to_string(i),
                               "From: someone@far.example\nTo: Bob@ship.example\nSubject: b" + std::to_string(i) +
                                   "\n\nBody\n");
        }
        ASSERT_TRUE(sim.Start());
        linktest::LinkSettings link = linktest::SimulatorAnna(sim.Port());
        link.concurrency = GetParam().concurrency;
        linktest::Apply(link);
        CRegistry& r = GetRegistry();
        r.blockrestart = GetParam().blockrestart;
        r.readpipe = GetParam().readpipe;
        r.SaveConnection();
        r.SaveMail();
        r.SaveSat();
        // The data folder's files onto a "disk" of their own, mounted on it.
        disk = Data() + ".disk";
        fs::remove_all(disk);
        fs::rename(Data(), disk);
        fs::create_directory(Data());
        if (!Mount())
            GTEST_SKIP() << "this machine takes no bind mount";
    }

    void TearDown() override
    {
        if (disk.empty() || !fs::exists(disk))
            return;
        if (mounted)
            testenv::Run("umount -l " + testenv::ShellQuote(Data()) + " 2>/dev/null");
        std::error_code ec;
        fs::remove(Data(), ec); // the empty mount point
        fs::rename(disk, Data());
    }

    bool Mount()
    {
        mounted = testenv::Run("mount --bind " + testenv::ShellQuote(disk) + " " + testenv::ShellQuote(Data()) +
                               " 2>&1")
                      .status == 0;
        return mounted;
    }

    static testenv::RunResult Transfer(const std::string& options = "")
    {
        return testenv::Run(std::string(PELMO_BINARY_DIR) + "/tests/transfer_run " + options);
    }

    std::string disk;
    bool mounted = false;
    // Outside the data folder: the server is not on the disk.
    gwsim::GatewaySim sim{testenv::Home() + "/gateway"};
};

TEST_P(PulledWhileDelivering, TheMailWaitsForTheFolderNamedAndGoesOnceItIsBack)
{
    const PullRow& row = GetParam();
    testenv::RunResult result =
        Transfer("--unmount-at " + std::string(row.step) + " " + testenv::ShellQuote(Data()));
    mounted = false;
    EXPECT_NE(result.out, "70102\n");
    EXPECT_TRUE(fs::is_empty(Data())) << "written into the mount point";

    ASSERT_TRUE(Mount());
    std::string log = linktest::AppLog();
    for (const char* words : {"Mail transaction complete", "Finished.", "Done receiving mail for anna"})
        EXPECT_EQ(linktest::Count(log, words), 0) << words << " in\n" << log;
    const std::string folder = "the data folder " + Data() + " is empty";
    EXPECT_NE(log.find(std::to_string(row.notDelivered) +
                       " received mail(s) of anna wait for the data folder, which went away while they were "
                       "delivered: " +
                       folder),
              std::string::npos)
        << log;
    const std::string last = LastLine(log);
    EXPECT_NE(last.find("The transfer failed: " + folder), std::string::npos) << last;
    EXPECT_NE(last.find(std::to_string(row.notDelivered) +
                        " received mail(s) wait for it and are delivered to their mailboxes once it is back"),
              std::string::npos)
        << last;
    EXPECT_EQ(last.find("outbox"), std::string::npos) << last;
    EXPECT_EQ(killtest::Subjects("anna").size(), 1u) << log;
    EXPECT_TRUE(killtest::Subjects("bob").empty()) << log;

    result = Transfer();
    log = linktest::AppLog();
    EXPECT_EQ(result.out, "70102\n") << log;
    EXPECT_EQ(killtest::Subjects("anna"), (std::vector<std::string>{"a0", "a1", "a2"})) << log;
    EXPECT_EQ(killtest::Subjects("bob"), (std::vector<std::string>{"b0", "b1", "b2"})) << log;
    EXPECT_TRUE(testenv::ListFiles(Data() + "/tmp/received/anna").empty()) << log;
}

// Per message in windows of two, the third mail is still on the server.
INSTANTIATE_TEST_SUITE_P(
    Stick, PulledWhileDelivering,
    ::testing::Values(PullRow{"Block", true, 10, false, "delivered-one", 2},
                      PullRow{"BlockOnASecondConnection", true, 10, true, "delivered-one", 2},
                      PullRow{"PerMessageOneWindow", false, 10, false, "window-delivered-one", 2},
                      PullRow{"PerMessageWindowsOfTwo", false, 2, false, "window-delivered-one", 1},
                      PullRow{"PerMessageOnASecondConnection", false, 10, true, "window-delivered-one", 2}),
    [](const ::testing::TestParamInfo<PullRow>& info) { return std::string(info.param.name); });

} // namespace
