// Base of the larger dialogs: a dialog reopens where the user last left it,
// with the size the user last gave it. The geometry is kept in the settings
// file in a group named after the dialog's title (keys x, y, width, height),
// read and written through the shared settings object under its lock, so a
// later save of the settings never puts back an older geometry.
//
// A derived dialog calls Create with its caption, position, size and style,
// builds its controls, lets its sizer fit the window, centres it, and then
// calls RestoreGeometry so that a stored geometry wins.
#pragma once

#include <wx/dialog.h>

class CPersistentDialog : public wxDialog {
public:
    CPersistentDialog() = default;
    // Stores the dialog's position (screen coordinates) and size, flushes the
    // settings, then lets the dialog be destroyed.
    ~CPersistentDialog() override;

    // Reads the stored geometry (the given position and size are the
    // defaults of absent keys) and creates the window with its size; the
    // position is applied by RestoreGeometry.
    bool Create(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, long style = wxDEFAULT_DIALOG_STYLE);

    // Applies the stored position and size, unless they equalled the
    // defaults given to Create; a stored size below the window's minimum
    // (what its content needs) gives way to that minimum.
    void RestoreGeometry();

    bool IsDefaultGeometry() const { return m_defaults; }

private:
    wxString m_group;
    bool m_defaults = false;
    int m_width = 0, m_height = 0;
    int m_x = 0, m_y = 0;
};
