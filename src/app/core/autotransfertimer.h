// The automatic-transfer timer: while `Tracking`/`AutomaticUpdates` is on it
// ticks every `Tracking`/`UpdateInterval` minutes and asks its target (the
// main window) to start a send/receive, unless automatic transfers are
// paused. Lives on the GUI thread.
#pragma once

#include <wx/event.h>
#include <wx/timer.h>

class CAutoTransferTimer : public wxEvtHandler {
public:
    CAutoTransferTimer();
    ~CAutoTransferTimer() override;

    // The handler that receives ID_TOOL_START (a wxEVT_THREAD event); may be
    // null (nothing is posted).
    void SetTarget(wxEvtHandler* target) { m_target = target; }
    // Length of one interval unit in milliseconds (a minute; tests shorten it).
    void SetUnitMs(int ms) { m_unitMs = ms; }

    // Stops the timer, then starts it anew when automatic updates are on.
    void Start();
    void Stop() { m_timer.Stop(); }
    bool IsRunning() const { return m_timer.IsRunning(); }

private:
    void OnTick(wxTimerEvent& event);

    wxTimer m_timer;
    wxEvtHandler* m_target = nullptr;
    int m_unitMs = 60000;
};
