// The transfer's own files (tmp/transfer) under a high-priority request, the
// purge and a switched generation, at the moments that matter: while an
// upload runs, once the server took an upload whose "ACK" never came (a
// kill, a lost acknowledgement), while received mail waits to be placed,
// and with the upload's files unreadable. The transfer program runs as the
// user runs it, against the gateway-server simulator, which counts every
// mail it stored; in the end every mail is stored once and delivered once,
// and nothing is acknowledged that was not placed.
#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "gatewaysim.h"
#include "killedtransfer.h"
#include "linkfixture.h"
#include "mailservice/localservers.h"
#include "platform/notifier.h"
#include "settings/configlock.h"
#include "settings/init.h"
#include "settings/registry.h"
#include "support/testenv.h"
#include "transfer/mail.h"
#include "transfer/transferfiles.h"

namespace fs = std::filesystem;
using namespace mailtest;
using killtest::Subjects;

namespace {

// Says yes to the purge's question.
class YesNotifier : public Notifier {
public:
    void Message(const wxString&, const wxString&) override {}
    bool Confirm(const wxString&, bool, const wxString&) override { return true; }
    void Fatal(const wxString&, const wxString&) override {}
};

void Purge()
{
    YesNotifier yes;
    SetNotifier(&yes);
    CMail::PurgeRestartFiles();
    SetNotifier(&testenv::Notices());
}

void Request() { ASSERT_TRUE(CInit().CreateMailFile("To: mailbot@far.example\nSubject: request\n\nsize 50", 1)); }

std::string Transfer() { return Data() + "/tmp/transfer"; }

class TransferFilesRun : public killtest::TwoIdentities<::testing::Test> {
protected:
    // The simulator started with `switches`, and the settings of the
    // generation named.
    void Start(bool blockrestart, const std::vector<std::string>& switches = {})
    {
        sim.Stop();
        ASSERT_TRUE(sim.Start(switches));
        linktest::ApplyBlockRestart(sim.Port(), 5, true);
        Generation(blockrestart);
    }

    // The setting changed as an edited settings file or an imported
    // snapshot changes it.
    static void Generation(bool blockrestart)
    {
        CRegistry& r = GetRegistry();
        r.blockrestart = blockrestart;
        r.readpipe = 2;
        r.writepipe = 2;
        r.m_DUNInfo.persist = false;
        r.SaveConnection();
        r.SaveMail();
        r.SaveSat();
    }

    void Outbox(int n)
    {
        for (int i = 0; i < n; ++i) {
            const std::string name = "up" + std::to_string(i) + ".Mail";
            testenv::WriteText(OutBox() + "/" + name, "Forward-Path: <far@far.example>\nFrom: anna@ship.example\n"
                                                      "To: far@far.example\nSubject: " +
                                                          name + "\n\n" + linktest::Noise(800, i));
        }
    }

    // One run of the transfer program with these switches.
    static testenv::RunResult Run(const std::string& args = "", bool withoutFilePowers = false)
    {
        std::string command = std::string(PELMO_BINARY_DIR) + "/tests/transfer_run " + args;
        if (withoutFilePowers)
            command = "setpriv --inh-caps=-dac_override,-dac_read_search,-fowner "
                      "--bounding-set=-dac_override,-dac_read_search,-fowner " +
                command;
        return testenv::Run(command + " 2>&1");
    }

    // How often the server took each mail: "up0.Mail", the request by its
    // outbox name.
    std::map<std::string, int> Stored() const { return sim.StoredTimes(); }

    // Each of `n` outbox mails, and the request when there was one, stored
    // exactly once, and the outbox empty.
    void ExpectEachStoredOnce(int n, bool request)
    {
        const std::map<std::string, int> stored = Stored();
        int requests = 0;
        for (const auto& [name, count] : stored) {
            EXPECT_EQ(count, 1) << name << "\n" << testenv::ReadText(sim.Folder() + "/stored");
            requests += name.ends_with("SM.Mail") ? 1 : 0;
        }
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(stored.count("up" + std::to_string(i) + ".Mail"), 1u) << i;
        EXPECT_EQ(requests, request ? 1 : 0);
        EXPECT_TRUE(MailFiles(OutBox()).empty());
    }


};

// --- the upload: a request, the purge or a switched generation where an
// upload runs or the server took one whose "ACK" never came.

enum class Between { kNothing, kRequest, kSwitch };

struct UploadCase {
    const char* name;
    bool blockrestart;
    const char* firstRun;   // the switches of the first run of the program
    bool loseUploadAck;     // the server stores the block upload and closes without "ACK"
    Between between;        // what the user does before the next transfer
    bool firstRunSucceeds;
};

class UploadAcrossTheFiles : public TransferFilesRun, public ::testing::WithParamInterface<UploadCase> {};

TEST_P(UploadAcrossTheFiles, EveryMailIsStoredOnce)
{
    const UploadCase& c = GetParam();
    Outbox(3);
    Start(c.blockrestart, c.loseUploadAck ? std::vector<std::string>{"--lose-upload-ack"} : std::vector<std::string>{});
    testenv::RunResult r = Run(c.firstRun);
    if (c.firstRunSucceeds)
        EXPECT_EQ(r.out, "70102\n") << linktest::AppLog();
    else
        EXPECT_NE(r.status, 0) << r.out;
    switch (c.between) {
    case Between::kNothing:
        break;
    case Between::kRequest:
        Request();
        break;
    case Between::kSwitch:
        Generation(!c.blockrestart);
        break;
    }
    Start(c.between == Between::kSwitch ? !c.blockrestart : c.blockrestart);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("transfer " + std::to_string(i + 2));
        r = Run();
        EXPECT_EQ(r.out, "70102\n") << linktest::AppLog();
    }
    const bool request = c.between == Between::kRequest || std::string(c.firstRun).starts_with("--request-at");
    ExpectEachStoredOnce(3, request);
    EXPECT_EQ(killtest::UsageLines("Send"), 3 + (request ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(
    Moments, UploadAcrossTheFiles,
    ::testing::Values(
        // A request between the note of a window the server took and its
        // reading.
        UploadCase{"PerMessageRequestBetweenNoteAndReading", false, "--request-at upload-noted", false,
                   Between::kNothing, true},
        // The server took the upload, its "ACK" never came; then a request.
        UploadCase{"BlockRequestAfterALostAck", true, "", true, Between::kRequest, false},
        UploadCase{"PerMessageRequestAfterAKillOnceNoted", false, "--die-at upload-noted", false, Between::kRequest,
                   false},
        // The same, then the generation switched.
        UploadCase{"BlockSwitchedAfterALostAck", true, "", true, Between::kSwitch, false},
        UploadCase{"PerMessageSwitchedAfterAKillOnceNoted", false, "--die-at upload-noted", false, Between::kSwitch,
                   false}),
    [](const ::testing::TestParamInfo<UploadCase>& info) { return std::string(info.param.name); });

// A request while a block upload crosses a slow link, its "ACK" not yet
// come: the upload is acknowledged as it went, and the request goes with
// the next transfer.
TEST_F(TransferFilesRun, BlockRequestDuringTheUploadSendsEveryMailOnce)
{
    Outbox(3);
    Start(true, {"--drip-up", "0.5"});
    testenv::RunResult first;
    std::thread run([&] { first = Run(); });
    const bool uploading = sim.WaitFor([&] { return sim.Up(1).find("xsend ") != std::string::npos; });
    Request();
    run.join();
    ASSERT_TRUE(uploading);
    EXPECT_EQ(first.out, "70102\n") << linktest::AppLog();
    Start(true);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("transfer " + std::to_string(i + 2));
        EXPECT_EQ(Run().out, "70102\n") << linktest::AppLog();
    }
    ExpectEachStoredOnce(3, true);
    EXPECT_EQ(killtest::UsageLines("Send"), 4);
}

// A request asks for a new upload only until one carries it: a batch
// built with the request and cut on its way goes on from where it was cut.
TEST_F(TransferFilesRun, AnUploadCarryingTheRequestGoesOn)
{
    Outbox(3);
    Request();
    Start(true, {"--cut-upload-at", "500"});
    EXPECT_NE(Run().status, 0);
    Start(true);
    EXPECT_EQ(Run().out, "70102\n") << linktest::AppLog();
    const std::string up = sim.Up(1);
    const size_t xsend = up.find("xsend client.x.bz2 ");
    ASSERT_NE(xsend, std::string::npos) << up.substr(0, 300);
    EXPECT_EQ(up.substr(up.find("\r\n", xsend) - 2, 2), " 1") << up.substr(xsend, 60);
    ExpectEachStoredOnce(3, true);
}

// The purge keeps a partial upload the server holds in part, but the next
// transfer begins afresh: nothing of the purged outbox goes.
TEST_F(TransferFilesRun, PurgeOfAPartialUploadSendsNoPurgedMail)
{
    Outbox(3);
    Start(true, {"--cut-upload-at", "500"});
    EXPECT_NE(Run().status, 0);
    Purge();
    testenv::WriteText(OutBox() + "/later.Mail",
                       "Forward-Path: <far@far.example>\nFrom: anna@ship.example\nTo: far@far.example\n"
                       "Subject: later\n\nlater\n");
    Start(true);
    const testenv::RunResult r = Run();
    EXPECT_EQ(r.out, "70102\n") << linktest::AppLog();
    EXPECT_EQ(Stored(), (std::map<std::string, int>{{"later.Mail", 1}}));
    EXPECT_FALSE(testenv::Exists(Transfer() + "/client.x.fresh"));
}

// An "ACK" for a batch that is gone by then is named, and the attempt does
// not report success; its mail is not sent again by a later transfer.
TEST_F(TransferFilesRun, AnAcknowledgedBatchThatIsGoneIsNamedAndNothingGoesAgain)
{
    Outbox(3);
    Start(true);
    testenv::RunResult r = Run("--remove-at before-xsend " + Transfer() + "/client.x");
    const std::string log = linktest::AppLog();
    EXPECT_EQ(r.out, "70106\n") << log;
    EXPECT_NE(log.find("The server took the upload batch, but " + Transfer() + "/client.x could not be read"),
              std::string::npos)
        << log;
    r = Run();
    EXPECT_EQ(r.out, "70106\n") << linktest::AppLog();
    EXPECT_NE(linktest::AppLog().find("nothing is sent until it can be settled"), std::string::npos)
        << linktest::AppLog();
    for (const auto& [name, count] : Stored())
        EXPECT_EQ(count, 1) << name;
}

// The server holds a block batch whole whose "ACK" was lost, and its batch
// or map is gone: every transfer of either generation fails, naming it and
// what the user can do; the purge lets it go (it empties the outbox the
// batch was made from), and then new mail goes once and the transfer is a
// success.
struct UnsettledCase {
    const char* name;
    bool blockrestart;
    const char* gone;
};

void PrintTo(const UnsettledCase& c, std::ostream* os) { *os << c.name; }

class UnsettledBatch : public TransferFilesRun, public ::testing::WithParamInterface<UnsettledCase> {};

TEST_P(UnsettledBatch, ThePurgeLetsItGoAndNewMailGoesOnce)
{
    const UnsettledCase& c = GetParam();
    Outbox(3);
    Start(true, {"--lose-upload-ack"});
    EXPECT_NE(Run().status, 0);
    ASSERT_TRUE(fs::remove(Transfer() + "/" + c.gone));
    Start(c.blockrestart);
    for (int i = 0; i < 2; ++i) {
        testenv::RunResult r = Run();
        EXPECT_EQ(r.out, "70106\n") << linktest::AppLog();
        EXPECT_NE(linktest::AppLog().find("nothing is sent until it can be settled. \"Purge Restart Files\" lets "
                                          "it go"),
                  std::string::npos)
            << linktest::AppLog();
    }
    Purge();
    testenv::WriteText(OutBox() + "/later.Mail",
                       "Forward-Path: <far@far.example>\nFrom: anna@ship.example\nTo: far@far.example\n"
                       "Subject: later\n\nlater\n");
    testenv::RunResult r = Run();
    EXPECT_EQ(r.out, "70102\n") << linktest::AppLog();
    EXPECT_NE(linktest::AppLog().find("the purge lets it go"), std::string::npos) << linktest::AppLog();
    r = Run();
    EXPECT_EQ(r.out, "70102\n") << linktest::AppLog();
    EXPECT_EQ(Stored(), (std::map<std::string, int>{{"later.Mail", 1}, {"up0.Mail", 1}, {"up1.Mail", 1},
                                                    {"up2.Mail", 1}}));
    EXPECT_TRUE(MailFiles(OutBox()).empty());
    EXPECT_FALSE(testenv::Exists(Transfer() + "/client.x.fresh"));
}

INSTANTIATE_TEST_SUITE_P(Files, UnsettledBatch,
                         ::testing::Values(UnsettledCase{"BlockBatchGone", true, "client.x"},
                                           UnsettledCase{"BlockMapGone", true, "client.x.map"},
                                           UnsettledCase{"PerMessageBatchGone", false, "client.x"},
                                           UnsettledCase{"PerMessageMapGone", false, "client.x.map"}),
                         [](const ::testing::TestParamInfo<UnsettledCase>& info) { return std::string(info.param.name); });

// The upload's own files that cannot be read (the run before was root's)
// hold the upload back, named; once they read, every mail goes once.
struct UnreadableCase {
    const char* name;
    bool blockrestart;
    const char* firstRun;
    bool loseUploadAck;
    const char* file; // the file named
};

class UnreadableUpload : public TransferFilesRun, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableUpload, HoldsTheUploadBackNamedThenEveryMailGoesOnce)
{
    const UnreadableCase& c = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's files need root to make";
    Outbox(3);
    Start(c.blockrestart, c.loseUploadAck ? std::vector<std::string>{"--lose-upload-ack"} : std::vector<std::string>{});
    EXPECT_NE(Run(c.firstRun).status, 0);
    std::vector<std::string> owned;
    for (const auto& e : fs::directory_iterator(Transfer()))
        if (e.is_regular_file() && e.path().filename() != "sent.dat") {
            ASSERT_EQ(::chown(e.path().c_str(), 65534, 65534), 0);
            ASSERT_EQ(::chmod(e.path().c_str(), 0600), 0);
            owned.push_back(e.path().string());
        }
    Start(c.blockrestart);
    testenv::RunResult r = Run("", true);
    const std::string log = linktest::AppLog();
    EXPECT_EQ(r.out, "70106\n") << log;
    EXPECT_NE(log.find("Could not read " + Transfer() + "/" + c.file + " (Permission denied)"), std::string::npos)
        << log;
    for (const auto& [name, count] : Stored())
        EXPECT_EQ(count, 1) << name;
    for (const std::string& path : owned)
        ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
    r = Run("", true);
    EXPECT_EQ(r.out, "70102\n") << linktest::AppLog();
    ExpectEachStoredOnce(3, false);
}

INSTANTIATE_TEST_SUITE_P(
    Generations, UnreadableUpload,
    ::testing::Values(UnreadableCase{"BlockAfterALostAck", true, "", true, "client.x"},
                      UnreadableCase{"PerMessageAfterAKillOnceNoted", false, "--die-at upload-noted", false,
                                     "sent.window"}),
    [](const ::testing::TestParamInfo<UnreadableCase>& info) { return std::string(info.param.name); });

// --- received mail waiting to be placed: the identity's folder turned into
// a plain file once the download was committed; a request, the purge or
// the other generation meanwhile; the folder put right. Mail named with a dot and without is
// delivered once, and only then acknowledged.

enum class Meanwhile { kRequest, kPurge, kSwitch };

struct WaitingCase {
    const char* name;
    bool blockrestart;
    Meanwhile meanwhile; // what the user does while the mail waits
};

class WaitingMail : public TransferFilesRun, public ::testing::WithParamInterface<WaitingCase> {};

TEST_P(WaitingMail, IsDeliveredOnceAfterARequestOrThePurge)
{
    const WaitingCase& c = GetParam();
    Start(c.blockrestart);
    ServerHolds({"d0.Mail", "plain"});
    const char* committed = c.blockrestart ? "batch-deleted" : "window-committed";
    testenv::RunResult r = Run(std::string("--plain-file-at ") + committed + " " + Folder());
    EXPECT_EQ(r.out, "70106\n") << linktest::AppLog();
    EXPECT_EQ(testenv::ListFiles(sim.Folder() + "/mail/anna").size(), 2u);
    switch (c.meanwhile) {
    case Meanwhile::kRequest:
        Request();
        break;
    case Meanwhile::kPurge:
        Purge();
        break;
    case Meanwhile::kSwitch:
        Start(!c.blockrestart);
        break;
    }
    fs::remove(Folder());
    fs::rename(Folder() + ".aside", Folder());
    r = Run();
    EXPECT_EQ(r.out, "70102\n") << linktest::AppLog();
    if (c.meanwhile == Meanwhile::kSwitch) {
        // and back: nothing of the first generation's is left to come again
        Start(c.blockrestart);
        r = Run();
        EXPECT_EQ(r.out, "70102\n") << linktest::AppLog();
    }
    EXPECT_EQ(Subjects("anna"), (std::vector<std::string>{"d0.Mail", "plain"})) << linktest::AppLog();
    EXPECT_TRUE(testenv::ListFiles(sim.Folder() + "/mail/anna").empty());
    EXPECT_EQ(killtest::UsageLines("Recv"), 2);
}

INSTANTIATE_TEST_SUITE_P(Moments, WaitingMail,
                         ::testing::Values(WaitingCase{"BlockRequest", true, Meanwhile::kRequest},
                                           WaitingCase{"BlockPurge", true, Meanwhile::kPurge},
                                           WaitingCase{"BlockSwitched", true, Meanwhile::kSwitch},
                                           WaitingCase{"PerMessageRequest", false, Meanwhile::kRequest},
                                           WaitingCase{"PerMessagePurge", false, Meanwhile::kPurge},
                                           WaitingCase{"PerMessageSwitched", false, Meanwhile::kSwitch}),
                         [](const ::testing::TestParamInfo<WaitingCase>& info) { return std::string(info.param.name); });

// Block mail placed in the identity's folder whose "ACK" never reached the
// server (a kill at that moment), then the per-message transfer named by
// the settings: the block transfer settles the batch with the server, and
// no mail is fetched and delivered again.
TEST_F(TransferFilesRun, PlacedBlockMailWhoseAckNeverCameIsNotFetchedAgainAfterASwitch)
{
    Start(true);
    ServerHolds({"d0.Mail", "d1.Mail"});
    EXPECT_NE(Run("--die-at moved").status, 0);
    Start(false);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("transfer " + std::to_string(i + 2));
        EXPECT_EQ(Run().out, "70102\n") << linktest::AppLog();
    }
    EXPECT_EQ(Subjects("anna"), (std::vector<std::string>{"d0.Mail", "d1.Mail"})) << linktest::AppLog();
    EXPECT_TRUE(testenv::ListFiles(sim.Folder() + "/mail/anna").empty());
}

// A block batch whose "ACK" the server did not act on, its mail delivered,
// then the per-message transfer named by the settings with new mail: the
// server learns that the batch arrived whole, as the block transfer tells
// it, and no mail of it is fetched and delivered again.
TEST_F(TransferFilesRun, ABlockBatchTheServerKeptAfterItsAckIsNotFetchedAgainPerMessage)
{
    Start(true, {"--ignore-ack"});
    ServerHolds({"d0.Mail", "d1.Mail"});
    EXPECT_EQ(Run().out, "70102\n") << linktest::AppLog();
    {
        // The sum of the batch the run saved, into this process's copy of
        // the settings, which its saves write back whole.
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        CRegistryBase saved(GetRegistry().GetFilePath());
        GetRegistry().WriteLong("MailPro", "xack_anna", saved.GetLong("MailPro", "xack_anna", 0));
    }
    Start(false);
    ServerHolds({"n1.Mail"});
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("transfer " + std::to_string(i + 2));
        EXPECT_EQ(Run().out, "70102\n") << linktest::AppLog();
    }
    EXPECT_EQ(Subjects("anna"), (std::vector<std::string>{"d0.Mail", "d1.Mail", "n1.Mail"})) << linktest::AppLog();
    EXPECT_TRUE(testenv::ListFiles(sim.Folder() + "/mail/anna").empty());
    EXPECT_EQ(killtest::UsageLines("Recv"), 3);
}

// --- received mail a kill left committed or placed without the server's
// acknowledgement; then the other generation, then back. The mail is
// settled by the generation that took it, and comes to the mailbox once.

struct KilledCase {
    const char* name;
    bool blockrestart;
    const char* step;
};

class KilledThenSwitched : public TransferFilesRun, public ::testing::WithParamInterface<KilledCase> {};

TEST_P(KilledThenSwitched, EveryMailIsDeliveredOnce)
{
    const KilledCase& c = GetParam();
    Start(c.blockrestart);
    ServerHolds({"d0.Mail", "plain"});
    testenv::RunResult r = Run(std::string("--die-at ") + c.step);
    EXPECT_EQ(r.out.find("7010"), std::string::npos) << r.out;
    for (const bool block : {!c.blockrestart, c.blockrestart}) {
        SCOPED_TRACE(block ? "block" : "per message");
        Start(block);
        r = Run();
        EXPECT_EQ(r.out, "70102\n") << linktest::AppLog();
    }
    EXPECT_EQ(Subjects("anna"), (std::vector<std::string>{"d0.Mail", "plain"})) << linktest::AppLog();
    EXPECT_TRUE(testenv::ListFiles(sim.Folder() + "/mail/anna").empty());
    EXPECT_EQ(killtest::UsageLines("Recv"), 2);
}

INSTANTIATE_TEST_SUITE_P(Moments, KilledThenSwitched,
                         ::testing::Values(KilledCase{"BlockCommitted", true, "committed"},
                                           KilledCase{"BlockMoved", true, "moved"},
                                           KilledCase{"PerMessageCommitted", false, "window-committed"},
                                           KilledCase{"PerMessageMoved", false, "window-moved"}),
                         [](const ::testing::TestParamInfo<KilledCase>& info) { return std::string(info.param.name); });

// --- a block download broken off (the link cut, or a kill before its mail
// was committed), then the other generation, with new mail on the server
// at each transfer: the server holds the batch begun until its "ACK", so
// the block transfer finishes it before the mail goes per message, and no
// mail of it comes twice.

struct InterruptedCase {
    const char* name;
    const char* step; // the step the first run dies at; "": the link cut part-way
};

class InterruptedDownload : public TransferFilesRun, public ::testing::WithParamInterface<InterruptedCase> {
protected:
    void Big(const std::vector<std::string>& names)
    {
        for (size_t i = 0; i < names.size(); ++i)
            testenv::WriteText(sim.Folder() + "/mail/anna/" + names[i],
                               "From: someone@far.example\nTo: anna@ship.example\nSubject: " + names[i] + "\n\n" +
                                   linktest::Noise(3000, static_cast<int>(i)));
    }
};

TEST_P(InterruptedDownload, ThenSwitchedEveryMailIsDeliveredOnce)
{
    const InterruptedCase& c = GetParam();
    Start(true, *c.step ? std::vector<std::string>{} : std::vector<std::string>{"--cut-download-at", "200"});
    Big({"d0.Mail", "d1.Mail"});
    const testenv::RunResult r = Run(*c.step ? std::string("--die-at ") + c.step : std::string());
    EXPECT_EQ(r.out.find("70102"), std::string::npos) << r.out;
    ASSERT_TRUE(Subjects("anna").empty()) << linktest::AppLog();
    std::vector<std::string> expected{"d0.Mail", "d1.Mail"};
    int i = 0;
    for (const bool block : {false, true, true}) {
        SCOPED_TRACE(std::string(block ? "block" : "per message") + " " + std::to_string(++i));
        Start(block);
        const std::string name = "n" + std::to_string(i) + ".Mail";
        ServerHolds({name});
        expected.push_back(name);
        EXPECT_EQ(Run().out, "70102\n") << linktest::AppLog();
    }
    EXPECT_EQ(Run().out, "70102\n") << linktest::AppLog();
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Subjects("anna"), expected) << linktest::AppLog();
    EXPECT_TRUE(testenv::ListFiles(sim.Folder() + "/mail/anna").empty());
    EXPECT_EQ(killtest::UsageLines("Recv"), static_cast<int>(expected.size()));
}

INSTANTIATE_TEST_SUITE_P(Moments, InterruptedDownload,
                         ::testing::Values(InterruptedCase{"LinkCut", ""},
                                           InterruptedCase{"KilledDownloaded", "downloaded"},
                                           InterruptedCase{"KilledDecompressed", "decompressed"},
                                           InterruptedCase{"KilledExtracted", "extracted"}),
                         [](const ::testing::TestParamInfo<InterruptedCase>& info) {
                             return std::string(info.param.name);
                         });

// --- a note of received mail that is there but does not read whole:
// another user's (as one run as root leaves it), garbage, empty or a
// folder. It holds its identity's receive back, named, and is never
// written over, while the other identity's mail comes; once it reads, every
// mail comes to the mailbox once, also from a server that built its batch
// anew meanwhile.

enum class Damage { kOwner, kGarbage, kEmpty, kFolder };

struct NoteCase {
    const char* name;
    bool blockrestart;
    const char* firstRun; // the switches of the run that leaves the note; "": its "ACK" lost on the link
    const char* note;     // under the temporary folder
    Damage damage;
};

class DamagedNote : public TransferFilesRun, public ::testing::WithParamInterface<NoteCase> {
protected:
    static void Spoil(const std::string& note, Damage damage)
    {
        switch (damage) {
        case Damage::kOwner:
            ASSERT_EQ(::chown(note.c_str(), 65534, 65534), 0);
            ASSERT_EQ(::chmod(note.c_str(), 0600), 0);
            break;
        case Damage::kGarbage: testenv::WriteText(note, "not a note\n"); break;
        case Damage::kEmpty: testenv::WriteText(note, ""); break;
        case Damage::kFolder:
            fs::remove(note);
            fs::create_directory(note);
            break;
        }
    }

    static std::string Spoilt(const std::string& note)
    {
        return fs::is_directory(note) ? std::string("a folder") : testenv::ReadText(note);
    }

    static void PutRight(const std::string& note, const std::string& text)
    {
        fs::remove_all(note);
        testenv::WriteText(note, text);
    }

    void BobHolds(const std::string& name)
    {
        testenv::WriteText(sim.Folder() + "/mail/bob/" + name,
                           "From: someone@far.example\nTo: bob@ship.example\nSubject: " + name + "\n\nBody\n");
    }
};

TEST_P(DamagedNote, HoldsTheIdentityBackNamedThenEveryMailComesOnce)
{
    const NoteCase& c = GetParam();
    if (c.damage == Damage::kOwner && ::geteuid() != 0)
        GTEST_SKIP() << "another user's note needs root to make";
    Start(c.blockrestart, *c.firstRun ? std::vector<std::string>{} : std::vector<std::string>{"--lose-get-ack", "1"});
    ServerHolds({"d0.Mail", "d1.Mail"});
    Run(c.firstRun);
    const std::string note = Data() + "/tmp/" + c.note;
    ASSERT_TRUE(testenv::Exists(note)) << linktest::AppLog();
    const std::string text = testenv::ReadText(note);
    const std::vector<std::string> delivered = Subjects("anna");
    Spoil(note, c.damage);
    const std::string spoilt = Spoilt(note);

    // A server that built the block batch anew holds the mail placed before.
    Start(c.blockrestart, c.blockrestart ? std::vector<std::string>{"--rebuild-pending"} : std::vector<std::string>{});
    BobHolds("b0");
    testenv::RunResult r = Run("", c.damage == Damage::kOwner);
    std::string log = linktest::AppLog();
    EXPECT_EQ(r.out, "70106\n") << log;
    EXPECT_NE(log.find("Could not receive the mail of anna: the note of its received mail " + note + " ("),
              std::string::npos)
        << log;
    EXPECT_EQ(Subjects("anna"), delivered) << log;
    EXPECT_EQ(Subjects("bob"), std::vector<std::string>{"b0"}) << log;
    EXPECT_FALSE(testenv::ListFiles(sim.Folder() + "/mail/anna").empty());
    if (c.damage == Damage::kOwner)
        ASSERT_EQ(::chown(note.c_str(), 0, 0), 0);
    else
        EXPECT_EQ(Spoilt(note), spoilt);

    PutRight(note, text);
    r = Run();
    log = linktest::AppLog();
    EXPECT_EQ(r.out, "70102\n") << log;
    const std::vector<std::string> subjects = Subjects("anna");
    EXPECT_EQ(std::adjacent_find(subjects.begin(), subjects.end()), subjects.end()) << log;
    for (const char* name : {"d0.Mail", "d1.Mail"})
        EXPECT_EQ(std::count(subjects.begin(), subjects.end(), name), 1) << name << "\n" << log;
    EXPECT_TRUE(testenv::ListFiles(sim.Folder() + "/mail/anna").empty());
    EXPECT_EQ(killtest::UsageLines("Recv"), static_cast<int>(subjects.size()) + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Notes, DamagedNote,
    ::testing::Values(
        // Placed and delivered; the "ACK" of the window lost on the link.
        NoteCase{"PerMessageAnotherUsers", false, "", "received/.anna.unacked", Damage::kOwner},
        NoteCase{"PerMessageGarbage", false, "", "received/.anna.unacked", Damage::kGarbage},
        NoteCase{"PerMessageEmpty", false, "", "received/.anna.unacked", Damage::kEmpty},
        NoteCase{"PerMessageFolder", false, "", "received/.anna.unacked", Damage::kFolder},
        // Placed; the program ended before its "ACK".
        NoteCase{"BlockAnotherUsers", true, "--die-at moved", "received/.anna.batch.unacked", Damage::kOwner},
        NoteCase{"BlockEmpty", true, "--die-at moved", "received/.anna.batch.unacked", Damage::kEmpty},
        // Committed, not yet placed: the notes inside the committed folder.
        NoteCase{"WindowGarbage", false, "--die-at window-committed", "received/.anna.ready/.window", Damage::kGarbage},
        NoteCase{"BatchReceivedFolder", true, "--die-at committed", "transfer/anna.server.x.ready/.received",
                 Damage::kFolder},
        NoteCase{"BatchSumGarbage", true, "--die-at committed", "transfer/anna.server.x.ready/.batch",
                 Damage::kGarbage}),
    [](const ::testing::TestParamInfo<NoteCase>& info) { return std::string(info.param.name); });

// --- the generation of the next attempt: once the server read the "ACK" of
// the mail received, nothing waits, and the setting names the generation
// of each transfer after it.

// Whether the runs since connection `after` received as the block
// generation ("xget") or per message ("get"); "" when neither.
std::string ReceivedAs(const gwsim::GatewaySim& sim, int after)
{
    std::string out;
    for (int i = after + 1; i <= sim.Connections(); ++i) {
        const std::string up = "\n" + sim.Up(i);
        if (up.find("\nxget ") != std::string::npos)
            out += "block ";
        if (up.find("\nget ") != std::string::npos)
            out += "per-message ";
    }
    return out;
}

class SwitchedAfterAGoodReceive : public TransferFilesRun, public ::testing::WithParamInterface<bool> {};

TEST_P(SwitchedAfterAGoodReceive, EachLaterTransferUsesTheSetting)
{
    const bool blockFirst = GetParam();
    Start(blockFirst);
    ServerHolds({"d0.Mail"});
    EXPECT_EQ(Run().out, "70102\n") << linktest::AppLog();
    Start(!blockFirst);
    std::vector<std::string> expected{"d0.Mail"};
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE("transfer " + std::to_string(i + 1));
        const std::string name = "n" + std::to_string(i) + ".Mail";
        ServerHolds({name});
        expected.push_back(name);
        const int before = sim.Connections();
        EXPECT_EQ(Run().out, "70102\n") << linktest::AppLog();
        EXPECT_EQ(ReceivedAs(sim, before), blockFirst ? "per-message " : "block ") << linktest::AppLog();
        EXPECT_EQ(linktest::AppLog().find("waits to be settled"), std::string::npos) << linktest::AppLog();
    }
    EXPECT_EQ(Subjects("anna"), expected);
    EXPECT_TRUE(testenv::ListFiles(sim.Folder() + "/mail/anna").empty());
}

INSTANTIATE_TEST_SUITE_P(Generations, SwitchedAfterAGoodReceive, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "BlockThenPerMessage" : "PerMessageThenBlock");
                         });

// Bob's mail placed while the server never had its "ACK", then Bob removed
// from the local users: his note steers no transfer of the others, with
// mail and with none at all.
TEST_F(TransferFilesRun, ARemovedIdentitysNoteSteersNothing)
{
    Start(false, {"--lose-get-ack", "1"});
    testenv::WriteText(sim.Folder() + "/mail/bob/b0",
                       "From: someone@far.example\nTo: bob@ship.example\nSubject: b0\n\nBody\n");
    Run();
    ASSERT_EQ(Subjects("bob"), std::vector<std::string>{"b0"}) << linktest::AppLog();
    ASSERT_TRUE(testenv::Exists(Data() + "/tmp/received/.bob.unacked"));
    CInit().RemoveUser("Bob");
    Start(true);
    ServerHolds({"d0.Mail"});
    for (const char* mail : {"with mail", "with none"}) {
        SCOPED_TRACE(mail);
        const int before = sim.Connections();
        EXPECT_EQ(Run().out, "70102\n") << linktest::AppLog();
        EXPECT_EQ(linktest::AppLog().find("waits to be settled"), std::string::npos) << linktest::AppLog();
        if (std::string(mail) == "with mail") {
            EXPECT_EQ(ReceivedAs(sim, before), "block ") << linktest::AppLog();
        }
    }
    EXPECT_EQ(Subjects("anna"), std::vector<std::string>{"d0.Mail"});
    EXPECT_EQ(Subjects("bob"), std::vector<std::string>{"b0"});
}

// One identity's received mail left unsettled by one generation, that
// identity removed, the other's left unsettled by the other generation,
// then the first added again: the identities no longer agree on the
// generation. The attempt settles its own; the identity whose mail the other
// generation must settle is held back, named, its mail on the server, and
// the transfer after it settles that; each mail is delivered once.
class IdentitiesDisagree : public TransferFilesRun, public ::testing::WithParamInterface<bool> {
protected:
    // Mail for `who` on the server placed by the generation named, with its
    // "ACK" never read by the server.
    void LeaveUnsettled(const std::string& who, const std::string& name, bool block)
    {
        Start(block, block ? std::vector<std::string>{} : std::vector<std::string>{"--lose-get-ack", "1"});
        testenv::WriteText(sim.Folder() + "/mail/" + who + "/" + name,
                           "From: someone@far.example\nTo: " + who + "@ship.example\nSubject: " + name + "\n\nBody\n");
        Run(block ? "--die-at moved" : "");
        ASSERT_TRUE(testenv::Exists(Data() + "/tmp/received/." + who + (block ? ".batch.unacked" : ".unacked")))
            << linktest::AppLog();
    }
};

TEST_P(IdentitiesDisagree, EachIsSettledByItsGenerationAndDeliveredOnce)
{
    const bool bobBlock = GetParam();
    ASSERT_NO_FATAL_FAILURE(LeaveUnsettled("bob", "b0", bobBlock));
    CInit().RemoveUser("Bob");
    ASSERT_NO_FATAL_FAILURE(LeaveUnsettled("anna", "d0.Mail", !bobBlock));
    ASSERT_TRUE(CInit().AddUser("Bob", "secret"));
    Start(!bobBlock);
    // The block transfer goes first; the identity of the other waits.
    const std::string held = bobBlock ? "anna" : "Bob";
    testenv::RunResult r = Run();
    EXPECT_EQ(r.out, "70106\n") << linktest::AppLog();
    const std::string line = "Could not receive the mail of " + held +
        " now: its mail received by the per-message transfer waits to be settled";
    EXPECT_NE(linktest::AppLog().find(line), std::string::npos) << linktest::AppLog();
    EXPECT_EQ(Run().out, "70102\n") << linktest::AppLog();
    EXPECT_EQ(Subjects("anna"), std::vector<std::string>{"d0.Mail"}) << linktest::AppLog();
    EXPECT_EQ(Subjects("bob"), std::vector<std::string>{"b0"}) << linktest::AppLog();
    EXPECT_TRUE(testenv::ListFiles(sim.Folder() + "/mail/anna").empty());
    EXPECT_TRUE(testenv::ListFiles(sim.Folder() + "/mail/bob").empty());
}

INSTANTIATE_TEST_SUITE_P(Generations, IdentitiesDisagree, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "RemovedBlock" : "RemovedPerMessage");
                         });

// A block download begun that the server no longer holds, with nothing
// waiting there: it is let go, and it steers no later transfer.
TEST_F(TransferFilesRun, ABlockDownloadTheServerDroppedSteersNothing)
{
    Start(true, {"--cut-download-at", "100"});
    ServerHolds({"d0.Mail"});
    Run();
    ASSERT_TRUE(testenv::Exists(Transfer() + "/anna.server.x.bz2")) << linktest::AppLog();
    fs::remove_all(sim.Folder() + "/state");
    fs::remove_all(sim.Folder() + "/mail/anna");
    fs::create_directories(sim.Folder() + "/mail/anna");
    Start(false);
    EXPECT_EQ(Run().out, "70102\n") << linktest::AppLog();
    EXPECT_FALSE(testenv::Exists(Transfer() + "/anna.server.x.bz2")) << linktest::AppLog();
    ServerHolds({"n1.Mail"});
    const int before = sim.Connections();
    EXPECT_EQ(Run().out, "70102\n") << linktest::AppLog();
    EXPECT_EQ(ReceivedAs(sim, before), "per-message ") << linktest::AppLog();
    EXPECT_EQ(linktest::AppLog().find("waits to be settled"), std::string::npos) << linktest::AppLog();
    EXPECT_EQ(Subjects("anna"), std::vector<std::string>{"n1.Mail"});
}

// --- what each file of the folder holds, and what the purge does with it.

TEST(TransferFiles, ThePurgeDropsOnlyWhatTheServerSendsAgainOrATransferMakesAnew)
{
    using Holds = CTransferFiles::Holds;
    struct Row {
        const char* name;
        bool folder;
        Holds holds;
    };
    const std::vector<Row> rows = {
        {"sent.dat", false, Holds::kRecord},
        {"refused.dat", false, Holds::kRecord},
        {"client.x.acked", false, Holds::kRecord},
        {"sent.window", false, Holds::kRecord},
        {"client.x", false, Holds::kUpload},
        {"client.x.bz2", false, Holds::kUpload},
        {"client.x.map", false, Holds::kUpload},
        {"anna.server.x.ready", true, Holds::kReceived},
        {"anna.server.x.bz2", false, Holds::kReceived}, // beside anna's committed mail
        {"bob.server.x.bz2", false, Holds::kDroppable},
        {"bob.server.x", false, Holds::kDroppable},
        {"bob.server.x.stage", true, Holds::kDroppable},
        {"out", true, Holds::kDroppable},
        {"Net.Ini", false, Holds::kDroppable},
        {"Net.Ini.bz2", false, Holds::kDroppable},
        {"notes.txt", false, Holds::kOther},
    };
    fs::remove_all(Transfer());
    for (const Row& row : rows) {
        const std::string path = Transfer() + "/" + row.name;
        if (row.folder)
            testenv::WriteText(path + "/d0.Mail", "mail\n");
        else
            testenv::WriteText(path, "x\n");
    }
    testenv::WriteText(Transfer() + "/anna.server.x.ready/.batch", "4711\n");
    const CTransferFiles files(wxString::FromUTF8(Transfer()));
    for (const Row& row : rows)
        EXPECT_EQ(files.What(row.name), row.holds) << row.name;
    EXPECT_FALSE(files.FreshAsked());
    Purge();
    for (const Row& row : rows)
        EXPECT_EQ(testenv::Exists(Transfer() + "/" + row.name), row.holds != Holds::kDroppable) << row.name;
    EXPECT_TRUE(testenv::Exists(Transfer() + "/anna.server.x.ready/d0.Mail"));
    EXPECT_TRUE(testenv::Exists(Transfer() + "/anna.server.x.ready/.batch"));
    EXPECT_TRUE(files.FreshAsked());
}

} // namespace
