/*
 * Keeps the tray icon and the outbox monitor thread together. The constructor creates a
 * wxTaskBarIcon only where the platform offers a tray and passes its mouse events on to the
 * application. Create shows the normal picture and starts the monitor. The monitor's thread
 * events, delivered here by whatever sink forwards them, switch the picture between normal and
 * alternate on each mail-waiting report and restore the normal picture when the outbox is empty.
 * MakePicture draws both pictures in memory, and destruction stops the monitor before removing the
 * icon.
 */
#include "app/taskbaricon.h"

#include <wx/app.h>
#include <wx/bmpbndl.h>
#include <wx/dcmemory.h>
#include <wx/log.h>
#include <wx/taskbar.h>

#include "app/core/outboxmonitorthread.h"
#include "platform/events.h"

namespace {

constexpr const char* kToolTip = "Wireless E-Mail Gateway";

// Passes the icon's mouse events on to the application.
void Forward(wxEvent& event)
{
    // Without an application object the event is dropped. Otherwise a copy is queued and handled
    // later in the application's own event loop.
    if (wxTheApp)
        wxTheApp->AddPendingEvent(event);
}

} // namespace

CTaskBarIcon::CTaskBarIcon()
{
    // Bound whether or not a tray exists, so the picture and the blink phase are tracked even when
    // nothing is shown.
    Bind(wxEVT_THREAD, &CTaskBarIcon::OnThreadEvent, this);
    if (wxTaskBarIcon::IsAvailable()) {
        m_icon = std::make_unique<wxTaskBarIcon>();
        for (wxEventType type :
             {wxEVT_TASKBAR_MOVE, wxEVT_TASKBAR_LEFT_DOWN, wxEVT_TASKBAR_LEFT_UP, wxEVT_TASKBAR_RIGHT_DOWN,
              wxEVT_TASKBAR_RIGHT_UP, wxEVT_TASKBAR_LEFT_DCLICK, wxEVT_TASKBAR_RIGHT_DCLICK})
            m_icon->Bind(type, &Forward);
    }
}

CTaskBarIcon::~CTaskBarIcon()
{
    StopMonitor();
    if (m_icon)
        m_icon->RemoveIcon();
}

void CTaskBarIcon::Create(const wxString& outbox, wxEvtHandler* monitorSink, int passMs)
{
    SetPicture(Picture::Normal);
    // A second Create keeps the monitor that is already running but still resets the picture to
    // normal.
    if (!m_monitor)
        m_monitor =
            std::make_unique<COutBoxMonitorThread>(monitorSink, outbox, COutBoxMonitorThread::Transfer(), passMs);
}

void CTaskBarIcon::StopMonitor() { m_monitor.reset(); }

void CTaskBarIcon::OnThreadEvent(wxThreadEvent& event)
{
    switch (event.GetId()) {
    case ID_TRAY_MAIL_WAITING:
        // The phase alternates between 0 and 1: the first waiting report gives 1 and the alternate
        // picture, the next gives 0 and the normal one, so the blink follows the rate of the
        // monitor's reports.
        m_phase = (m_phase + 1) % 2;
        SetPicture(m_phase == 1 ? Picture::Alternate : Picture::Normal);
        break;
    // Only the picture is reset, not the phase. If the outbox empties at phase 1, the next waiting
    // report sets phase 0 and the normal picture, so that report shows no change.
    case ID_TRAY_OUTBOX_EMPTY: SetPicture(Picture::Normal); break;
    // Other ids are passed on so that further handlers can still see them.
    default: event.Skip(); break;
    }
}

void CTaskBarIcon::SetPicture(Picture picture)
{
    m_picture = picture;
    // m_picture is updated even without a tray; only the drawing and SetIcon need one.
    if (m_icon && !m_icon->SetIcon(wxBitmapBundle(MakePicture(picture)), kToolTip))
        wxLogError("Could not set icon.");
}

wxIcon CTaskBarIcon::MakePicture(Picture picture)
{
    // The same magenta key as in the toolbar pictures: whatever keeps this colour becomes
    // transparent through the mask.
    const wxColour key(255, 0, 255);
    wxBitmap bmp(48, 48, 24);
    {
        wxMemoryDC dc(bmp);
        dc.SetBackground(wxBrush(key));
        dc.Clear();
        // The normal tile uses the same blue as the application icon; the alternate tile is
        // orange, which makes the blink visible.
        const wxColour tile = picture == Picture::Normal ? wxColour(20, 70, 140) : wxColour(230, 120, 30);
        dc.SetPen(wxPen(tile.ChangeLightness(70)));
        dc.SetBrush(wxBrush(tile));
        dc.DrawRoundedRectangle(2, 2, 44, 44, 9);
        dc.SetPen(wxPen(*wxWHITE, 3));
        dc.SetBrush(*wxTRANSPARENT_BRUSH);
        // An envelope: the gateway's mail.
        dc.DrawRectangle(10, 14, 28, 20);
        dc.DrawLine(10, 14, 24, 26);
        dc.DrawLine(24, 26, 38, 14);
    }
    bmp.SetMask(new wxMask(bmp, key));
    wxIcon icon;
    icon.CopyFromBitmap(bmp);
    return icon;
}
