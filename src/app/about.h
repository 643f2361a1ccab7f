// The About box: the application picture and the version.
#pragma once

#include <wx/dialog.h>

class wxStaticText;

class CAbout : public wxDialog {
public:
    CAbout(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
           long style);
    // A resizable frame with caption, system menu and close box, for callers to pass to the
    // constructor.
    static long DefaultStyle() { return wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER; }

    bool TransferDataToWindow() override;
    // Empty until TransferDataToWindow has run.
    const wxString& GetVersionText() const { return m_version; }

private:
    wxString m_version;
    // A child of the dialog, kept only for relabelling.
    wxStaticText* m_versionLabel = nullptr;
};
