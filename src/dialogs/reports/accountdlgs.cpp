/*
 * Builds three mail-server account dialogs on the shared CAccountRequestDialog: an account choice,
 * a wrapped explanation above a grid of fields, and OK/Cancel. Each derived CreateControls fills
 * its grid with AddRow and PasswordBox, creating the choice through MakeAccountChoice, then calls
 * Arrange. On init the choice is filled with the local users and the gateway's username is
 * preselected when found. On OK the validators are read and the virtual Accept decides; only an
 * accepted OK stores the chosen account in m_account and lets the dialog close. Change Password
 * and Change Email define their own Accept; Recover Lost Password does not.
 */
#include "dialogs/reports/accountdlgs.h"

#include <vector>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

#include "dialogs/reports/reports_core.h"
#include "gui/dialogframe.h"
#include "gui/formrows.h"
#include "settings/init.h"
#include "settings/registry.h"

namespace {

// A masked box whose text is copied to and from *value by its validator; a maxLength of 0 or less
// leaves the length unlimited, while 18 caps the new-password boxes.
wxTextCtrl* PasswordBox(wxWindow* parent, int id, wxString* value, int maxLength = 0)
{
    auto* box = new wxTextCtrl(parent, id, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD);
    if (maxLength > 0)
        box->SetMaxLength(maxLength);
    // wxFILTER_NONE accepts any character; value points at a dialog member, so it lives as long as
    // the box.
    box->SetValidator(wxTextValidator(wxFILTER_NONE, value));
    return box;
}

// The label is right-aligned and the field gets proportion 1 with fieldFlags; passing
// wxALIGN_CENTER_HORIZONTAL instead of the default wxEXPAND keeps the field at its natural width.
void AddRow(wxFlexGridSizer* grid, wxWindow* parent, const char* label, wxWindow* field, int fieldFlags = wxEXPAND)
{
    grid->Add(new wxStaticText(parent, wxID_STATIC, wxGetTranslation(label)), 0,
              wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    grid->Add(field, 1, fieldFlags | wxALIGN_CENTER_VERTICAL | wxALL, 5);
}

} // namespace

// Called last from each CreateControls, once the grid is filled, because the grid is added to the
// column here.
void CAccountRequestDialog::Arrange(const wxString& explanation, wxSizer* grid)
{
    auto* top = SetColumn(this);
    auto* text = new wxStaticText(this, wxID_STATIC, explanation);
    // The explanation is wrapped at 300 pixels so the long request texts do not widen the dialog.
    text->Wrap(300);
    top->Add(text, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    top->Add(grid, 0, wxEXPAND | wxALL, 5);
    AddOkCancel(this, top);
    // A trailing spacer with a 5-pixel border gives a bottom margin under the buttons.
    top->Add(5, 5, 0, wxALL, 5);
}

// clang-format off
wxBEGIN_EVENT_TABLE(CAccountRequestDialog, wxDialog)
    EVT_INIT_DIALOG(CAccountRequestDialog::OnInitDialog)
    EVT_BUTTON(wxID_OK, CAccountRequestDialog::OnOkClick)
wxEND_EVENT_TABLE()
// clang-format on

void CAccountRequestDialog::OnInitDialog(wxInitDialogEvent&) { FillAccounts(); }

void CAccountRequestDialog::OnOkClick(wxCommandEvent& event)
{
    TransferDataFromWindow();
    // A rejected entry returns without Skip, so the dialog stays open and Accept has already shown
    // why.
    if (!Accept())
        return;
    // m_account is set only after Accept passes; it is empty when no account is selected.
    m_account = SelectedAccount();
    event.Skip(); // the standard OK ends the dialog
}

wxChoice* CAccountRequestDialog::MakeAccountChoice()
{
    // Every derived CreateControls calls this, so m_accountChoice exists before FillAccounts runs
    // from OnInitDialog.
    m_accountChoice = new wxChoice(this, ID_ACCOUNT);
    return m_accountChoice;
}

void CAccountRequestDialog::FillAccounts()
{
    {
        CInit init;
        init.FillUserChoice(m_accountChoice);
    }
    std::vector<wxString> items;
    for (unsigned i = 0; i < m_accountChoice->GetCount(); ++i)
        items.push_back(m_accountChoice->GetString(i));
    CRegistry& reg = GetRegistry();
    // The choice's strings are searched for the gateway username; when it is absent the choice is
    // left with no selection, so SelectedAccount returns an empty string.
    const int found = accountcheck::FindAccount(items, reg.CopyOf(reg.m_GatewayInfo.username));
    m_accountChoice->SetSelection(found >= 0 ? found : wxNOT_FOUND);
}

wxString CAccountRequestDialog::SelectedAccount() const
{
    const int i = m_accountChoice->GetSelection();
    return i == wxNOT_FOUND ? wxString() : m_accountChoice->GetString(i);
}

// ---- Change Password ----------------------------------------------------------

wxIMPLEMENT_DYNAMIC_CLASS(CChangePasswordDlg, wxDialog);

CChangePasswordDlg::CChangePasswordDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                       const wxSize& size, long style)
{
    Create(parent, id, caption, pos, size, style);
}

void CChangePasswordDlg::CreateControls()
{
    auto* grid = new wxFlexGridSizer(0, 2, 0, 0);
    grid->AddGrowableCol(1);
    AddRow(grid, this, "Account: ", MakeAccountChoice());
    AddRow(grid, this, "Current Password: ", PasswordBox(this, ID_CURRENT_PASSWORD, &m_currentPassword));
    // Only the two new-password boxes are limited to 18 characters; the current password is not.
    AddRow(grid, this, "New Password: ", PasswordBox(this, ID_NEW_PASSWORD, &m_newPassword, 18));
    AddRow(grid, this, "Retype New Password: ", PasswordBox(this, ID_RETYPE_PASSWORD, &m_retypedPassword, 18));
    Arrange(_("On selecting OK a connection is established to the mail server and an attempt is made to change "
              "your password in real time.  Your password will only be changed once a connection is established "
              "to the server without error."),
            grid);
}

bool CChangePasswordDlg::Accept()
{
    // Only the new and retyped passwords are checked here; the current password and the account
    // are not.
    if (accountcheck::NewPasswordAccepted(m_newPassword, m_retypedPassword))
        return true;
    ShowMessageBox(accountcheck::kPasswordRule);
    return false;
}

// ---- Recover Lost Password ------------------------------------------------------

wxIMPLEMENT_DYNAMIC_CLASS(CRecoverLostPasswordDlg, wxDialog);

CRecoverLostPasswordDlg::CRecoverLostPasswordDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                                                 const wxPoint& pos, const wxSize& size, long style)
{
    Create(parent, id, caption, pos, size, style);
}

void CRecoverLostPasswordDlg::CreateControls()
{
    // Three columns: the spacer fills the first, then the label and the choice, and column 2, the
    // choice, is the one that grows.
    auto* grid = new wxFlexGridSizer(1, 3, 0, 0);
    grid->AddGrowableCol(2);
    grid->Add(5, 5, 0, wxALL, 5);
    AddRow(grid, this, "Account: ", MakeAccountChoice());
    Arrange(_("On selecting OK a connection is established to the mail server which is then instructed to send "
              "your account information to the external email address specified during registration.  \n\nPlease "
              "check the external email server for your account password."),
            grid);
}

// ---- Change Email of Record -------------------------------------------------------

wxIMPLEMENT_DYNAMIC_CLASS(CChangeEmailofRecordonServerDlg, wxDialog);

CChangeEmailofRecordonServerDlg::CChangeEmailofRecordonServerDlg(wxWindow* parent, wxWindowID id,
                                                                 const wxString& caption, const wxPoint& pos,
                                                                 const wxSize& size, long style)
{
    Create(parent, id, caption, pos, size, style);
}

void CChangeEmailofRecordonServerDlg::CreateControls()
{
    auto* grid = new wxFlexGridSizer(0, 2, 0, 0);
    grid->AddGrowableCol(1);
    // wxALIGN_CENTER_HORIZONTAL replaces wxEXPAND, so this account choice keeps its natural width.
    AddRow(grid, this, "Account: ", MakeAccountChoice(), wxALIGN_CENTER_HORIZONTAL);
    AddRow(grid, this, "Current Password: ", PasswordBox(this, ID_CURRENT_PASSWORD, &m_currentPassword));
    auto* address = new wxTextCtrl(this, ID_NEW_ADDRESS);
    address->SetValidator(wxTextValidator(wxFILTER_NONE, &m_newAddress));
    AddRow(grid, this, "New EMail Address: ", address);
    Arrange(_("On selecting OK a message to change the email address of record will be generated and queued up "
              "for delivery to the server on the next connection.  \n\nNotifications such as account expiration "
              "notices and lost password requests are sent to the email address of record. Therefore, you should "
              "use an external email address (i.e. not this one) for your email address of record if you have "
              "one."),
            grid);
}

bool CChangeEmailofRecordonServerDlg::Accept()
{
    // The address and the password travel as fields of one request line.
    const wxString problem = accountcheck::CheckChangeEmail(m_newAddress, m_currentPassword);
    // An empty problem means the entry is accepted; any other text is shown and the dialog stays
    // open.
    if (problem.empty())
        return true;
    ShowMessageBox(problem);
    return false;
}
