// Stand-in for the settings sheet until the settings dialogs provide it: an
// empty, resizable dialog with the sheet's caption and an OK button.
#pragma once

#include <wx/dialog.h>

class CServerSettingsSheet : public wxDialog {
public:
    CServerSettingsSheet(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                         const wxSize& size, long style);
    void SetReducedMode(bool reduced) { m_reduced = reduced; }
    bool IsReducedMode() const { return m_reduced; }

private:
    bool m_reduced = false;
};
