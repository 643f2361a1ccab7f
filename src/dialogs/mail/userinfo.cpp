/*
 * Builds the primary-user form (name, old password, new password, confirmation) and checks it on
 * OK through CAccountsCore::CheckEntry. The caller sets m_storedPassword and m_nameFixed before
 * showing. OnInitDialog derives edit mode from the stored password and enables the name and
 * old-password boxes to match. OnOkClick copies the fields and the same flags into one Entry and
 * closes the dialog only when the check returns no message.
 */
#include "dialogs/mail/userinfo.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

#include "dialogs/mail/accounts_core.h"
#include "gui/dialogframe.h"
#include "gui/formrows.h"

wxIMPLEMENT_DYNAMIC_CLASS(CUserInfo, wxDialog);

wxBEGIN_EVENT_TABLE(CUserInfo, wxDialog)
    EVT_INIT_DIALOG(CUserInfo::OnInitDialog)
    EVT_BUTTON(wxID_OK, CUserInfo::OnOkClick)
wxEND_EVENT_TABLE()

CUserInfo::CUserInfo(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
                     long style)
{
    Create(parent, id, caption, pos, size, style);
}

void CUserInfo::CreateControls()
{
    auto* top = SetColumn(this);
    auto* grid = new wxFlexGridSizer(4, 2, 4, 6);
    grid->AddGrowableCol(1);
    AddTextRows(this, grid,
                {{"User Name:", ID_USERNAME, &m_userName},
                 {"Old Password:", ID_OLD_PASSWORD, &m_oldPassword, wxTE_PASSWORD},
                 {"Password:", ID_PASSWORD, &m_password, wxTE_PASSWORD},
                 {"Confirm Password:", ID_CONFIRM_PASSWORD, &m_confirmPassword, wxTE_PASSWORD}},
                180);
    top->Add(grid, 1, wxEXPAND | wxALL, 8);

    AddOkCancel(this, top, wxALIGN_CENTER_HORIZONTAL | wxBOTTOM, 8);
}

void CUserInfo::OnInitDialog(wxInitDialogEvent&)
{
    // Edit mode follows from the stored password alone: an empty m_storedPassword gives new-user
    // behaviour with the old-password box disabled.
    m_editMode = !m_storedPassword.empty();
    // The name can be typed only for a new user whose name the caller did not fix; this is the
    // same rule passed as entry.nameFixed on OK.
    FindWindow(ID_USERNAME)->Enable(!(m_editMode || m_nameFixed));
    FindWindow(ID_OLD_PASSWORD)->Enable(m_editMode);
    TransferDataToWindow();
}

void CUserInfo::OnOkClick(wxCommandEvent& event)
{
    TransferDataFromWindow();
    CAccountsCore::Entry entry;
    entry.userName = m_userName;
    entry.oldPassword = m_oldPassword;
    entry.password = m_password;
    entry.confirmPassword = m_confirmPassword;
    entry.storedPassword = m_storedPassword;
    entry.changeMode = m_editMode;
    entry.nameFixed = m_editMode || m_nameFixed;
    const wxString message = CAccountsCore::CheckEntry(entry);
    // The name is taken back from entry before the result is tested, so m_userName holds entry's
    // name even when the dialog stays open.
    m_userName = entry.userName;
    if (!message.empty()) {
        ShowMessageBox(message);
        return;
    }
    // On success the checked fields are shown again before the standard OK closes the dialog.
    TransferDataToWindow();
    event.Skip(); // the standard OK ends the dialog
}
