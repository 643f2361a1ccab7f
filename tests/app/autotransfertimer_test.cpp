// Automatic transfers and their pause without a window: timers fired by
// hand for the rules, and the toolkit timer once for the wiring.
#include <chrono>
#include <climits>
#include <gtest/gtest.h>
#include <memory>
#include <wx/app.h>
#include <wx/evtloop.h>

#include "app/core/autotransfertimer.h"
#include "settings/registry.h"
#include "support/logcapture.h"
#include "support/testenv.h"

namespace {

// Stands in for a toolkit timer. It only records the period and running state that
// CAutoTransferTimer asks for, and it never fires; the test calls OnUpdateTick and OnPauseTick
// itself.
class FakeTimer : public CAppTimer {
public:
    void Start(int milliseconds, bool once) override
    {
        // Every Start must ask for a repeating timer; a one-shot request fails the test.
        EXPECT_FALSE(once) << "a timer of the automatic transfers fires only once";
        period = milliseconds;
        running = true;
    }
    void Stop() override { running = false; }
    bool IsRunning() const override { return running; }

    int period = 0;
    bool running = false;
};

// Counts each listener call, so the cases can check how many transfers, pause changes and
// keep-alives came.
class Window : public CAutoTransferListener {
public:
    void OnTransferDue() override { ++transfers; }
    void OnPauseChanged() override { ++pauseChanges; }
    void OnKeepAliveDue() override { ++keepAlives; }

    int transfers = 0, pauseChanges = 0, keepAlives = 0;
};

// The automatic transfers on fake timers, which the test fires.
struct Rig {
    Window window;
    // Raw pointers are kept after ownership passes to timer. They stay valid while rig lives, and
    // because they are declared before timer, they exist before it is built.
    FakeTimer* update = new FakeTimer;
    FakeTimer* pause = new FakeTimer;
    CAutoTransferTimer timer{window, std::unique_ptr<CAppTimer>(update), std::unique_ptr<CAppTimer>(pause)};
};

// Reads the in-memory setting, while PauseSaved reads the stored file, so the cases check that
// both agree.
bool Paused() { return GetRegistry().CopyOf(GetRegistry().m_Tracking.PauseAutomaticUpdates); }
// As stored in the settings file (each change is saved at once).
bool PauseSaved() { return GetRegistry().GetBool("Tracking", "PauseAutomaticUpdates", false); }

// The expected log is this text, with the announced text right after it and one newline; there is
// no space between them.
constexpr const char* kPausing = "Pausing automatic transfers. Hit Start to re-enable.";

} // namespace

TEST(AutoTransferPause, KeepAliveResumeAndStart)
{
    struct Case {
        const char* name;
        bool keepAlive, terminate;
        int keepAliveSeconds, terminateSeconds;
        int ticks;             // pause ticks fired after the Pause tool
        int periodMs;          // of the pause timer; 0: none runs
        const char* announced; // after the pausing text
        int endsOnTick;        // 0: still paused after the ticks, then Start
        int keepAlives;
    };
    // The period is keepAliveSeconds times 1000, and the resume tick is terminateSeconds divided
    // by it. So 900 / 15 gives tick 60 and an announced 15 minutes, and 120 / 30 gives tick 4,
    // with a keep-alive on each tick. 3000000 s would be 3000000000 ms, beyond an int, and comes
    // out as 2147483000.
    const Case cases[] = {
        {"timed pause, default intervals", false, true, 15, 900, 60, 15000,
         "Transfers will automatically resume in 15 minutes.", 60, 0},
        {"keep-alive only: a signal each tick, the last too", true, false, 1, 3, 3, 1000,
         "Transfers will automatically resume in 0 minutes.", 3, 3},
        {"both keys", true, true, 30, 120, 4, 30000, "Transfers will automatically resume in 2 minutes.", 4, 4},
        {"resume time not above the period: the first tick", false, true, 20, 10, 1, 20000,
         "Transfers will automatically resume in 0 minutes.", 1, 0},
        {"a period of 0 runs as 1 s and still resumes", true, false, 0, 120, 120, 1000,
         "Transfers will automatically resume in 2 minutes.", 120, 120},
        {"timed pause ended by Start", true, true, 15, 900, 2, 15000,
         "Transfers will automatically resume in 15 minutes.", 0, 2},
        {"neither key: no timer, only Start ends it", false, false, 15, 900, 0, 0, "", 0, 0},
        {"a period left greyed beyond what the timer takes is held to it", false, true, 3000000, 900, 1, 2147483000,
         "Transfers will automatically resume in 15 minutes.", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t_Tracking& t = GetRegistry().m_Tracking;
        // Each case starts from the default settings, so nothing set by the case before carries
        // over.
        t = t_Tracking();
        t.AutomaticUpdates = true;
        t.PauseKeepAlive = c.keepAlive;
        t.PauseTerminate = c.terminate;
        t.PauseKeepAliaveInterval = c.keepAliveSeconds;
        t.PauseTerminateInterval = c.terminateSeconds;
        Rig rig;
        testenv::CaptureLog log;

        rig.timer.Pause();
        EXPECT_TRUE(Paused());
        EXPECT_TRUE(PauseSaved());
        EXPECT_EQ(1, rig.window.pauseChanges);
        EXPECT_EQ(c.periodMs != 0, rig.pause->running);
        EXPECT_EQ(c.periodMs, rig.pause->period);
        EXPECT_EQ(std::string(kPausing) + c.announced + "\n", log.Text());
        rig.timer.OnUpdateTick();
        EXPECT_EQ(0, rig.window.transfers) << "an update tick during the pause";

        // Asserted before each tick, since a further tick after the pause timer has stopped would
        // test nothing.
        for (int tick = 1; tick <= c.ticks; ++tick) {
            ASSERT_TRUE(rig.pause->running) << "tick " << tick;
            rig.timer.OnPauseTick();
            // Paused on every tick except endsOnTick; when endsOnTick is 0, it stays paused
            // through all of them.
            EXPECT_EQ(tick != c.endsOnTick, Paused()) << "tick " << tick;
        }
        EXPECT_EQ(c.keepAlives, rig.window.keepAlives);

        if (c.endsOnTick) {
            EXPECT_FALSE(rig.pause->running);
            EXPECT_EQ(2, rig.window.pauseChanges);
            EXPECT_TRUE(log.Has("Resuming automatic transfers."));
        } else {
            EXPECT_TRUE(Paused());
            EXPECT_FALSE(log.Has("Resuming"));
            rig.timer.EndPause(); // a transfer starts
            EXPECT_FALSE(Paused());
            EXPECT_FALSE(rig.pause->running);
        }
        // Whether the pause ended by a tick or by EndPause, the stored flag is cleared.
        EXPECT_FALSE(PauseSaved());
        rig.timer.OnUpdateTick();
        EXPECT_EQ(1, rig.window.transfers) << "an update tick after the pause";
    }
    // The registry is global, so resetting it keeps later tests from inheriting the last case's
    // settings.
    GetRegistry().m_Tracking = t_Tracking();
}

TEST(AutoTransferTimer, UpdateTimerFollowsTheSettings)
{
    struct Case {
        const char* name;
        bool automatic;
        int intervalMinutes;
        bool storedPause; // left set by an earlier run
        int periodMs;     // 0: the timer does not run
        int transfersPerTick;
    };
    // Minutes times 60000 give the period: 60 gives 3600000 ms, and 50000 would be 3000000000 ms,
    // so it is held to INT_MAX.
    const Case cases[] = {
        {"on, every hour", true, 60, false, 3600000, 1},
        {"on, a pause stored by an earlier run", true, 5, true, 300000, 0},
        {"off", false, 60, false, 0, 0},
        {"on with no interval", true, 0, false, 0, 0},
        // A settings file edited by hand: held to the timer's longest period.
        {"on, longer than the timer takes", true, 50000, false, INT_MAX, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t_Tracking& t = GetRegistry().m_Tracking;
        t = t_Tracking();
        t.AutomaticUpdates = c.automatic;
        t.UpdateInterval = c.intervalMinutes;
        t.PauseAutomaticUpdates = c.storedPause;
        Rig rig;
        // Preset as running, so the off and no-interval cases show that Start stops a timer it
        // should not run.
        rig.update->running = true; // Start begins anew
        rig.timer.Start();
        EXPECT_EQ(c.periodMs != 0, rig.timer.IsRunning());
        EXPECT_FALSE(rig.timer.IsPauseTimerRunning()) << "a stored pause has no timer";
        if (c.periodMs) {
            EXPECT_EQ(c.periodMs, rig.update->period);
        }
        if (rig.update->running)
            rig.timer.OnUpdateTick();
        EXPECT_EQ(c.transfersPerTick, rig.window.transfers);
        EXPECT_EQ(0, rig.window.keepAlives);
        // Start leaves a stored pause as it was, and that case's update tick makes no transfer.
        EXPECT_EQ(c.storedPause, Paused());
        rig.timer.Stop();
        EXPECT_FALSE(rig.update->running);
    }
    GetRegistry().m_Tracking = t_Tracking();
}

// The program's own timers tick through the toolkit's event loop.
TEST(AutoTransferTimer, ToolkitTimerDrivesTheTicks)
{
    t_Tracking& t = GetRegistry().m_Tracking;
    t.AutomaticUpdates = true;
    t.UpdateInterval = 2;
    Window window;
    // Built with only the listener, so it uses its own toolkit timers rather than fakes.
    CAutoTransferTimer timer(window);
    // The unit takes the place of the minute, so UpdateInterval 2 counts as two units.
    timer.SetUnitMs(20); // every 40 ms
    timer.Start();
    ASSERT_TRUE(timer.IsRunning());

    // The activator makes this loop the active one, so the timer's events are dispatched through
    // it.
    wxEventLoop loop;
    wxEventLoopActivator activate(&loop);
    // A thirty-second bound makes a timer that never fires fail the test instead of hanging it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (window.transfers < 2 && std::chrono::steady_clock::now() < end) {
        // Waits up to 20 ms for events, then handles those queued for the application.
        loop.DispatchTimeout(20);
        wxTheApp->ProcessPendingEvents();
    }
    EXPECT_GE(window.transfers, 2);
    timer.Stop();
    EXPECT_FALSE(timer.IsRunning());
    t = t_Tracking();
}
