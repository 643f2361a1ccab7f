// The three dialogs of the main window's "Password Management" commands.
// They only collect and check what the main window needs; it reads the
// public fields after OK and makes the request itself.
#pragma once

#include "gui/formdialog.h"

class wxChoice;
class wxSizer;

// Shared by the three: the Account choice of the local mailbox users with
// the gateway account preselected (letter case aside), the explanation and
// the button row.
// OK runs the dialog's own checks, then takes the selected account.
class CAccountRequestDialog : public CFormDialog<wxDialog> {
    wxDECLARE_EVENT_TABLE();

public:
    enum { ID_ACCOUNT = 10700, ID_CURRENT_PASSWORD, ID_NEW_PASSWORD, ID_RETYPE_PASSWORD, ID_NEW_ADDRESS };

    wxChoice* m_accountChoice = nullptr;
    wxString m_account; // after OK: the selected account's own text, empty when none is selected

protected:
    // The column: the explanation, `grid`, the buttons and a final spacer.
    void Arrange(const wxString& explanation, wxSizer* grid);
    wxChoice* MakeAccountChoice();
    // The checks of what was typed, after its transfer: false (after the
    // message) keeps the dialog open.
    virtual bool Accept() { return true; }

private:
    void OnInitDialog(wxInitDialogEvent& event);
    void OnOkClick(wxCommandEvent& event);
    void FillAccounts();
    wxString SelectedAccount() const;
};

class CChangePasswordDlg : public CAccountRequestDialog {
    wxDECLARE_DYNAMIC_CLASS(CChangePasswordDlg);

public:
    enum { ID_CCHANGEPASSWORDDLG = 10710 };
    CChangePasswordDlg() = default;
    CChangePasswordDlg(wxWindow* parent, wxWindowID id = ID_CCHANGEPASSWORDDLG,
                       const wxString& caption = "Change Password", const wxPoint& pos = wxDefaultPosition,
                       const wxSize& size = wxSize(400, 300),
                       long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxTAB_TRAVERSAL);
    void CreateControls() override;

    wxString m_currentPassword;
    wxString m_retypedPassword;
    wxString m_newPassword;

protected:
    bool Accept() override;
};

class CRecoverLostPasswordDlg : public CAccountRequestDialog {
    wxDECLARE_DYNAMIC_CLASS(CRecoverLostPasswordDlg);

public:
    enum { ID_CRECOVERLOSTPASSWORDDLG = 10720 };
    CRecoverLostPasswordDlg() = default;
    CRecoverLostPasswordDlg(wxWindow* parent, wxWindowID id = ID_CRECOVERLOSTPASSWORDDLG,
                            const wxString& caption = "Recover Lost Password", const wxPoint& pos = wxDefaultPosition,
                            const wxSize& size = wxSize(400, 300),
                            long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxTAB_TRAVERSAL);
    void CreateControls() override;
};

class CChangeEmailofRecordonServerDlg : public CAccountRequestDialog {
    wxDECLARE_DYNAMIC_CLASS(CChangeEmailofRecordonServerDlg);

public:
    enum { ID_CCHANGEEMAILDLG = 10730 };
    CChangeEmailofRecordonServerDlg() = default;
    CChangeEmailofRecordonServerDlg(wxWindow* parent, wxWindowID id = ID_CCHANGEEMAILDLG,
                                    const wxString& caption = "Change Email of Record on Server",
                                    const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                                    long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxTAB_TRAVERSAL);
    void CreateControls() override;

    wxString m_currentPassword;
    wxString m_newAddress;

protected:
    bool Accept() override;
};
