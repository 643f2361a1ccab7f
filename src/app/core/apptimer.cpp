/*
 * Adapts a toolkit timer to the CAppTimer interface: MakeToolkitTimer returns an object whose
 * timer calls the given function on each tick, once or repeatedly as Start's flag says.
 */
#include "app/core/apptimer.h"

#include <wx/timer.h>

namespace {

class ToolkitTimer final : public CAppTimer {
public:
    explicit ToolkitTimer(std::function<void()> fire)
    {
        // The callback is moved into the binding and lives as long as the timer.
        m_timer.Bind(wxEVT_TIMER, [fire = std::move(fire)](wxTimerEvent&) { fire(); });
    }
    void Start(int milliseconds, bool once) override
    {
        m_timer.Start(milliseconds, once ? wxTIMER_ONE_SHOT : wxTIMER_CONTINUOUS);
    }
    void Stop() override { m_timer.Stop(); }
    bool IsRunning() const override { return m_timer.IsRunning(); }

private:
    wxTimer m_timer;
};

} // namespace

std::unique_ptr<CAppTimer> MakeToolkitTimer(std::function<void()> fire)
{
    return std::make_unique<ToolkitTimer>(std::move(fire));
}
