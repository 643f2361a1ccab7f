#include "gui/persistentdialog.h"

#include <algorithm>
#include <mutex>

#include "settings/registry.h"

bool CPersistentDialog::Create(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                               const wxSize& size, long style)
{
    {
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        CRegistry& reg = GetRegistry();
        m_group = title;
        m_x = reg.GetLong(m_group, "x", pos.x);
        m_y = reg.GetLong(m_group, "y", pos.y);
        m_width = reg.GetLong(m_group, "width", size.x);
        m_height = reg.GetLong(m_group, "height", size.y);
    }
    m_defaults = m_x == pos.x && m_y == pos.y && m_width == size.x && m_height == size.y;
    // The window is created without a position. Given one, the toolkit
    // records it as the window's place but leaves a dialog to GTK's own
    // centring on its parent (by the content areas), and a later move to the
    // recorded place looks like no move and is dropped: a dialog closed where
    // its opener centres it reopened where GTK's centring put it instead, a
    // border's width right and a title bar lower under a window manager.
    // Every move after creation reaches the window, so RestoreGeometry (after
    // the opener's centring) puts it back where it was.
    return wxDialog::Create(parent, id, title, wxDefaultPosition, wxSize(m_width, m_height), style, "dialog");
}

void CPersistentDialog::RestoreGeometry()
{
    if (m_defaults)
        return;
    // Never smaller than the content needs (a size stored before the
    // content grew would cut it).
    const wxSize least = GetMinSize();
    const int width = m_width == -1 ? -1 : std::max(m_width, least.x);
    const int height = m_height == -1 ? -1 : std::max(m_height, least.y);
    SetSize(m_x, m_y, width, height, wxSIZE_AUTO);
}

CPersistentDialog::~CPersistentDialog()
{
    if (!GetHandle()) // never created: there is no geometry to keep
        return;
    const wxPoint pos = GetScreenPosition();
    const wxSize size = GetSize();
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    CRegistry& reg = GetRegistry();
    reg.WriteLong(m_group, "x", pos.x);
    reg.WriteLong(m_group, "y", pos.y);
    reg.WriteLong(m_group, "width", size.x);
    reg.WriteLong(m_group, "height", size.y);
    reg.Flush();
}
