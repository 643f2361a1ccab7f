// The automatic-transfer timer, with an interval unit of milliseconds.
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <wx/app.h>
#include <wx/evtloop.h>

#include "app/core/autotransfertimer.h"
#include "platform/events.h"
#include "settings/registry.h"
#include "support/testenv.h"

namespace {

class Recorder : public wxEvtHandler {
public:
    Recorder()
    {
        Bind(wxEVT_THREAD, [this](wxThreadEvent& e) { ids.push_back(e.GetId()); });
    }
    std::vector<int> ids;
};

// Runs an event loop (which drives the timers) for `ms`.
void Pump(int ms)
{
    static wxEventLoop loop;
    wxEventLoopActivator activate(&loop);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        loop.DispatchTimeout(5);
        wxTheApp->ProcessPendingEvents();
    }
}

void SetTracking(bool automatic, bool paused, int interval)
{
    CRegistry& reg = GetRegistry();
    reg.m_Tracking.AutomaticUpdates = automatic;
    reg.m_Tracking.PauseAutomaticUpdates = paused;
    reg.m_Tracking.UpdateInterval = interval;
}

} // namespace

TEST(AutoTransferTimer, TicksPostStartUnlessPaused)
{
    Recorder window;
    CAutoTransferTimer timer;
    timer.SetTarget(&window);
    timer.SetUnitMs(20);

    SetTracking(true, false, 2); // every 40 ms
    timer.Start();
    ASSERT_TRUE(timer.IsRunning());
    Pump(300);
    EXPECT_GE(window.ids.size(), 2u);
    for (int id : window.ids)
        EXPECT_EQ(ID_TOOL_START, id);

    // Paused: the timer keeps running and posts nothing.
    GetRegistry().m_Tracking.PauseAutomaticUpdates = true;
    Pump(50);
    window.ids.clear();
    Pump(300);
    EXPECT_TRUE(window.ids.empty());
    EXPECT_TRUE(timer.IsRunning());

    // Switched off and started again (as after a settings save): stopped.
    SetTracking(false, false, 2);
    timer.Start();
    EXPECT_FALSE(timer.IsRunning());
    Pump(200);
    EXPECT_TRUE(window.ids.empty());
}
