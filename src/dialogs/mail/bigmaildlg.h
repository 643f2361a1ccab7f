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

#include "gui/persistentdialog.h"
#include "mailrobot/mailbot.h"

class wxListCtrl;
class wxListEvent;

class CBigMailDlg : public CPersistentDialog {
    wxDECLARE_DYNAMIC_CLASS(CBigMailDlg);
    wxDECLARE_EVENT_TABLE();

public:
    enum { ID_CBIGMAILDLG = 11200, ID_LIST, ID_SELECT_ALL, ID_UNSELECT_ALL, ID_ACTION, ID_CONFIGURE };

    static constexpr long kStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMAXIMIZE_BOX | wxRESIZE_BORDER;

    CBigMailDlg();
    CBigMailDlg(wxWindow* parent, wxWindowID id = ID_CBIGMAILDLG,
                const wxString& caption = "BigMail - All requests will be processed after the next email session",
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300), long style = kStyle);
    bool Create(wxWindow* parent, wxWindowID id = ID_CBIGMAILDLG,
                const wxString& caption = "BigMail - All requests will be processed after the next email session",
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300), long style = kStyle);
    ~CBigMailDlg() override;

    void Init();
    void CreateControls();

    void OnInitDialog(wxInitDialogEvent& event);
    void OnColumnClick(wxListEvent& event);
    void OnSelectAllClick(wxCommandEvent& event);
    void OnUnselectAllClick(wxCommandEvent& event);
    void OnConfigureClick(wxCommandEvent& event);
    void OnOkClick(wxCommandEvent& event);
    void SetAllSelected(bool state);
    void SaveColumnWidths();

    static bool ShowToolTips() { return true; }
    wxBitmap GetBitmapResource(const wxString& name);
    wxIcon GetIconResource(const wxString& name);

    wxListCtrl* m_listCtrl;
    int m_action;
    CMailBot m_mailBot;

private:
    void LoadAndFill();
};
