// The program's icon in the desktop's tray, blinking while outgoing mail or
// files wait. Where the desktop has no tray it keeps only the picture state
// (so the outbox monitor still runs and nothing else changes).
#pragma once

#include <memory>
#include <wx/event.h>
#include <wx/icon.h>

class wxTaskBarIcon;
class COutBoxMonitorThread;

class CTaskBarIcon : public wxEvtHandler {
public:
    enum class Picture { Normal, Alternate };

    CTaskBarIcon();
    // Stops the outbox monitor and waits for it, then removes the icon.
    ~CTaskBarIcon() override;

    // Shows the normal picture and starts the outbox monitor on `outbox`,
    // whose reports the application forwards to this icon. `passMs` is
    // the time between two looks (a second; tests shorten it).
    void Create(const wxString& outbox, wxEvtHandler* monitorSink, int passMs = 1000);
    // Stops the outbox monitor and waits for it.
    void StopMonitor();

    Picture GetPicture() const { return m_picture; }
    int GetBlinkPhase() const { return m_phase; }
    bool HasTray() const { return m_icon != nullptr; }

    static wxIcon MakePicture(Picture picture);

private:
    void OnThreadEvent(wxThreadEvent& event);
    void SetPicture(Picture picture);

    std::unique_ptr<wxTaskBarIcon> m_icon;
    std::unique_ptr<COutBoxMonitorThread> m_monitor;
    Picture m_picture = Picture::Normal;
    int m_phase = 0;
};
