// The disk of the transfer's own files full while the upload is staged, for
// both generations: the transfer program runs against the gateway-server
// simulator with the data folder's tmp on a small tmpfs (100 KB) and mail in
// the outbox that does not fit there (four of 200 KB: the batch, or each
// compressed copy, finds no room; one of 70 KB: the batch fits, its
// compressed copy does not). The attempt fails and is not tried again, a
// line names the disk and the room the upload needs, nothing is stored and
// nothing leaves the outbox; once the disk has room, each mail is stored
// once.
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "gatewaysim.h"
#include "killedtransfer.h"
#include "linkfixture.h"
#include "mailservice/localservers.h"
#include "support/testenv.h"

namespace fs = std::filesystem;
using namespace mailtest;

namespace {

using linktest::Count;

// The line of the log that holds `words`, or "".
std::string LineWith(const std::string& log, const std::string& words)
{
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.find(words) != std::string::npos)
            return line;
    return {};
}

struct Row {
    const char* name;
    bool blockrestart;
    int mails;    // in the outbox
    int kilobytes; // each
};

const Row kRows[] = {
    {"Block_TheBatch", true, 4, 200},
    {"Block_TheCompressedBatch", true, 1, 70},
    {"PerMessage_TheCompressedCopies", false, 4, 200},
};

class FullDisk : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to mount a small tmpfs";
        std::error_code ec;
        for (const char* d : {"OutBox", "sim"})
            fs::remove_all(Data() + "/" + d, ec);
        for (const char* f : {"usage.csv", "connection.csv"})
            fs::remove(Data() + "/" + f, ec);
        SeedConfig();
        GetRegistry().SaveMail();
        ASSERT_TRUE(linktest::StartForAnna(sim));
        CRegistry& r = GetRegistry();
        r.blockrestart = GetParam().blockrestart;
        r.writepipe = 2;
        // A transfer failed for the server's sake would be tried again.
        r.m_DUNInfo.persist = true;
        r.m_DUNInfo.attempts = 2;
        r.m_DUNInfo.secs = 1;
        r.SaveConnection();
        r.SaveMail();
        r.SaveSat(); // the generation and the window
        for (int i = 1; i <= GetParam().mails; ++i) {
            const std::string name = "m" + std::to_string(i) + ".Mail";
            const std::string text = "Forward-Path: <far@far.example>\nFrom: anna@ship.example\nTo: far@far.example\n"
                                     "Subject: " +
                name + "\n\n" + linktest::Noise(GetParam().kilobytes * 1024, i);
            testenv::WriteText(OutBox() + "/" + name, text);
            sizes[name] = std::to_string(text.size());
        }
        fs::remove_all(Tmp(), ec);
        fs::create_directories(Tmp());
        const testenv::RunResult mounted =
            testenv::Run("mount -t tmpfs -o size=100k,mode=0755 tmpfs " + testenv::ShellQuote(Tmp()) + " 2>&1");
        if (mounted.status != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << mounted.out;
        this->mounted = true;
    }

    void TearDown() override
    {
        if (mounted)
            testenv::Run("umount -l " + testenv::ShellQuote(Tmp()) + " 2>&1");
    }

    static std::string Tmp() { return Data() + "/tmp"; }

    struct Run {
        testenv::RunResult result;
        std::string log;
    };
    Run Transfer()
    {
        Run run;
        run.result = testenv::Run(std::string(PELMO_BINARY_DIR) + "/tests/transfer_run");
        run.log = linktest::AppLog();
        return run;
    }

    // How often the server took each mail, by name; each byte for byte the
    // size written.
    std::map<std::string, int> Stored() const
    {
        std::map<std::string, int> out;
        std::istringstream in(testenv::ReadText(sim.Folder() + "/stored"));
        for (std::string account, name, bytes; in >> account >> name >> bytes;) {
            ++out[name];
            EXPECT_EQ(bytes, sizes.at(name)) << name;
        }
        return out;
    }

    std::map<std::string, std::string> sizes; // mail name -> its size
    bool mounted = false;
    gwsim::GatewaySim sim{Data() + "/sim"};
};

TEST_P(FullDisk, TheTransferFailsNamingTheDiskAndTheMailWaitsThenGoesOnce)
{
    const std::string staging = Tmp() + "/transfer";
    for (int i = 1; i <= 2; ++i) {
        SCOPED_TRACE("transfer on the full disk " + std::to_string(i));
        const Run run = Transfer();
        // A failure of this machine's: not tried again on the link.
        EXPECT_EQ(run.result.out, "70106\n") << run.log;
        EXPECT_EQ(Count(run.log, "Attempt 2 of 2"), 0) << run.log;
        // The line names the disk, why, and the room needed.
        const std::string line = LineWith(run.log, "No room on the disk of " + staging);
        ASSERT_NE(line, "") << run.log;
        EXPECT_NE(line.find("No space left on device"), std::string::npos) << line;
        EXPECT_NE(line.find(": room is needed for "), std::string::npos) << line;
        EXPECT_NE(line.find("Free at least "), std::string::npos) << line;
        // Nothing reads as a mail that changed, nor as success.
        for (const char* words : {"changed while it was copied", "No files to send", "Mail transaction complete",
                                  "Done Sending Mail", "Finished."})
            EXPECT_EQ(Count(run.log, words), 0) << words << " in\n" << run.log;
        EXPECT_NE(LineWith(run.log, "The transfer failed"), "") << run.log;
        EXPECT_EQ(Stored(), (std::map<std::string, int>{})) << run.log;
        EXPECT_EQ(killtest::FilesUnder(OutBox()).size(), sizes.size());
        // What was staged went with the failure.
        for (const char* name : {"client.x", "client.x.bz2", "client.x.map"})
            EXPECT_FALSE(fs::exists(staging + "/" + name)) << name;
    }

    ASSERT_EQ(testenv::Run("mount -o remount,size=8m " + testenv::ShellQuote(Tmp()) + " 2>&1").status, 0);
    const Run run = Transfer();
    EXPECT_EQ(run.result.out, "70102\n") << run.log;
    std::map<std::string, int> once;
    for (const auto& entry : sizes)
        once[entry.first] = 1;
    EXPECT_EQ(Stored(), once) << run.log;
    EXPECT_TRUE(killtest::FilesUnder(OutBox()).empty());
    EXPECT_EQ(killtest::UsageLines("Send"), GetParam().mails);
}

INSTANTIATE_TEST_SUITE_P(Staging, FullDisk, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

} // namespace
