// "BigMail - All requests will be processed after the next email session":
// the large messages the provider's server holds back, with requests to
// delete or send them, or to drop them from the local list.
//
// The main window's BigMail tool and "&Manage Big Mail..." command open it
// (no settings-password condition; Configure asks for it itself):
//   CBigMailDlg dlg(this, wxID_ANY, _("BigMail - All requests will be processed after the next email session"),
//                   wxDefaultPosition, wxSize(400, 300), CBigMailDlg::kStyle);
//   dlg.ShowModal();
#pragma once

#include "gui/formdialog.h"
#include "mailrobot/mailbot.h"

class wxListCtrl;
class wxListEvent;

class CBigMailDlg : public CFormDialog<CPersistentDialog> {
    wxDECLARE_DYNAMIC_CLASS(CBigMailDlg);
    wxDECLARE_EVENT_TABLE();

public:
    enum { ID_CBIGMAILDLG = 11200, ID_LIST, ID_SELECT_ALL, ID_UNSELECT_ALL, ID_ACTION, ID_CONFIGURE };

    static constexpr long kStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMAXIMIZE_BOX | wxRESIZE_BORDER;

    CBigMailDlg() = default;
    CBigMailDlg(wxWindow* parent, wxWindowID id = ID_CBIGMAILDLG,
                const wxString& caption = "BigMail - All requests will be processed after the next email session",
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300), long style = kStyle);
    ~CBigMailDlg() override;
    void CreateControls() override;

    void OnInitDialog(wxInitDialogEvent& event);
    void OnColumnClick(wxListEvent& event);
    void OnSelectAllClick(wxCommandEvent& event);
    void OnUnselectAllClick(wxCommandEvent& event);
    void OnConfigureClick(wxCommandEvent& event);
    void OnOkClick(wxCommandEvent& event);
    void SetAllSelected(bool state);
    void SaveColumnWidths();

    wxListCtrl* m_listCtrl = nullptr;
    int m_action = 2;
    CMailBot m_mailBot;

private:
    void LoadAndFill();
};
