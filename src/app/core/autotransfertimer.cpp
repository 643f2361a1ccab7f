#include "app/core/autotransfertimer.h"

#include <algorithm>
#include <climits>

#include <wx/log.h>

#include "settings/registry.h"

CAutoTransferTimer::CAutoTransferTimer(CAutoTransferListener& listener)
    : CAutoTransferTimer(listener, MakeToolkitTimer([this] { OnUpdateTick(); }),
                         MakeToolkitTimer([this] { OnPauseTick(); }))
{}

CAutoTransferTimer::CAutoTransferTimer(CAutoTransferListener& listener, std::unique_ptr<CAppTimer> updateTimer,
                                       std::unique_ptr<CAppTimer> pauseTimer)
    : m_listener(listener), m_updateTimer(std::move(updateTimer)), m_pauseTimer(std::move(pauseTimer))
{}

CAutoTransferTimer::~CAutoTransferTimer() { Stop(); }

void CAutoTransferTimer::Start()
{
    m_updateTimer->Stop();
    CRegistry& reg = GetRegistry();
    const t_Tracking t = reg.CopyOf(reg.m_Tracking);
    // Held to what the timer takes in milliseconds: a settings file edited
    // by hand may hold more than the page lets through.
    if (t.AutomaticUpdates && t.UpdateInterval > 0)
        m_updateTimer->Start(
            static_cast<int>(std::min<long long>(static_cast<long long>(t.UpdateInterval) * m_unitMs, INT_MAX)), false);
}

void CAutoTransferTimer::Stop()
{
    m_updateTimer->Stop();
    m_pauseTimer->Stop();
}

bool CAutoTransferTimer::IsRunning() const { return m_updateTimer->IsRunning(); }
bool CAutoTransferTimer::IsPauseTimerRunning() const { return m_pauseTimer->IsRunning(); }

void CAutoTransferTimer::OnUpdateTick()
{
    CRegistry& reg = GetRegistry();
    if (!reg.CopyOf(reg.m_Tracking.PauseAutomaticUpdates))
        m_listener.OnTransferDue();
}

void CAutoTransferTimer::SetPaused(bool paused)
{
    CRegistry& reg = GetRegistry();
    reg.Assign(reg.m_Tracking.PauseAutomaticUpdates, paused);
    reg.SaveTracking();
}

void CAutoTransferTimer::Pause()
{
    wxString text = "Pausing automatic transfers. Hit Start to re-enable.";
    SetPaused(true);
    m_listener.OnPauseChanged();
    CRegistry& reg = GetRegistry();
    const t_Tracking t = reg.CopyOf(reg.m_Tracking);
    if (t.PauseKeepAlive || t.PauseTerminate) {
        m_pauseTicks = 0;
        // Also the period when only PauseTerminate is set, whose page leaves
        // the seconds unchecked: held to what the timer takes in
        // milliseconds.
        m_pausePeriodSeconds = std::clamp(t.PauseKeepAliaveInterval, 1, INT_MAX / 1000);
        m_pauseTimer->Start(m_pausePeriodSeconds * 1000, false);
        text += wxString::Format("Transfers will automatically resume in %d minutes.", t.PauseTerminateInterval / 60);
    }
    wxLogMessage("%s", text);
}

void CAutoTransferTimer::OnPauseTick()
{
    ++m_pauseTicks;
    CRegistry& reg = GetRegistry();
    const t_Tracking t = reg.CopyOf(reg.m_Tracking);
    // The time the timer has really ticked, so that the resume announced
    // comes even with a period of 0 seconds (which runs as 1).
    if (static_cast<long long>(m_pausePeriodSeconds) * m_pauseTicks >= t.PauseTerminateInterval) {
        m_pauseTimer->Stop();
        SetPaused(false);
        m_listener.OnPauseChanged();
        wxLogMessage("Resuming automatic transfers.");
    }
    if (t.PauseKeepAlive)
        m_listener.OnKeepAliveDue();
}

void CAutoTransferTimer::EndPause()
{
    CRegistry& reg = GetRegistry();
    if (!reg.CopyOf(reg.m_Tracking.PauseAutomaticUpdates))
        return;
    m_pauseTimer->Stop();
    SetPaused(false);
}
