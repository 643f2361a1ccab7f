// The Settings dialog: a tree of nine pages. OK runs the checks of every
// page first and saves only when all pass; a refused value shows its
// message and nothing is written. In the reduced mode (the "setup" start,
// or Misc/minimal) only "Gateway" and "Connection" remain.
//
// The pages are listed once, in a table of the sheet (title, class), with
// the order of OK's checks and of its saves beside it; the sheet sees every
// page as a CSettingsPage (settingssheet_core.h).
//
// The main window's Settings command (and the "settings" and "setup"
// requests) opens it after VerifySettingsPassword returns true:
//   CServerSettingsSheet sheet(this, wxID_ANY, _("Settings"));
//   sheet.m_reduced = setupStart;
//   sheet.ShowModal();
#pragma once

#include <vector>
#include <wx/propdlg.h>

class CGatewayPage;
class CSettingsPage;

class CServerSettingsSheet : public wxPropertySheetDialog {
    wxDECLARE_DYNAMIC_CLASS(CServerSettingsSheet);
    wxDECLARE_EVENT_TABLE();

public:
    enum { ID_CSERVERSETTINGSSHEET = 10900 };

    CServerSettingsSheet() = default;
    CServerSettingsSheet(wxWindow* parent, wxWindowID id = ID_CSERVERSETTINGSSHEET,
                         const wxString& caption = "Settings", const wxPoint& pos = wxDefaultPosition,
                         const wxSize& size = wxDefaultSize, long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);

    void InitDialog() override;
    void OnInitDialog(wxInitDialogEvent& event);
    void OnOkClick(wxCommandEvent& event);

    bool m_reduced = false;

private:
    void AddPages();
    void KeepOnlyTheFirstTwoPages();

    // The pages still in the book, in the order of the tree, of the checks
    // of OK and of its saves.
    std::vector<CSettingsPage*> m_pages;
    std::vector<CSettingsPage*> m_checkOrder;
    std::vector<CSettingsPage*> m_saveOrder;
    // Also among the pages: the reduced mode and the account change use it.
    CGatewayPage* m_gatewayPage = nullptr;
};
