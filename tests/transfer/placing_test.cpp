// Received mail that cannot be put into the identity's own folder under the
// temporary folder, for both generations: a plain file in its place,
// another user's folder (the transfer runs without the powers that let root
// pass file modes), or a folder that becomes a plain file once the mail of
// a download is committed. New mail arrives before every transfer. While
// the folder stays so, no transfer reports success, the log names the
// folder and why, nothing is tried again on the link and the server's mail
// is never acknowledged; once the folder is put right, the next transfer
// delivers every mail once.
#include <filesystem>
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
using killtest::Subjects;

namespace {

enum class Blocker {
    kPlainFile,         // a plain file where the folder should be
    kOtherUsersFolder,  // a folder of another user, mode 0700
    kOtherUsersOpen,    // a folder of another user that anyone may list (0755), as one run as root leaves it
    kFileOnceCommitted, // the folder turns into a plain file once a download is committed
};

struct Case {
    const char* name;
    bool blockrestart;
    Blocker blocker;
    const char* line; // how the line that names the folder begins
    const char* why;  // what it gives as the reason
};

// The folder cannot be listed for the mail left in it before anything is
// received; mail committed before it became unusable cannot be moved in.
const char* const kNotListed = "Could not list ";
const char* const kNotPlaced = "Could not place the received mail of anna: could not move ";
// A folder that can be listed but not written into is named before anything
// of the identity's mail comes down.
const char* const kTakesNoMail = "Could not receive the mail of anna: ";

// The step at which a download is committed and its mail not yet moved.
const char* CommittedStep(bool blockrestart) { return blockrestart ? "batch-deleted" : "window-committed"; }

class Placing : public killtest::TwoIdentities<::testing::TestWithParam<Case>> {
protected:
    void Start()
    {
        ASSERT_TRUE(sim.Start());
        linktest::ApplyBlockRestart(sim.Port(), 5, true);
        CRegistry& r = GetRegistry();
        r.blockrestart = GetParam().blockrestart;
        r.readpipe = 2;
        // Attempts the link would make again: a local failure makes none.
        r.m_DUNInfo.persist = true;
        r.m_DUNInfo.attempts = 3;
        r.m_DUNInfo.secs = 0;
        r.SaveConnection();
        r.SaveMail();
        r.SaveSat();
    }


    void Block()
    {
        fs::create_directories(Data() + "/tmp/received");
        switch (GetParam().blocker) {
        case Blocker::kPlainFile:
            testenv::WriteText(Folder(), "not a folder\n");
            break;
        case Blocker::kOtherUsersFolder:
        case Blocker::kOtherUsersOpen:
            fs::create_directories(Folder());
            ASSERT_EQ(::chown(Folder().c_str(), 65534, 65534), 0);
            ASSERT_EQ(::chmod(Folder().c_str(), GetParam().blocker == Blocker::kOtherUsersOpen ? 0755 : 0700), 0);
            break;
        case Blocker::kFileOnceCommitted:
            break; // the first run does it
        }
    }

    void PutRight()
    {
        switch (GetParam().blocker) {
        case Blocker::kPlainFile:
            fs::remove(Folder());
            break;
        case Blocker::kOtherUsersFolder:
        case Blocker::kOtherUsersOpen:
            ASSERT_EQ(::chown(Folder().c_str(), 0, 0), 0);
            break;
        case Blocker::kFileOnceCommitted:
            fs::remove(Folder());
            fs::rename(Folder() + ".aside", Folder());
            break;
        }
    }

    // One run of the transfer program; the first with the folder turned
    // into a file where that is the case.
    testenv::RunResult Run(bool first)
    {
        std::string command = std::string(PELMO_BINARY_DIR) + "/tests/transfer_run";
        if (OthersFolder())
            command = "setpriv --inh-caps=-dac_override,-dac_read_search,-fowner "
                      "--bounding-set=-dac_override,-dac_read_search,-fowner " +
                command;
        if (first && GetParam().blocker == Blocker::kFileOnceCommitted)
            command += std::string(" --plain-file-at ") + CommittedStep(GetParam().blockrestart) + " " + Folder();
        return testenv::Run(command + " 2>&1");
    }

    bool OthersFolder() const
    {
        return GetParam().blocker == Blocker::kOtherUsersFolder || GetParam().blocker == Blocker::kOtherUsersOpen;
    }

    // A run while the folder cannot take mail: it fails, is not tried again
    // on the link, and its log names the folder and why. The run's log.
    std::string RunBlocked(bool first)
    {
        const testenv::RunResult r = Run(first);
        const std::string log = linktest::AppLog(); // each run's own
        EXPECT_EQ(r.out, "70106\n") << log;
        EXPECT_EQ(log.find("Attempt 2 of 3"), std::string::npos) << log;
        const size_t line = log.find(GetParam().line);
        EXPECT_NE(line, std::string::npos) << log;
        if (line != std::string::npos) {
            const std::string named = log.substr(line, log.find('\n', line) - line);
            EXPECT_NE(named.find(Folder()), std::string::npos) << named;
            EXPECT_NE(named.find(GetParam().why), std::string::npos) << named;
        }
        // Its last line says it failed and that the server's mail waits.
        const size_t last = log.rfind('\n', log.size() - 2);
        EXPECT_NE(log.find("The transfer failed; waiting for the next transfer: the mail on the server not received",
                           last == std::string::npos ? 0 : last),
                  std::string::npos)
            << log;
        return log;
    }

    // The commands the server got that acknowledge downloaded mail.
    int Acknowledgements()
    {
        int n = 0;
        std::string commands = "," + sim.Stats()["commands"] + ",";
        for (const char* word : {",ACK,", ",xack,"})
            for (size_t p = commands.find(word); p != std::string::npos; p = commands.find(word, p + 1))
                ++n;
        return n;
    }

};

TEST_P(Placing, NothingIsAcknowledgedUntilTheFolderIsPutRightThenEveryMailArrivesOnce)
{
    if (OthersFolder() && ::geteuid() != 0)
        GTEST_SKIP() << "another user's folder needs root to make";
    Block();
    Start();
    std::vector<std::string> subjects;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("transfer " + std::to_string(i + 1));
        const std::string subject = "mail " + std::to_string(i);
        testenv::WriteText(sim.Folder() + "/mail/anna/m" + std::to_string(i),
                           "From: someone@far.example\nTo: anna@ship.example\nSubject: " + subject + "\n\nBody\n");
        subjects.push_back(subject);
        RunBlocked(i == 0);
        EXPECT_EQ(Acknowledgements(), 0) << sim.Stats()["commands"];
        EXPECT_EQ(testenv::ListFiles(sim.Folder() + "/mail/anna").size(), subjects.size());
        EXPECT_TRUE(Subjects("anna").empty());
    }
    PutRight();
    const testenv::RunResult r = Run(false);
    EXPECT_EQ(r.out, "70102\n") << linktest::AppLog();
    EXPECT_EQ(Subjects("anna"), subjects) << linktest::AppLog();
    EXPECT_TRUE(testenv::ListFiles(sim.Folder() + "/mail/anna").empty());
    EXPECT_TRUE(testenv::ListFiles(Folder()).empty());
}

// While anna's folder cannot take mail, the mail of bob, the identity after
// her, comes and is placed as usual, also when none of hers waits; hers
// stays on the server, the log names her folder and why, and the transfer
// says it failed without trying the link again.
class NextIdentity : public Placing {};

TEST_P(NextIdentity, IsReceivedWhileTheFolderOfTheFirstCannotTakeMail)
{
    if (OthersFolder() && ::geteuid() != 0)
        GTEST_SKIP() << "another user's folder needs root to make";
    Block();
    Start();
    std::vector<std::string> bobs;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "none of anna's waiting" : "anna's mail waiting");
        if (i == 1)
            testenv::WriteText(sim.Folder() + "/mail/anna/a1",
                               "From: someone@far.example\nTo: anna@ship.example\nSubject: for anna\n\nBody\n");
        bobs.push_back("for bob " + std::to_string(i));
        testenv::WriteText(sim.Folder() + "/mail/bob/b" + std::to_string(i),
                           "From: someone@far.example\nTo: bob@ship.example\nSubject: " + bobs.back() + "\n\nBody\n");
        const std::string log = RunBlocked(false);
        EXPECT_EQ(Subjects("bob"), bobs) << log;
        EXPECT_TRUE(testenv::ListFiles(sim.Folder() + "/mail/bob").empty());
        EXPECT_EQ(testenv::ListFiles(sim.Folder() + "/mail/anna").size(), static_cast<size_t>(i));
        EXPECT_TRUE(Subjects("anna").empty());
    }
    PutRight();
    const testenv::RunResult r = Run(false);
    EXPECT_EQ(r.out, "70102\n") << linktest::AppLog();
    EXPECT_EQ(Subjects("anna"), std::vector<std::string>{"for anna"}) << linktest::AppLog();
    EXPECT_EQ(Subjects("bob"), bobs);
    EXPECT_TRUE(testenv::ListFiles(sim.Folder() + "/mail/anna").empty());
}

// What a download is written into on its way is in the way (block restart:
// a folder where the compressed batch goes; per message: a plain file where
// a received window is committed): the attempt fails for a local cause
// before anything is acknowledged and is not tried again on the link; once
// the obstacle is gone the mail arrives once.
class InTheWay : public Placing {};

TEST_P(InTheWay, ALocalFailureBeforeTheAcknowledgementIsNotTriedAgain)
{
    const bool blockrestart = GetParam().blockrestart;
    const std::string obstacle =
        Data() + (blockrestart ? "/tmp/transfer/anna.server.x.bz2" : "/tmp/received/.anna.ready");
    if (blockrestart)
        testenv::WriteText(obstacle + "/inside", "x\n");
    else
        testenv::WriteText(obstacle, "x\n");
    Start();
    testenv::WriteText(sim.Folder() + "/mail/anna/m0",
                       "From: someone@far.example\nTo: anna@ship.example\nSubject: in the way\n\nBody\n");
    testenv::RunResult r = Run(false);
    const std::string log = linktest::AppLog();
    EXPECT_EQ(r.out, "70106\n") << log;
    EXPECT_NE(log.find(GetParam().line), std::string::npos) << log;
    EXPECT_NE(log.find(obstacle), std::string::npos) << log;
    EXPECT_EQ(log.find("Attempt 2 of 3"), std::string::npos) << log;
    EXPECT_EQ(Acknowledgements(), 0) << sim.Stats()["commands"];
    EXPECT_TRUE(Subjects("anna").empty());

    fs::remove_all(obstacle);
    r = Run(false);
    EXPECT_EQ(r.out, "70102\n") << linktest::AppLog();
    EXPECT_EQ(Subjects("anna"), std::vector<std::string>{"in the way"});
    EXPECT_TRUE(testenv::ListFiles(sim.Folder() + "/mail/anna").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Generations, InTheWay,
    ::testing::Values(Case{"BlockRestart", true, Blocker::kPlainFile, "Failed to create/download block", ""},
                      Case{"PerMessage", false, Blocker::kPlainFile, "Could not keep the received mail: ", ""}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The folder as it stands before any transfer, for both generations.
std::vector<Case> StandingBlockers()
{
    return {Case{"BlockRestartPlainFile", true, Blocker::kPlainFile, kNotListed, "Not a directory"},
            Case{"BlockRestartOtherUsersFolder", true, Blocker::kOtherUsersFolder, kNotListed, "Permission denied"},
            Case{"BlockRestartOtherUsersOpenFolder", true, Blocker::kOtherUsersOpen, kTakesNoMail, "Permission denied"},
            Case{"PerMessagePlainFile", false, Blocker::kPlainFile, kNotListed, "Not a directory"},
            Case{"PerMessageOtherUsersFolder", false, Blocker::kOtherUsersFolder, kNotListed, "Permission denied"},
            Case{"PerMessageOtherUsersOpenFolder", false, Blocker::kOtherUsersOpen, kTakesNoMail, "Permission denied"}};
}

// Those, and the folder that goes bad once a download is committed.
std::vector<Case> EveryBlocker()
{
    std::vector<Case> cases = StandingBlockers();
    cases.push_back(
        {"BlockRestartFileOnceCommitted", true, Blocker::kFileOnceCommitted, kNotPlaced, "Not a directory"});
    cases.push_back({"PerMessageFileOnceCommitted", false, Blocker::kFileOnceCommitted, kNotPlaced, "Not a directory"});
    return cases;
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Generations, Placing, ::testing::ValuesIn(EveryBlocker()), CaseName);
INSTANTIATE_TEST_SUITE_P(Generations, NextIdentity, ::testing::ValuesIn(StandingBlockers()), CaseName);

} // namespace
