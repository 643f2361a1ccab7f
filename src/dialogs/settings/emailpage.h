#pragma once

#include <wx/panel.h>

#include "dialogs/settings/emailpage_core.h"
#include "dialogs/settings/settingssheet_core.h"

class wxBoxSizer;

// How transfers run, which program starts after a download and from the
// toolbar, and the ports and logs of the local servers.
class CEmailPage : public wxPanel, public CSettingsPage {
    wxDECLARE_DYNAMIC_CLASS(CEmailPage);
    wxDECLARE_EVENT_TABLE();

public:
    enum {
        ID_CEMAILPAGE = 11400,
        ID_CONCURRENT,
        ID_HIDE,
        ID_TRANSPARENT,
        ID_SEND_ONLY,
        ID_SILENT,
        ID_RUN_CHOICE,
        ID_CLIENT,
        ID_APP_PATH,
        ID_BROWSE,
        ID_POP3_PORT,
        ID_POP_LOG,
        ID_SMTP_PORT,
        ID_SMTP_LOG
    };

    CEmailPage() = default;
    CEmailPage(wxWindow* parent, wxWindowID id = ID_CEMAILPAGE);
    void CreateControls(wxBoxSizer* top);
    bool LoadPage();
    wxString CheckPage() override;
    bool SavePage() override;

    void OnConcurrentClick(wxCommandEvent& event);
    void OnTransparentClick(wxCommandEvent& event);
    void OnChoiceChanged(wxCommandEvent& event);
    void OnBrowseClick(wxCommandEvent& event);

    CEmailPageCore m_core;

private:
    void TransparentRule();
    void PathRule();
};
