// The Settings dialog: a tree of nine pages. OK runs the checks of every
// page first and saves only when all pass; a refused value shows its
// message and nothing is written. In the reduced mode (the "setup" start,
// or Misc/minimal) only "Gateway" and "Connection" remain.
//
// The main window's Settings command (and the "settings" and "setup"
// requests) opens it after VerifySettingsPassword returns true:
//   CServerSettingsSheet sheet(this, wxID_ANY, _("Settings"));
//   sheet.m_reduced = setupStart;
//   sheet.ShowModal();
#pragma once

#include <wx/propdlg.h>

class CGatewayPage;
class CConnectionPage;
class CFilterPage;
class CImageResample;
class CSailblogsPage;
class CMiscPage;
class CLumoPage;
class CEmailPage;
class CZIBPage;

class CServerSettingsSheet : public wxPropertySheetDialog {
    wxDECLARE_DYNAMIC_CLASS(CServerSettingsSheet);
    wxDECLARE_EVENT_TABLE();

public:
    enum { ID_CSERVERSETTINGSSHEET = 10900 };

    CServerSettingsSheet() = default;
    CServerSettingsSheet(wxWindow* parent, wxWindowID id = ID_CSERVERSETTINGSSHEET,
                         const wxString& caption = "Settings", const wxPoint& pos = wxDefaultPosition,
                         const wxSize& size = wxDefaultSize, long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);

    void OnInitDialog(wxInitDialogEvent& event);
    void OnOkClick(wxCommandEvent& event);

    bool m_reduced = false;
    CGatewayPage* m_gatewayPage = nullptr;
    CConnectionPage* m_connectionPage = nullptr;
    // Null in the reduced mode.
    CFilterPage* m_filterPage = nullptr;
    CImageResample* m_imagePage = nullptr;
    CSailblogsPage* m_sailblogsPage = nullptr;
    CMiscPage* m_miscPage = nullptr;
    CLumoPage* m_lumoPage = nullptr;
    CEmailPage* m_emailPage = nullptr;
    CZIBPage* m_zibPage = nullptr;
};
