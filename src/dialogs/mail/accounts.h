// "Primary User Account Management": the primary users of the local mail
// service, with the gateway account shown apart. Add, Edit and Delete
// write the users and passwords files at once; OK only closes.
//
// The main window opens it (after VerifySettingsPassword when the settings
// password guards the account dialogs) as
//   CAccounts dlg(this, wxID_ANY, _("Primary User Account Management"), wxDefaultPosition,
//                 wxSize(400, 300), wxCAPTION | wxRESIZE_BORDER | wxCLOSE_BOX | wxTAB_TRAVERSAL);
//   dlg.ShowModal();
#pragma once

#include "gui/formdialog.h"

#include "dialogs/mail/accounts_core.h"

class wxListBox;

class CAccounts : public CFormDialog<wxDialog> {
    wxDECLARE_DYNAMIC_CLASS(CAccounts);
    wxDECLARE_EVENT_TABLE();

public:
    enum { ID_CACCOUNTS = 10400, ID_MAIN_IDENTITY, ID_USER_LIST, ID_ADD, ID_EDIT, ID_DELETE };

    CAccounts() = default;
    CAccounts(wxWindow* parent, wxWindowID id = ID_CACCOUNTS,
              const wxString& caption = "Primary User Account Management", const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxSize(400, 300),
              long style = wxCAPTION | wxRESIZE_BORDER | wxCLOSE_BOX | wxTAB_TRAVERSAL);
    void CreateControls() override;

    void OnInitDialog(wxInitDialogEvent& event);
    void OnAddClick(wxCommandEvent& event);
    void OnEditClick(wxCommandEvent& event);
    void OnDeleteClick(wxCommandEvent& event);
    void OnOkClick(wxCommandEvent& event);

    void LoadUsers();

    wxListBox* m_userList = nullptr;
    wxString m_mainIdentity;
    wxString m_selectedUser;
    CAccountsCore m_users;
};
