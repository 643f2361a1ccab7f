// The sub-account manager: the sub-accounts (crew members) of one primary
// user at a time, with Add (and its welcome mail), Import, Delete, Delete
// ALL, Edit and Broadcast, and the welcome-message file. Changes to the
// store reach its file only on OK; welcome and broadcast mails are written
// at once.
//
// The main window opens it (after VerifySettingsPassword when the settings
// password guards the account dialogs) as
//   CSubAccountsDlg dlg(this, wxID_ANY, _("Sub Account Management"), wxDefaultPosition,
//                       wxSize(400, 300), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
//   dlg.ShowModal();
#pragma once

#include <vector>
#include <wx/listctrl.h>

#include "dialogs/mail/subaccounts_core.h"
#include "gui/formdialog.h"

class wxChoice;

class CSubAccountsDlg : public CFormDialog<CPersistentDialog> {
    wxDECLARE_DYNAMIC_CLASS(CSubAccountsDlg);
    wxDECLARE_EVENT_TABLE();

public:
    enum {
        ID_CSUBACCOUNTSDLG = 10100,
        ID_PRIMARY_CHOICE,
        ID_ADDRESS_HINT,
        ID_WELCOME_FILE,
        ID_BROWSE_WELCOME,
        ID_EDIT_WELCOME,
        ID_REMOVE_MAIL,
        ID_SUBACCOUNT_LIST,
        ID_ADD,
        ID_IMPORT,
        ID_DELETE,
        ID_DELETE_ALL,
        ID_EDIT,
        ID_BROADCAST
    };

    CSubAccountsDlg() = default;
    CSubAccountsDlg(wxWindow* parent, wxWindowID id = ID_CSUBACCOUNTSDLG,
                    const wxString& caption = "Sub Account Management", const wxPoint& pos = wxDefaultPosition,
                    const wxSize& size = wxSize(400, 300), long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    void CreateControls() override;

    void OnInitDialog(wxInitDialogEvent& event);
    void OnPrimaryUserSelected(wxCommandEvent& event);
    void OnBrowseWelcomeClick(wxCommandEvent& event);
    void OnEditWelcome(wxCommandEvent& event);
    void OnUpdateRemoveMail(wxUpdateUIEvent& event);
    void OnColumnClick(wxListEvent& event);
    void OnAddClick(wxCommandEvent& event);
    void OnImportClick(wxCommandEvent& event);
    void OnDeleteClick(wxCommandEvent& event);
    void OnDeleteAllClick(wxCommandEvent& event);
    void OnEditClick(wxCommandEvent& event);
    void OnBroadcastClick(wxCommandEvent& event);
    void OnOkClick(wxCommandEvent& event);
    void OnListDoubleClick(wxMouseEvent& event);

    void FillList();
    void SelectRow(long row);

    wxChoice* m_primaryChoice = nullptr;
    wxListCtrl* m_subAccountList = nullptr;
    wxString m_addressHint;
    bool m_removeMail = true;
    wxString m_welcomeFile;
    bool m_deleted = false;
    wxString m_primaryUser;
    CSubAccountsCore m_subAccounts;
    std::vector<wxString> m_names; // fill order; a row's item data is its index here

private:
    static int wxCALLBACK CompareNames(wxIntPtr a, wxIntPtr b, wxIntPtr names);
    static int s_sortAscending;
    long SelectedRow() const;
};
