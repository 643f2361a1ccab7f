/*
 * Shows the primary users of the local mail service in a sorted single-choice list box, with the
 * gateway account on a label above it. The constructor loads the users right after Create, so the
 * list box must already exist. Add, Edit and Delete each open a CUserInfo editor or a
 * confirmation, hand the result to CAccountsCore, which writes the files, and then patch the list
 * box directly instead of reloading it. The init and OK handlers only pass their events on.
 */
#include "dialogs/mail/accounts.h"

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/valgen.h>

#include "dialogs/mail/userinfo.h"
#include "gui/dialogframe.h"
#include "gui/formrows.h"

wxIMPLEMENT_DYNAMIC_CLASS(CAccounts, wxDialog);

wxBEGIN_EVENT_TABLE(CAccounts, wxDialog)
    EVT_INIT_DIALOG(CAccounts::OnInitDialog)
    EVT_BUTTON(ID_ADD, CAccounts::OnAddClick)
    EVT_BUTTON(ID_EDIT, CAccounts::OnEditClick) EVT_BUTTON(ID_DELETE, CAccounts::OnDeleteClick)
        EVT_BUTTON(wxID_OK, CAccounts::OnOkClick)
wxEND_EVENT_TABLE()

CAccounts::CAccounts(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
                     long style)
{
    Create(parent, id, caption, pos, size, style);
    LoadUsers();
}

void CAccounts::CreateControls()
{
    auto* top = SetColumn(this);

    auto* identity = new wxBoxSizer(wxHORIZONTAL);
    identity->Add(new wxStaticText(this, wxID_STATIC, _("Main Identity: ")), 0, wxALIGN_CENTER_VERTICAL);
    auto* name = new wxStaticText(this, ID_MAIN_IDENTITY, _("User1"));
    // The validator copies m_mainIdentity into the label on TransferDataToWindow; "User1" shows
    // only until then.
    name->SetValidator(wxGenericValidator(&m_mainIdentity));
    identity->Add(name, 1, wxALIGN_CENTER_VERTICAL);
    top->Add(identity, 0, wxEXPAND | wxALL, 8);

    top->Add(new wxStaticText(this, wxID_STATIC, _("Active Primary Accounts:")), 0, wxLEFT | wxRIGHT, 8);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    // wxLB_SORT keeps the box in order by itself, so an appended user lands in its sorted place
    // and Append returns that position.
    m_userList =
        new wxListBox(this, ID_USER_LIST, wxDefaultPosition, wxSize(125, -1), 0, nullptr, wxLB_SINGLE | wxLB_SORT);
    row->Add(m_userList, 1, wxEXPAND | wxRIGHT, 8);
    auto* buttons = new wxBoxSizer(wxVERTICAL);
    buttons->Add(new wxButton(this, ID_ADD, _("Add")), 0, wxEXPAND | wxBOTTOM, 4);
    buttons->Add(new wxButton(this, ID_EDIT, _("Edit")), 0, wxEXPAND | wxBOTTOM, 4);
    buttons->Add(new wxButton(this, ID_DELETE, _("Delete")), 0, wxEXPAND | wxBOTTOM, 4);
    auto* ok = new wxButton(this, wxID_OK, _("&OK"));
    ok->SetDefault();
    buttons->Add(ok, 0, wxEXPAND);
    row->Add(buttons, 0, wxALIGN_TOP);
    top->Add(row, 1, wxEXPAND | wxALL, 8);
}

void CAccounts::LoadUsers()
{
    m_users.Load();
    // The gateway account is left out of ListedUsers, so it appears only in the label.
    m_mainIdentity = m_users.MainIdentity();
    m_userList->Clear();
    for (const wxString& user : m_users.ListedUsers())
        m_userList->Append(user);
    TransferDataToWindow();
}

void CAccounts::OnInitDialog(wxInitDialogEvent& event) { event.Skip(); }

void CAccounts::OnAddClick(wxCommandEvent&)
{
    CUserInfo editor(this, wxID_ANY, _("User Information"), wxDefaultPosition, wxSize(400, 300),
                     wxCAPTION | wxRESIZE_BORDER | wxCLOSE_BOX);
    // Only Cancel stops here; any other result goes on to add the user.
    if (editor.ShowModal() == wxID_CANCEL)
        return;
    const wxString message = m_users.Add(editor.m_userName, editor.m_password);
    // A non-empty result is the refusal text; the list box is then left as it is.
    if (!message.empty()) {
        ShowMessageBox(message);
        return;
    }
    m_selectedUser = editor.m_userName;
    // The new user is selected in its sorted place and remembered as m_selectedUser.
    m_userList->SetSelection(m_userList->Append(m_selectedUser));
    TransferDataToWindow();
}

void CAccounts::OnEditClick(wxCommandEvent&)
{
    m_selectedUser = m_userList->GetStringSelection();
    if (m_selectedUser.empty())
        return;
    wxString stored;
    // A user whose stored password is empty is reported as not existing; a user with no password
    // entry at all still reaches the editor, without a stored password.
    const CAccountsCore::Stored state = m_users.LookupPassword(m_selectedUser, stored);
    if (state == CAccountsCore::Stored::Empty) {
        ShowMessageBox("User does not exist.");
        return;
    }
    CUserInfo editor(this, wxID_ANY, _("User Information"), wxDefaultPosition, wxSize(400, 300),
                     wxCAPTION | wxRESIZE_BORDER | wxCLOSE_BOX);
    editor.m_userName = m_selectedUser;
    // The name cannot be edited, and the stored password is handed over only when one exists, so
    // the editor can compare the old password with it.
    editor.m_nameFixed = true;
    if (state == CAccountsCore::Stored::Password)
        editor.m_storedPassword = stored;
    if (editor.ShowModal() == wxID_CANCEL)
        return;
    // Only the password entry is rewritten, so the list box needs no change.
    const wxString message = m_users.SetPassword(m_selectedUser, editor.m_password);
    if (!message.empty())
        ShowMessageBox(message);
}

void CAccounts::OnDeleteClick(wxCommandEvent&)
{
    m_selectedUser = m_userList->GetStringSelection();
    if (m_selectedUser.empty())
        return;
    wxString stored;
    // Same rule as Edit: an empty stored password is refused as a missing user.
    if (m_users.LookupPassword(m_selectedUser, stored) == CAccountsCore::Stored::Empty) {
        ShowMessageBox("User does not exist.");
        return;
    }
    if (!AskConfirm(wxString::Format("Delete the user %s and its sub accounts? Its mailbox folder and mail are kept.",
                                     m_selectedUser)))
        return;
    // Delete refuses a name not in the user list or the gateway account; the list box then keeps
    // the entry.
    if (!m_users.Delete(m_selectedUser))
        return;
    // false makes the search ignore letter case, finding the entry just removed from the store.
    const int index = m_userList->FindString(m_selectedUser, false);
    if (index != wxNOT_FOUND)
        m_userList->Delete(static_cast<unsigned>(index));
}

void CAccounts::OnOkClick(wxCommandEvent& event) { event.Skip(); }
