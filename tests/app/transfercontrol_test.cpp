// The transfer's life cycle without a window: one run at a time under the
// busy flag, Stop holding the flag until the stopped run has ended, the
// watchdog giving up on a run that never ends, ends of runs no longer
// waited for ignored, Stop's hang-up off the GUI thread holding the flag
// until it has ended, and the order of the factory reset. Runs, the
// hang-up and the watchdog's timer are fakes the test ends and fires by
// hand; one test runs a real transfer thread against a gateway that never
// answers.
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/log.h>
#include <wx/thread.h>

#include "app/core/busyflag.h"
#include "app/core/transfercontrol.h"
#include "platform/events.h"
#include "settings/registry.h"
#include "support/testenv.h"
#include "support/tools.h"

namespace {

// What the test sees of one started run.
struct RunState {
    long sequence = 0;
    std::string what; // "transfer" or "password <mode> <account> <old> <new>"
    int cancels = 0;
    bool destroyed = false; // the control let go of it (joined it)
};

class FakeRun : public CTransferRun {
public:
    explicit FakeRun(std::shared_ptr<RunState> state) : m_state(std::move(state)) {}
    ~FakeRun() override { m_state->destroyed = true; }
    long Sequence() const override { return m_state->sequence; }
    void Cancel() override { ++m_state->cancels; }

private:
    std::shared_ptr<RunState> m_state;
};

struct StarterLog {
    std::vector<std::shared_ptr<RunState>> runs;
    std::atomic<int> hangups{0}; // begun
    std::atomic<int> hungUp{0};  // returned
    std::atomic<bool> onGuiThread{false};
    // While held, a hang-up waits (as one waiting for pppd's end does)
    // until it is let go.
    std::mutex mutex;
    std::condition_variable released;
    bool hold = false;
    void Hold()
    {
        std::lock_guard<std::mutex> lock(mutex);
        hold = true;
    }
    void Release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            hold = false;
        }
        released.notify_all();
    }
};

class FakeStarter : public CTransferStarter {
public:
    explicit FakeStarter(std::shared_ptr<StarterLog> log) : m_log(std::move(log)) {}
    std::unique_ptr<CTransferRun> StartTransfer() override { return Start("transfer"); }
    std::unique_ptr<CTransferRun> StartPasswordRequest(int mode, const wxString& account, const wxString& oldPassword,
                                                       const wxString& newPassword) override
    {
        return Start("password " + std::to_string(mode) + " " + account.utf8_string() + " " +
                     oldPassword.utf8_string() + " " + newPassword.utf8_string());
    }
    void HangUpIfDialled() override
    {
        ++m_log->hangups;
        if (wxThread::IsMain())
            m_log->onGuiThread = true;
        std::unique_lock<std::mutex> lock(m_log->mutex);
        m_log->released.wait(lock, [this] { return !m_log->hold; });
        ++m_log->hungUp;
    }

private:
    std::unique_ptr<CTransferRun> Start(const std::string& what)
    {
        static long next = 100;
        auto state = std::make_shared<RunState>();
        state->sequence = ++next;
        state->what = what;
        m_log->runs.push_back(state);
        return std::make_unique<FakeRun>(state);
    }
    std::shared_ptr<StarterLog> m_log;
};

struct TimerState {
    bool running = false;
    int ms = 0;
};

// The watchdog: fires once.
class FakeTimer : public CAppTimer {
public:
    explicit FakeTimer(std::shared_ptr<TimerState> state) : m_state(std::move(state)) {}
    void Start(int milliseconds, bool once) override
    {
        EXPECT_TRUE(once) << "the watchdog repeats";
        m_state->running = true;
        m_state->ms = milliseconds;
    }
    void Stop() override { m_state->running = false; }
    bool IsRunning() const override { return m_state->running; }

private:
    std::shared_ptr<TimerState> m_state;
};

class RecordingListener : public CTransferListener {
public:
    std::vector<std::string> calls;
    void OnTransferBusy(bool busy) override { calls.push_back(busy ? "busy" : "free"); }
    void OnTransferStarting() override { calls.push_back("starting"); }
    void OnTransferSucceeded() override { calls.push_back("succeeded"); }
    void OnTransferReset() override { calls.push_back("reset"); }
};

void SetTransferTimeout(int seconds)
{
    CRegistry& reg = GetRegistry();
    reg.m_GatewayInfo.xfer_timeout = seconds;
    reg.m_GatewayInfo.bTimeOutOverride = true;
}

class TransferControlTest : public ::testing::Test {
protected:
    // Also between the cases of a table: a fresh control and fresh fakes.
    void SetUp() override
    {
        busy::Release();
        SetTransferTimeout(7);
        listener.calls.clear();
        starter = std::make_shared<StarterLog>();
        timer = std::make_shared<TimerState>();
        control = std::make_unique<CTransferControl>(listener, std::make_unique<FakeStarter>(starter),
                                                     std::make_unique<FakeTimer>(timer));
    }
    void TearDown() override
    {
        if (starter)
            starter->Release();
        control.reset();
        busy::Release();
    }

    // Runs the GUI thread's events until `done` holds, or 10 s passed.
    template <typename Done> static bool PumpUntil(Done done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < end) {
            wxTheApp->ProcessPendingEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }
    // The flag is freed once Stop's hang-up, on its worker, has ended.
    static bool FlagFreed()
    {
        return PumpUntil([] { return !CTransferControl::IsBusy(); });
    }
    // Stop's hang-up has ended and its end reached the control.
    void HangUpEnds()
    {
        starter->Release();
        ASSERT_TRUE(PumpUntil([this] { return !control->IsHangingUp(); }));
        wxTheApp->ProcessPendingEvents();
    }

    RunState& Run(size_t i) { return *starter->runs.at(i); }
    // The timer expires.
    void FireWatchdog()
    {
        ASSERT_TRUE(timer->running);
        timer->running = false;
        control->OnStopWatchdog();
    }

    RecordingListener listener;
    std::shared_ptr<StarterLog> starter;
    std::shared_ptr<TimerState> timer;
    std::unique_ptr<CTransferControl> control;
};

} // namespace

TEST_F(TransferControlTest, NothingStartsWhileTheFlagIsTaken)
{
    struct Case {
        const char* owner;
        void (*take)(CTransferControl&);
    };
    const Case cases[] = {
        {"a transfer", [](CTransferControl& c) { ASSERT_TRUE(c.StartTransfer()); }},
        {"a password request", [](CTransferControl& c) { ASSERT_TRUE(c.StartPasswordRecovery("anna")); }},
        {"a held link", [](CTransferControl&) { ASSERT_TRUE(busy::TryTake()); }},
        {"a stopped transfer that has not ended",
         [](CTransferControl& c) {
             ASSERT_TRUE(c.StartTransfer());
             c.Stop();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.owner);
        TearDown();
        SetUp();
        c.take(*control);
        const size_t started = starter->runs.size();
        const long sequence = control->CurrentSequence();
        listener.calls.clear();

        EXPECT_FALSE(control->StartTransfer());
        EXPECT_FALSE(control->StartPasswordChange("anna", "old", "new"));
        EXPECT_FALSE(control->StartPasswordRecovery("anna"));
        EXPECT_FALSE(control->PurgeRestartFiles());
        EXPECT_EQ(started, starter->runs.size());
        EXPECT_EQ(sequence, control->CurrentSequence());
        EXPECT_TRUE(listener.calls.empty()); // no pause ended, the Start tool untouched
        EXPECT_TRUE(CTransferControl::IsBusy());
    }
}

TEST_F(TransferControlTest, StartTakesTheFlagThenStartsOneRun)
{
    ASSERT_TRUE(control->StartTransfer());
    ASSERT_EQ(1u, starter->runs.size());
    EXPECT_EQ("transfer", Run(0).what);
    EXPECT_EQ(Run(0).sequence, control->CurrentSequence());
    EXPECT_TRUE(CTransferControl::IsBusy());
    // The pause ends after the flag is taken and before the run starts.
    EXPECT_EQ((std::vector<std::string>{"busy", "starting"}), listener.calls);
}

TEST_F(TransferControlTest, PasswordRequestsCarryTheirModeAndEndLikeATransfer)
{
    struct Case {
        bool change;
        const char* started;
    };
    const Case cases[] = {
        {true, "password 0 anna old-pw new-pw"},
        {false, "password 1 anna  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.started);
        TearDown();
        SetUp();
        ASSERT_TRUE(c.change ? control->StartPasswordChange("anna", "old-pw", "new-pw")
                             : control->StartPasswordRecovery("anna"));
        ASSERT_EQ(1u, starter->runs.size());
        EXPECT_EQ(c.started, Run(0).what);
        control->OnRunFinished(Run(0).sequence, MAIL_RESULT_OK);
        EXPECT_TRUE(Run(0).destroyed);
        EXPECT_FALSE(CTransferControl::IsBusy());
        // No pause ends for a password request; its success is a success,
        // told once the flag is free.
        EXPECT_EQ((std::vector<std::string>{"busy", "free", "reset", "succeeded"}), listener.calls);
    }
}

TEST_F(TransferControlTest, StopCancelsWhatRunsAndHangsUpOnlyForATransfer)
{
    struct Case {
        const char* running;
        int hangups;
        bool busyAfter;
    };
    const Case cases[] = {
        {"transfer", 1, true}, {"password", 0, true}, {"nothing", 0, false}, // the flag of a held link: Stop frees it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.running);
        TearDown();
        SetUp();
        const std::string running = c.running;
        if (running == "transfer")
            ASSERT_TRUE(control->StartTransfer());
        else if (running == "password")
            ASSERT_TRUE(control->StartPasswordChange("anna", "a", "b"));
        else
            ASSERT_TRUE(busy::TryTake());
        listener.calls.clear();

        control->Stop();
        HangUpEnds();
        for (const auto& run : starter->runs) {
            EXPECT_EQ(1, run->cancels);
            EXPECT_FALSE(run->destroyed) << "let go of before its end arrived";
        }
        EXPECT_EQ(c.hangups, starter->hangups);
        EXPECT_FALSE(starter->onGuiThread) << "the hang-up ran on the GUI thread";
        EXPECT_EQ(c.busyAfter, CTransferControl::IsBusy());
        EXPECT_EQ(c.busyAfter, timer->running);
        EXPECT_EQ(0, control->CurrentSequence());
        const std::vector<std::string> expected =
            c.busyAfter ? std::vector<std::string>{"reset"} : std::vector<std::string>{"free", "reset"};
        EXPECT_EQ(expected, listener.calls);
    }
}

TEST_F(TransferControlTest, StoppedRunHoldsTheFlagUntilItsEndArrives)
{
    ASSERT_TRUE(control->StartTransfer());
    const long first = Run(0).sequence;
    control->Stop();
    EXPECT_EQ(14000, timer->ms); // twice the transfer timeout
    // Stop once more while the stopped run has not ended: the flag stays
    // with it.
    control->Stop();
    EXPECT_TRUE(CTransferControl::IsBusy());
    EXPECT_FALSE(Run(0).destroyed);
    listener.calls.clear();

    // Its end, whatever its result, frees the flag and lets the run go.
    control->OnRunFinished(first, MAIL_RESULT_OK);
    EXPECT_TRUE(Run(0).destroyed);
    EXPECT_TRUE(FlagFreed());
    EXPECT_FALSE(timer->running);
    EXPECT_EQ((std::vector<std::string>{"free", "reset"}), listener.calls);
    ASSERT_TRUE(control->StartTransfer());
    EXPECT_NE(first, control->CurrentSequence());
}

TEST_F(TransferControlTest, WatchdogGivesUpOnAStoppedRunThatNeverEnds)
{
    ASSERT_TRUE(control->StartTransfer());
    control->Stop();
    ASSERT_TRUE(control->IsStopWatchdogRunning());
    HangUpEnds();

    wxLogBuffer log;
    wxLog* old = wxLog::SetActiveTarget(&log);
    FireWatchdog();
    const wxString logged = log.GetBuffer();
    wxLog::SetActiveTarget(old);
    EXPECT_NE(wxNOT_FOUND, logged.Find("The stopped transfer did not end in time; a new one may start.")) << logged;
    EXPECT_FALSE(CTransferControl::IsBusy());
    EXPECT_FALSE(Run(0).destroyed) << "the run has not ended: it is kept";

    // A new transfer may start; a late expiry does not free its flag.
    ASSERT_TRUE(control->StartTransfer());
    control->OnStopWatchdog();
    EXPECT_TRUE(CTransferControl::IsBusy());
    EXPECT_EQ(Run(1).sequence, control->CurrentSequence());

    // Shutdown cancels and lets go of both, the given-up one too.
    control->ReleaseWorkers();
    EXPECT_TRUE(Run(0).destroyed);
    EXPECT_TRUE(Run(1).destroyed);
    EXPECT_EQ(1, Run(1).cancels);
}

// Stop's hang-up may wait on the device (pppd's end, for up to its bound):
// it runs off the GUI thread, and the flag stays taken until both the
// stopped run's end and the hang-up's end have arrived, in either order, the
// watchdog giving up on the run included. Meanwhile nothing starts and a
// second Stop neither frees the flag nor hangs up again.
TEST_F(TransferControlTest, StopHangsUpOffTheGuiThreadAndHoldsTheFlagUntilTheHangUpEnded)
{
    enum Last { RunEndsLast, HangUpEndsLast, WatchdogThenHangUp };
    struct Case {
        const char* order;
        Last last;
    };
    const Case cases[] = {
        {"the run ends, then the hang-up", HangUpEndsLast},
        {"the hang-up ends, then the run", RunEndsLast},
        {"the watchdog gives up on the run, then the hang-up ends", WatchdogThenHangUp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        TearDown();
        SetUp();
        starter->Hold();
        ASSERT_TRUE(control->StartTransfer());
        const long first = Run(0).sequence;
        // A hang-up that never ends on its own would hold an old Stop for
        // good: it is let go after a while, so that the old code fails
        // rather than hangs.
        std::promise<void> checked;
        std::jthread late([log = starter, done = checked.get_future()] {
            done.wait_for(std::chrono::seconds(3));
            log->Release();
        });
        control->Stop();
        // Stop came back while the hang-up is still held: it did not wait
        // for it.
        EXPECT_EQ(0, starter->hungUp.load()) << "Stop waited for the hang-up on the GUI thread";
        ASSERT_TRUE(PumpUntil([this] { return starter->hangups == 1; }));
        EXPECT_FALSE(starter->onGuiThread);

        if (c.last == HangUpEndsLast)
            control->OnRunFinished(first, MAIL_RESULT_FAILED);
        else if (c.last == WatchdogThenHangUp)
            FireWatchdog();
        wxTheApp->ProcessPendingEvents();
        if (starter->hungUp == 0) {
            EXPECT_TRUE(CTransferControl::IsBusy()) << "freed while the hang-up is under way";
            EXPECT_FALSE(control->StartTransfer());
            EXPECT_FALSE(control->StartPasswordRecovery("anna"));
            EXPECT_EQ(1u, starter->runs.size());
            control->Stop();
            EXPECT_TRUE(CTransferControl::IsBusy()) << "a second Stop freed the flag before the hang-up ended";
        }

        HangUpEnds();
        if (c.last == RunEndsLast) {
            EXPECT_TRUE(CTransferControl::IsBusy()) << "freed before the stopped run's end arrived";
            control->OnRunFinished(first, MAIL_RESULT_FAILED);
        }
        EXPECT_FALSE(CTransferControl::IsBusy());
        EXPECT_EQ(1, starter->hangups);
        ASSERT_TRUE(control->StartTransfer());
        EXPECT_EQ(2u, starter->runs.size());
        checked.set_value();
        late.join();
    }
}

// Every end waits for Stop's hang-up (within its bound): nothing of it
// outlives the control.
TEST_F(TransferControlTest, AnEndWaitsForStopsHangUp)
{
    starter->Hold();
    ASSERT_TRUE(control->StartTransfer());
    std::jthread late([log = starter] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        log->Release();
    });
    control->Stop();
    ASSERT_TRUE(PumpUntil([this] { return starter->hangups == 1; }));
    control->ReleaseWorkers();
    EXPECT_EQ(1, starter->hungUp) << "the end did not wait for the hang-up";
    EXPECT_TRUE(Run(0).destroyed);
    late.join();
}

TEST_F(TransferControlTest, WatchdogWaitsTwiceTheTransferTimeout)
{
    const std::pair<int, int> cases[] = {{7, 14000}, {0, 2000}, {-5, 2000}, {2000000, INT_MAX}};
    for (const auto& [timeout, ms] : cases) {
        SCOPED_TRACE(timeout);
        SetTransferTimeout(timeout);
        ASSERT_TRUE(control->StartTransfer());
        control->Stop();
        EXPECT_EQ(ms, timer->ms);
        control->OnRunFinished(starter->runs.back()->sequence, MAIL_RESULT_FAILED);
        ASSERT_TRUE(FlagFreed());
    }
}

TEST_F(TransferControlTest, OnlyTheEndOfTheRunThatOwnsTheFlagIsActedOn)
{
    enum Whose { Current, Older, None };
    struct Case {
        const char* name;
        Whose whose;
        int result;
        bool ends, succeeds;
    };
    const Case cases[] = {
        {"own run, success", Current, MAIL_RESULT_OK, true, true},
        {"own run, failure", Current, MAIL_RESULT_FAILED, true, false},
        {"own run, unknown result", Current, MAIL_RESULT_OK + 50, false, false},
        {"older run given up on", Older, MAIL_RESULT_OK, false, false},
        {"no sequence number", None, MAIL_RESULT_OK, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // An older run, stopped and given up on, then the run that owns the
        // flag now.
        ASSERT_TRUE(control->StartTransfer());
        control->Stop();
        HangUpEnds();
        FireWatchdog();
        ASSERT_TRUE(control->StartTransfer());
        const long older = Run(0).sequence, current = Run(1).sequence;
        listener.calls.clear();

        control->OnRunFinished(c.whose == Current ? current : c.whose == Older ? older : 0, c.result);
        EXPECT_EQ(!c.ends, CTransferControl::IsBusy());
        EXPECT_EQ(c.ends ? 0 : current, control->CurrentSequence());
        EXPECT_EQ(c.ends, Run(1).destroyed);
        // The older run is let go of once its end arrived, and only then.
        EXPECT_EQ(c.whose == Older, Run(0).destroyed);
        std::vector<std::string> expected;
        if (c.ends)
            expected.insert(expected.end(), {"free", "reset"});
        if (c.succeeds)
            expected.push_back("succeeded");
        EXPECT_EQ(expected, listener.calls);
    }
}

// The window shows the mail program's box from OnTransferSucceeded and
// runs the event loop until it is closed; a transfer the timer starts
// meanwhile must get the flag, and its own end be acted on.
TEST_F(TransferControlTest, NextTransferStartsWhileTheSuccessIsStillShown)
{
    class BoxOpenListener : public RecordingListener {
    public:
        CTransferControl* control = nullptr;
        bool startedInside = false;
        void OnTransferSucceeded() override
        {
            RecordingListener::OnTransferSucceeded();
            startedInside = control->StartTransfer();
            if (startedInside)
                control->OnRunFinished(control->CurrentSequence(), MAIL_RESULT_FAILED);
        }
    } boxOpen;
    control = std::make_unique<CTransferControl>(boxOpen, std::make_unique<FakeStarter>(starter),
                                                 std::make_unique<FakeTimer>(timer));
    boxOpen.control = control.get();

    ASSERT_TRUE(control->StartTransfer());
    control->OnRunFinished(Run(0).sequence, MAIL_RESULT_OK);
    EXPECT_TRUE(boxOpen.startedInside) << "the flag was still taken while the success was shown";
    ASSERT_EQ(2u, starter->runs.size());
    EXPECT_TRUE(Run(1).destroyed) << "the second run's end was not acted on";
    EXPECT_FALSE(CTransferControl::IsBusy());
    EXPECT_EQ(0, control->CurrentSequence());
    EXPECT_EQ((std::vector<std::string>{"busy", "starting", "free", "reset", "succeeded", "busy", "starting", "free",
                                        "reset"}),
              boxOpen.calls);
    control.reset(); // before the listener it reports to
}

namespace {

class RecordingReset : public CFactoryResetSteps {
public:
    explicit RecordingReset(bool answer) : m_answer(answer) {}
    std::vector<std::string> steps;
    bool ConfirmReset() override
    {
        steps.push_back("confirm");
        return m_answer;
    }
    void PurgeRestartFiles() override { steps.push_back("purge"); }
    void ResetSettings() override { steps.push_back("settings"); }
    void ResetMailPrograms() override { steps.push_back("mail programs"); }
    void ResetBrowser() override { steps.push_back("browser"); }
    void ResetUserList() override { steps.push_back("users"); }
    void RemoveOrphanSubAccounts() override { steps.push_back("sub-accounts"); }
    void AnnounceExit() override { steps.push_back("announce"); }
    void AskExit() override { steps.push_back("exit"); }

private:
    bool m_answer;
};

} // namespace

TEST(FactoryReset, TakesItsStepsInOrderAndNothingWithoutAYes)
{
    struct Case {
        bool yes, minimal;
        std::vector<std::string> steps;
    };
    const Case cases[] = {
        {false, false, {"confirm"}},
        {false, true, {"confirm"}},
        {true,
         false,
         {"confirm", "purge", "settings", "mail programs", "browser", "users", "sub-accounts", "announce", "exit"}},
        {true, true, {"confirm", "settings", "mail programs", "browser", "users", "sub-accounts", "announce", "exit"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.yes ? "yes" : "no") + (c.minimal ? " minimal" : ""));
        GetRegistry().minimal = c.minimal;
        RecordingReset reset(c.yes);
        RunFactoryReset(reset);
        EXPECT_EQ(c.steps, reset.steps);
    }
    GetRegistry().minimal = false;
}

namespace {

using testenv::SilentGateway;

// Hands the ends of runs to the control, as the window does.
class EndSink : public wxEvtHandler {
public:
    explicit EndSink(CTransferControl*& control)
    {
        Bind(wxEVT_THREAD, [this, &control](wxThreadEvent& e) {
            if (e.GetId() != EVT_MAIL_DONE)
                return;
            ends.push_back(e.GetExtraLong());
            control->OnRunFinished(e.GetExtraLong(), e.GetInt());
        });
    }
    std::vector<long> ends;
};

// The flag's changes, each with the ends that had arrived by then.
class FlagWatcher : public RecordingListener {
public:
    explicit FlagWatcher(const EndSink& sink) : m_sink(sink) {}
    void OnTransferBusy(bool busy) override
    {
        RecordingListener::OnTransferBusy(busy);
        if (!busy)
            endsWhenFreed = m_sink.ends;
    }
    std::vector<long> endsWhenFreed;

private:
    const EndSink& m_sink;
};

} // namespace

TEST(TransferControlThread, StoppedTransferFreesTheFlagOnlyOnceItsThreadHasEnded)
{
    busy::Release();
    SilentGateway gateway;
    testenv::SeedPelmoIni();
    CRegistry& reg = GetRegistry();
    reg.m_GatewayInfo.gateway = "127.0.0.1";
    reg.m_GatewayInfo.xport = gateway.port;
    reg.m_GatewayInfo.connection_timeout = 60;
    reg.m_GatewayInfo.xfer_timeout = 60; // the run ends by the cancel, not by a timeout
    reg.m_GatewayInfo.bTimeOutOverride = true;
    reg.m_DUNInfo.type = 0;
    reg.m_DUNInfo.persist = false;
    reg.SaveGateway();
    reg.SaveConnection();

    CTransferControl* control = nullptr;
    EndSink sink(control);
    FlagWatcher listener(sink);
    auto timer = std::make_shared<TimerState>();
    CTransferControl real(listener, MakeTransferStarter(&sink), std::make_unique<FakeTimer>(timer));
    control = &real;

    ASSERT_TRUE(real.StartTransfer());
    const long sequence = real.CurrentSequence();
    ASSERT_NE(0, sequence);
    real.Stop();
    EXPECT_TRUE(CTransferControl::IsBusy());
    EXPECT_TRUE(timer->running);

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (CTransferControl::IsBusy() && std::chrono::steady_clock::now() < end) {
        wxTheApp->ProcessPendingEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(CTransferControl::IsBusy()) << "the stopped transfer never ended";
    EXPECT_EQ(std::vector<long>{sequence}, listener.endsWhenFreed);
    EXPECT_FALSE(timer->running);
}

// What an outbox monitor that asked for a transfer reads once the flag is
// free: each transfer's end counted once, a good one as good; a password
// request or a stopped transfer is no transfer that ended.
TEST_F(TransferControlTest, EachTransferEndIsCountedOnce)
{
    struct Case {
        const char* run;
        bool (*start)(CTransferControl&);
        bool stop;
        int result;
        unsigned long all, good;
    };
    const auto transfer = [](CTransferControl& c) { return c.StartTransfer(); };
    const Case cases[] = {
        {"a transfer that went well", transfer, false, MAIL_RESULT_OK, 1, 1},
        {"a transfer that failed", transfer, false, MAIL_RESULT_FAILED, 1, 0},
        {"a password request", [](CTransferControl& c) { return c.StartPasswordRecovery("anna"); }, false,
         MAIL_RESULT_OK, 0, 0},
        {"a stopped transfer", transfer, true, MAIL_RESULT_FAILED, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.run);
        TearDown();
        SetUp();
        const busy::TransferEnds before = busy::CountedTransferEnds();
        ASSERT_TRUE(c.start(*control));
        if (c.stop)
            control->Stop();
        const long sequence = Run(0).sequence;
        control->OnRunFinished(sequence, c.result);
        control->OnRunFinished(sequence, c.result); // a second end of the same run
        EXPECT_TRUE(FlagFreed());
        const busy::TransferEnds after = busy::CountedTransferEnds();
        EXPECT_EQ(c.all, after.all - before.all);
        EXPECT_EQ(c.good, after.good - before.good);
    }
}
