// The transfer thread against the gateway-server simulator: attempts with
// waits between them, exactly one result event per run, cancel at any
// moment, concurrent receiving on a second connection and the held link.
#include <chrono>
#include <filesystem>
#include <thread>
#include <wx/app.h>
#include <wx/event.h>

#include <gtest/gtest.h>

#include "gatewaysim.h"
#include "linkfixture.h"
#include "mailrobot/filetransferaccounts.h"
#include "mailservice/localservers.h"
#include "platform/events.h"
#include "support/sendaccount.h"
#include "support/testenv.h"
#include "transfer/blockingsocket.h"
#include "transfer/dialservice.h"
#include "transfer/mailthread.h"

namespace fs = std::filesystem;
using namespace mailtest;
using Clock = std::chrono::steady_clock;

namespace {

using linktest::Count;

// Collects the mail thread's completion events. Each wxEVT_THREAD event with id EVT_MAIL_DONE adds
// its int, which the tests compare with MAIL_RESULT_OK or MAIL_RESULT_FAILED, and its extra long,
// which they compare with thread.Sequence(). Thread events with other ids are dropped.
class Sink : public wxEvtHandler {
public:
    // One entry per completion event, in arrival order; tests check its size to prove that a run
    // posts exactly one.
    std::vector<std::pair<int, long>> done;
    Sink()
    {
        Bind(wxEVT_THREAD, [this](wxThreadEvent& e) {
            if (e.GetId() == EVT_MAIL_DONE)
                done.push_back({e.GetInt(), e.GetExtraLong()});
        });
    }
    // Pumps until an event came or the time ran out.
    bool Wait(int ms)
    {
        // The handler runs only when the app's pending events are processed, so this loop pumps
        // them every 20 ms until an event arrives or the deadline passes.
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            wxTheApp->ProcessPendingEvents();
            if (!done.empty())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // One last pump after the deadline counts an event that was queued during the final sleep.
        wxTheApp->ProcessPendingEvents();
        return !done.empty();
    }
};

// Each test starts from emptied folders, a one-user setup and a fresh log; Start then points the
// link at a newly started simulator.
class MailThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::error_code ec;
        // The error_code overload keeps a missing path from throwing, so a clean first run does
        // the same as a dirty one.
        for (const char* d : {"OutBox", "tmp", "anna", "sim", "xfer-out", "xfile.dat"})
            fs::remove_all(Data() + "/" + d, ec);
        SeedConfig();
        // Exactly one local user, anna, whose password matches the simulator account added below.
        testenv::WriteText(Data() + "/users.ini", "[User]\nCount=1\nUser0=anna\n");
        GetRegistry().SaveMail();
        sim.AddAccount("anna", "pw-anna");
        // Events from a thread built with a null handler reach this sink, as the tests that pass
        // nullptr rely on.
        testenv::Context().eventSink = &sink;
        // AppLog reads this file, so deleting it here makes every Count in a test see only that
        // test's lines.
        std::remove((Data() + "/pelmo.log").c_str());
    }
    // The sink is a member and dies with the fixture, so the context must not keep its address.
    void TearDown() override { testenv::Context().eventSink = nullptr; }

    // Writes the link and attempt settings the thread reads, so tests call it before they
    // construct CMailThread. secs is the wait between attempts that the log reports as "Sleeping N
    // seconds". blockrestart defaults to true here; EndLines::Transfer overrides it per case.
    void Start(const std::vector<std::string>& switches, bool persist, int attempts, int secs,
               linktest::LinkSettings s = {})
    {
        ASSERT_TRUE(sim.Start(switches));
        // The simulator picks its port at start, so the port is copied in only after sim.Start
        // succeeds.
        s.port = sim.Port();
        s.user = "anna";
        s.password = "pw-anna";
        linktest::Apply(s);
        CRegistry& r = GetRegistry();
        r.m_DUNInfo.persist = persist;
        r.m_DUNInfo.attempts = attempts;
        r.m_DUNInfo.secs = secs;
        r.SaveConnection();
        r.blockrestart = true;
        r.SaveSat();
    }

    Sink sink;
    // The simulator keeps its files under Data()/sim, which SetUp deletes before each test.
    gwsim::GatewaySim sim{Data() + "/sim"};
};

// The first two connections are refused, each followed by a 2-second wait, so attempt 3 of 3
// succeeds: 2 waits of 2 s give the 4-second lower bound checked below.
TEST_F(MailThreadTest, RefusedAttemptsThenSuccessOneEvent)
{
    testenv::WriteText(sim.Folder() + "/mail/anna/m1", "From: a@far.example\nTo: anna@ship.example\nSubject: s\n\nb\n");
    Start({"--refuse-first", "2"}, true, 3, 2);
    const auto t0 = Clock::now();
    // A null handler sends the event to the fixture's sink.
    CMailThread thread(nullptr);
    ASSERT_TRUE(sink.Wait(30000));
    EXPECT_GE(Clock::now() - t0, std::chrono::seconds(4));
    EXPECT_TRUE(thread.WaitDone(30000));
    // A further 300 ms after the thread finishes gives a possible second event time to arrive
    // before the size is checked.
    sink.Wait(300);
    ASSERT_EQ(sink.done.size(), 1u);
    EXPECT_EQ(sink.done[0].first, MAIL_RESULT_OK);
    // The extra long carries the thread's sequence number, which ties the event to this run.
    EXPECT_EQ(sink.done[0].second, thread.Sequence());
    const std::string log = linktest::AppLog();
    EXPECT_EQ(Count(log, "Sleeping 2 seconds before next attempt"), 2);
    EXPECT_NE(log.find("Attempt 3 of 3"), std::string::npos);
    EXPECT_EQ(Count(log, "Unknown exception"), 0);
    EXPECT_EQ(MailFiles(MailDir("anna")).size(), 1u);
}

// Case one, persistence on with 0 attempts, must log no attempt. Case two, persistence off with 5
// attempts, must log exactly one attempt, so without persistence the count of attempts is not
// used.
TEST_F(MailThreadTest, NoAttemptAndServerDown)
{
    struct Case {
        bool persist;
        int attempts;
        bool attemptLogged;
        const char* said; // why nothing was tried, or how it ended
    };
    for (const Case& c : std::vector<Case>{
             {true, 0, false,
              "No attempt made: with persistent connections on, the number of times to attempt connection is 0"},
             {false, 5, true, "The transfer failed; waiting for the next transfer: "}}) {
        // Both cases run in one test, so SetUp is repeated to reset files and the log before the
        // second case.
        SetUp();
        Start({}, c.persist, c.attempts, 1);
        // Stopping after Start leaves the configured port with no listener.
        sim.Stop(); // nobody listens
        // This sink is passed to the constructor, so events go to it rather than the fixture's
        // sink.
        Sink local;
        {
            CMailThread thread(&local);
            ASSERT_TRUE(local.Wait(20000));
        }
        // A second wait after the thread's scope has ended catches any duplicate event.
        local.Wait(300);
        ASSERT_EQ(local.done.size(), 1u);
        EXPECT_EQ(local.done[0].first, MAIL_RESULT_FAILED);
        const std::string log = linktest::AppLog();
        EXPECT_EQ(log.find("Attempt 1 of ") != std::string::npos, c.attemptLogged) << log;
        EXPECT_EQ(Count(log, c.said), 1) << log;
        if (c.attemptLogged) {
            EXPECT_EQ(Count(log, "Attempt "), 1);
            // It ends saying it failed, never with the words of a success.
            EXPECT_NE(log.find("The transfer failed; waiting for the next transfer: "), std::string::npos) << log;
            EXPECT_EQ(log.find("Finished."), std::string::npos) << log;
            EXPECT_EQ(log.find("Mail transaction complete"), std::string::npos) << log;
        }
    }
}

// With no wait between attempts, a failed attempt that another follows
// says so, not that its mail waits for the next transfer.
TEST_F(MailThreadTest, AFailedAttemptWithoutAWaitSaysTheNextFollows)
{
    // One refusal and a 0-second wait: one "Sleeping 0 seconds" line, then attempt 2 of 3 succeeds
    // without saying the mail waits.
    testenv::WriteText(sim.Folder() + "/mail/anna/m1", "From: a@far.example\nTo: anna@ship.example\nSubject: s\n\nb\n");
    Start({"--refuse-first", "1"}, true, 3, 0);
    {
        CMailThread thread(nullptr);
        ASSERT_TRUE(sink.Wait(30000));
    }
    EXPECT_EQ(sink.done[0].first, MAIL_RESULT_OK);
    const std::string log = linktest::AppLog();
    EXPECT_EQ(Count(log, "Sleeping 0 seconds before next attempt"), 1) << log;
    EXPECT_EQ(Count(log, "waiting for the next transfer"), 0) << log;
    EXPECT_EQ(Count(log, "Attempt 2 of 3"), 1) << log;
    EXPECT_EQ(MailFiles(MailDir("anna")).size(), 1u);
}

TEST_F(MailThreadTest, CancelEndsWaitsUploadsAndEarlyStarts)
{
    // During the wait between attempts.
    Start({"--refuse-first", "10"}, true, 3, 3600);
    {
        CMailThread thread(nullptr);
        // Polls the log for up to 600 × 50 ms = 30 s, so that Cancel lands inside the 3600-second
        // wait.
        for (int i = 0; i < 600 && linktest::AppLog().find("Sleeping 3600") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        thread.Cancel();
        // Long before the hour's wait would have ended by itself.
        ASSERT_TRUE(sink.Wait(60000));
        EXPECT_EQ(sink.done[0].first, MAIL_RESULT_FAILED);
        // No second attempt follows a cancel during the wait.
        EXPECT_EQ(Count(linktest::AppLog(), "Attempt 2 of 3"), 0);
    }
    // Each part calls Start, which starts the simulator again, so the previous instance is stopped
    // first.
    sim.Stop();

    // During a slow upload.
    sink.done.clear();
    // A fixed-seed multiply-and-add step yields the same 40000 letters a–z on each run. At 1000
    // bit/s that is 40000 × 8 / 1000 = 320 s of upload.
    std::string big;
    unsigned x = 12345;
    for (int i = 0; i < 40000; ++i) {
        x = x * 1103515245u + 12345u;
        big += static_cast<char>('a' + (x >> 16) % 26);
    }
    testenv::WriteText(OutBox() + "/big.Mail",
                       "Forward-Path: <far@far.example>\nFrom: anna@ship.example\n"
                       "To: far@far.example\nSubject: big\n\n" +
                           big);
    // At 1000 bit/s the upload would last minutes.
    Start({"--rate", "1000"}, false, 1, 0);
    {
        CMailThread thread(nullptr);
        for (int i = 0; i < 600 && linktest::AppLog().find("Sending mail size") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // An extra 300 ms after "Sending mail size" appears places the cancel inside the transfer
        // itself.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        thread.Cancel();
        // Long before the minutes of the upload.
        ASSERT_TRUE(sink.Wait(60000));
        EXPECT_EQ(sink.done[0].first, MAIL_RESULT_FAILED);
    }
    // A canceled upload leaves its mail in the outbox.
    EXPECT_EQ(MailFiles(OutBox()).size(), 1u);
    EXPECT_NE(linktest::AppLog().find("canceled by user"), std::string::npos) << linktest::AppLog();
    sim.Stop();

    // Before the thread could begin.
    sink.done.clear();
    Start({}, false, 1, 0);
    {
        CMailThread thread(nullptr);
        // Cancel straight after construction still has to produce one failed event.
        thread.Cancel();
        ASSERT_TRUE(sink.Wait(30000));
        EXPECT_EQ(sink.done[0].first, MAIL_RESULT_FAILED);
    }
}

// A stop while the link waits for the server's reply is logged as a stop,
// with no timeout and no error number that no system call gave.
TEST_F(MailThreadTest, StopWhileWaitingIsLoggedAsAStop)
{
    testenv::WriteText(OutBox() + "/wait.Mail", "Forward-Path: <far@far.example>\nFrom: anna@ship.example\n"
                                                 "To: far@far.example\nSubject: wait\n\nwaiting\n");
    linktest::LinkSettings s;
    // A 60-second transfer timeout cannot expire during the 30-second wait below, so any "timeout"
    // in the log would have to come from the cancel.
    s.transferTimeout = 60;
    // The --silent simulator does not reply, so the thread is still waiting after its login line
    // when Cancel arrives.
    Start({"--silent"}, false, 1, 0, s);
    {
        CMailThread thread(nullptr);
        for (int i = 0; i < 600 && linktest::AppLog().find("Login main identity") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        thread.Cancel();
        ASSERT_TRUE(sink.Wait(30000));
        EXPECT_EQ(sink.done[0].first, MAIL_RESULT_FAILED);
    }
    const std::string log = linktest::AppLog();
    // The stop is logged as a line ending in a space, kStoppedText and a newline.
    EXPECT_NE(log.find(std::string(" ") + CBlockingSocket::kStoppedText + "\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("timeout"), std::string::npos) << log;
    EXPECT_EQ(log.find("error #"), std::string::npos) << log;
}

// With concurrency on, the thread receives on a second connection unless hiprioritymsg is set;
// either way one mail goes up and one comes down.
TEST_F(MailThreadTest, ConcurrentReceiveAndHighPriority)
{
    for (bool hipriority : {false, true}) {
        SCOPED_TRACE(hipriority);
        SetUp();
        sink.done.clear();
        testenv::WriteText(OutBox() + "/one.Mail",
                           "Forward-Path: <far@far.example>\nFrom: anna@ship.example\n"
                           "To: far@far.example\nSubject: up\n\nbody\n");
        testenv::WriteText(sim.Folder() + "/mail/anna/m1",
                           "From: a@far.example\nTo: anna@ship.example\nSubject: down\n\nb\n");
        linktest::LinkSettings s;
        s.concurrency = true;
        Start({"--delay", "0.2"}, false, 1, 0, s);
        // Set after Start and saved on its own with SaveMisc, because Start saves the connection
        // and block-restart settings only.
        GetRegistry().hiprioritymsg = hipriority;
        GetRegistry().SaveMisc();
        {
            CMailThread thread(nullptr);
            ASSERT_TRUE(sink.Wait(30000));
        }
        EXPECT_EQ(sink.done[0].first, MAIL_RESULT_OK) << linktest::AppLog();
        // Two connections without the high-priority setting, one with it.
        EXPECT_EQ(sim.Connections(), hipriority ? 1 : 2);
        // Joins the simulator's text for each connection that was opened; the checked line must
        // appear twice across them.
        const std::string logins = sim.Up(1) + (hipriority ? "" : sim.Up(2));
        EXPECT_EQ(Count(logins, " m4.09 0 1\r\n"), 2);
        EXPECT_EQ(MailFiles(MailDir("anna")).size(), 1u);
        EXPECT_TRUE(MailFiles(OutBox()).empty());
        EXPECT_FALSE(GetRegistry().CopyOf(GetRegistry().hiprioritymsg));
        sim.Stop();
    }
}

// Fake dial backend. Dial and HangUp bump atomic counters that the test thread reads while the
// mail thread may write them. One flag, set by Dial and cleared by HangUp or Forget, answers both
// IsRemembered and IsConnected.
class CountingService : public DialServiceBackend {
public:
    std::atomic<int> dials{0}, hangups{0};
    bool remembered = false;
    bool Dial(CIPGlue&) override
    {
        ++dials;
        remembered = true;
        return true;
    }
    bool HangUp() override
    {
        ++hangups;
        remembered = false;
        return true;
    }
    bool IsRemembered() override { return remembered; }
    void Forget() override { remembered = false; }
    bool IsConnected() override { return remembered; }
};

TEST_F(MailThreadTest, HeldLinkIsNeverHungUp)
{
    // Net.Ini is written for the dial path and deleted at the end of the test.
    linktest::WriteNetIni();
    CountingService service;
    SetDialService(&service);
    for (bool held : {true, false}) {
        SCOPED_TRACE(held);
        sink.done.clear();
        // The chained assignment resets both counters before each case.
        service.dials = service.hangups = 0;
        testenv::Context().holdsLink = held;
        linktest::LinkSettings s;
        s.type = 3;
        Start({}, false, 1, 0, s);
        {
            CMailThread thread(nullptr);
            ASSERT_TRUE(sink.Wait(20000));
        }
        EXPECT_EQ(sink.done[0].first, MAIL_RESULT_OK) << linktest::AppLog();
        EXPECT_EQ(service.dials.load(), 1);
        // A held link gets no hang-up; one that is not held gets at least one. Both cases dial
        // exactly once.
        EXPECT_EQ(service.hangups.load() > 0, !held);
        sim.Stop();
    }
    testenv::Context().holdsLink = false;
    // Unregisters the service, which lives on this test's stack, before the test returns.
    SetDialService(nullptr);
    std::remove((Data() + "/Net.Ini").c_str());
}

} // namespace

namespace {

// The same refused-twice scenario runs as a separate program. Its stdout must be that single line,
// which counts as one event, and the log must show the two 2-second waits.
TEST_F(MailThreadTest, TransferProgramTwoRefusedAttemptsThenSuccess)
{
    testenv::WriteText(sim.Folder() + "/mail/anna/m1", "From: a@far.example\nTo: anna@ship.example\nSubject: s\n\nb\n");
    Start({"--refuse-first", "2"}, true, 3, 2);
    const testenv::RunResult r = testenv::Run(std::string(PELMO_BINARY_DIR) + "/tests/transfer_run");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "70102\n"); // one event
    EXPECT_EQ(Count(linktest::AppLog(), "Sleeping 2 seconds before next attempt"), 2);
    EXPECT_EQ(MailFiles(MailDir("anna")).size(), 1u);
}

} // namespace

namespace {

// What waits when a transfer ends is said at its end, for both generations;
// a run that leaves received mail undelivered does not end as a success.
// Each case is then put right, and the next transfer moves what waited,
// once.
class EndLines : public MailThreadTest, public ::testing::WithParamInterface<bool> {
protected:
    // Runs one transfer of this case's generation; its result.
    int Transfer()
    {
        // Cleared first so the caller reads only this run's event; -1 stands for no event within
        // the 60 s.
        sink.done.clear();
        // The parameter overrides the true that Start stored: true is the BlockRestart generation,
        // false the PerMessage one.
        GetRegistry().blockrestart = GetParam();
        GetRegistry().SaveSat();
        {
            CMailThread thread(nullptr);
            EXPECT_TRUE(sink.Wait(60000));
        }
        return sink.done.empty() ? -1 : sink.done[0].first;
    }
    // The lines after the attempt's "Finished." ("" when there is none).
    static std::string AfterFinished(const std::string& log)
    {
        // rfind picks the last " Finished." so a retry's earlier lines are skipped; substr keeps
        // everything from it to the end.
        const size_t at = log.rfind(" Finished.\n");
        return at == std::string::npos ? std::string() : log.substr(at);
    }
};

std::string WrittenDuringTheUpload() { return OutBox() + "/late.Mail"; }

// The files the simulator took: a line "<user> <name> <size>" each.
std::string Stored(const gwsim::GatewaySim& sim) { return testenv::ReadText(sim.Folder() + "/stored"); }

// Puts a mail into the outbox once the upload of the listed mail is under
// way, as a mail program that hands one over then.
void HandOverDuringTheUpload(const char* step)
{
    // Called at each transfer step. The existence check makes a step that fires twice, or both
    // named steps firing, add only one late mail.
    if ((std::string(step) == "before-xsend" || std::string(step) == "upload-noted") &&
        !testenv::Exists(WrittenDuringTheUpload()))
        testenv::WriteText(WrittenDuringTheUpload(),
                           "Forward-Path: <far@far.example>\nFrom: anna@ship.example\n"
                           "To: far@far.example\nSubject: late\n\nlate\n");
}

TEST_P(EndLines, MailHandedOverDuringTheUploadWaitsAndTheEndSaysSo)
{
    testenv::WriteText(OutBox() + "/one.Mail",
                       "Forward-Path: <far@far.example>\nFrom: anna@ship.example\n"
                       "To: far@far.example\nSubject: one\n\none\n");
    Start({}, false, 1, 0);
    // The hook is removed after the first transfer, so the second one moves late.Mail without
    // adding another.
    SetTransferStepHook(HandOverDuringTheUpload);
    const int result = Transfer();
    SetTransferStepHook(nullptr);
    EXPECT_EQ(result, MAIL_RESULT_OK);
    std::string log = linktest::AppLog();
    // The waiting mail is reported once when sending ends and once more in the lines after
    // "Finished.".
    EXPECT_EQ(Count(log, "Done Sending Mail; waiting for the next transfer: 1 mail(s) in the outbox\n"), 1) << log;
    EXPECT_EQ(Count(AfterFinished(log), "Waiting for the next transfer: 1 mail(s) in the outbox\n"), 1) << log;
    EXPECT_EQ(MailFiles(OutBox()), std::vector<std::string>{"late.Mail"});

    // Resetting the log lets the second transfer's lines be counted alone.
    std::remove((Data() + "/pelmo.log").c_str());
    EXPECT_EQ(Transfer(), MAIL_RESULT_OK);
    log = linktest::AppLog();
    EXPECT_TRUE(MailFiles(OutBox()).empty()) << log;
    // "aiting" matches both "Waiting" and "waiting", so neither form of the waiting line may
    // appear.
    EXPECT_EQ(Count(log, "aiting"), 0) << log;
    // Stored lines end the name with a space, so "one.Mail " cannot match a longer name.
    EXPECT_EQ(Count(Stored(sim), "anna late.Mail "), 1);
    EXPECT_EQ(Count(Stored(sim), "anna one.Mail "), 1);
}

// A file in a send account's folder goes to the server and leaves the folder only in the
// BlockRestart generation. In PerMessage it stays, and its waiting line appears twice: once in the
// send phase and once after "Finished.".
TEST_P(EndLines, FilesInFileTransferFoldersGoOnlyWithBlockRestart)
{
    const std::string folder = Data() + "/xfer-out";
    testenv::WriteText(folder + "/report.txt", "report bytes\n");
    {
        CFileTransferAccounts accounts;
        const t_CFileTransferInfo info = testenv::SendAccount(folder, "reports", "*", "Daily report");
        ASSERT_TRUE(accounts.Add(info));
        ASSERT_TRUE(accounts.Save());
    }
    Start({}, false, 1, 0);
    EXPECT_EQ(Transfer(), MAIL_RESULT_OK);
    const std::string log = linktest::AppLog();
    const std::string said = "1 file(s) in file-transfer folders wait: they go only with block restart\n";
    if (GetParam()) {
        EXPECT_FALSE(testenv::Exists(folder + "/report.txt")) << log;
        EXPECT_EQ(Count(Stored(sim), "anna report.txt "), 1) << log;
        EXPECT_EQ(Count(log, said), 0) << log;
    } else {
        // Nothing of it went, nothing was logged in for it, and the send
        // phase and the end say so.
        EXPECT_TRUE(testenv::Exists(folder + "/report.txt"));
        EXPECT_EQ(Count(Stored(sim), "report.txt"), 0) << log;
        // With nothing else to send, PerMessage does not log in for the folder file at all.
        EXPECT_EQ(Count(log, "Login main identity"), 0) << log;
        EXPECT_EQ(Count(log, "Done Sending Mail"), 0) << log;
        EXPECT_EQ(Count(log, said), 2) << log;
        EXPECT_EQ(Count(AfterFinished(log), said), 1) << log;
    }
}

TEST_P(EndLines, ReceivedMailItsMailboxCannotTakeWaitsAndTheTransferFails)
{
    testenv::WriteText(sim.Folder() + "/mail/anna/m1",
                       "From: a@far.example\nTo: anna@ship.example\nSubject: held\n\nb\n");
    // A file at the mailbox path keeps the received mail from being delivered, so the run must
    // fail and say the mail waits.
    testenv::WriteText(MailDir("anna"), "a file where the mailbox folder should be\n");
    Start({}, false, 1, 0);
    EXPECT_EQ(Transfer(), MAIL_RESULT_FAILED);
    std::string log = linktest::AppLog();
    EXPECT_NE(log.find("1 received mail(s) of anna wait in "), std::string::npos) << log;
    EXPECT_NE(log.find("The transfer failed; waiting for the next transfer: 1 received mail(s) not yet delivered to a "
                       "mailbox\n"),
              std::string::npos)
        << log;
    for (const char* success : {"Finished.", "Mail transaction complete"})
        EXPECT_EQ(Count(log, success), 0) << success << " in\n" << log;

    // fs::remove deletes the blocking file, so the next transfer can create the mailbox and
    // deliver the held mail exactly once.
    fs::remove(MailDir("anna"));
    std::remove((Data() + "/pelmo.log").c_str());
    EXPECT_EQ(Transfer(), MAIL_RESULT_OK) << linktest::AppLog();
    log = linktest::AppLog();
    EXPECT_EQ(Count(log, "aiting"), 0) << log;
    const std::vector<std::string> mail = MailFiles(MailDir("anna"));
    ASSERT_EQ(mail.size(), 1u) << log;
    EXPECT_NE(testenv::ReadText(MailDir("anna") + "/" + mail[0]).find("Subject: held"), std::string::npos);
}

TEST_P(EndLines, ATransferFolderThatIsAFileIsNamedAsSuch)
{
    testenv::WriteText(OutBox() + "/one.Mail",
                       "Forward-Path: <far@far.example>\nFrom: anna@ship.example\n"
                       "To: far@far.example\nSubject: one\n\none\n");
    const std::string folder = Data() + "/tmp/transfer";
    // A file at the transfer folder path must produce the "Not a directory" message. It must not
    // produce the held-upload one, and one.Mail must stay unsent in the outbox.
    testenv::WriteText(folder, "a file where the transfer folder should be\n");
    Start({}, false, 1, 0);
    EXPECT_EQ(Transfer(), MAIL_RESULT_FAILED);
    const std::string log = linktest::AppLog();
    EXPECT_NE(log.find("Could not use the transfer folder " + folder + " (Not a directory)"), std::string::npos) << log;
    EXPECT_EQ(log.find("which holds an upload the server took or may hold"), std::string::npos) << log;
    EXPECT_EQ(MailFiles(OutBox()), std::vector<std::string>{"one.Mail"});
    EXPECT_EQ(Count(Stored(sim), "one.Mail"), 0);
}

// Each EndLines test runs twice, named BlockRestart for true and PerMessage for false.
INSTANTIATE_TEST_SUITE_P(Generations, EndLines, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return std::string(info.param ? "BlockRestart" : "PerMessage");
});

} // namespace
