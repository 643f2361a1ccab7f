#include "app/core/autotransfertimer.h"

#include "app/core/appids.h"
#include "platform/events.h"
#include "settings/registry.h"

CAutoTransferTimer::CAutoTransferTimer() : m_timer(this, ID_UPDATE_TIMER)
{
    Bind(wxEVT_TIMER, &CAutoTransferTimer::OnTick, this, ID_UPDATE_TIMER);
}

CAutoTransferTimer::~CAutoTransferTimer() { m_timer.Stop(); }

void CAutoTransferTimer::Start()
{
    m_timer.Stop();
    CRegistry& reg = GetRegistry();
    const t_Tracking t = reg.CopyOf(reg.m_Tracking);
    if (t.AutomaticUpdates && t.UpdateInterval > 0)
        m_timer.Start(t.UpdateInterval * m_unitMs, wxTIMER_CONTINUOUS);
}

void CAutoTransferTimer::OnTick(wxTimerEvent&)
{
    CRegistry& reg = GetRegistry();
    if (m_target && !reg.CopyOf(reg.m_Tracking.PauseAutomaticUpdates))
        wxQueueEvent(m_target, new wxThreadEvent(wxEVT_THREAD, ID_TOOL_START));
}
