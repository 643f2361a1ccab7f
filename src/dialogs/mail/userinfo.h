// The editor of one primary user of the local mail service: a new user
// (name, password, confirmation) or a new password for a listed user (the
// old one asked when the user has one). It writes nothing; the local users
// dialog reads the name and the new password after OK.
#pragma once

#include "gui/formdialog.h"

class CUserInfo : public CFormDialog<wxDialog> {
    wxDECLARE_DYNAMIC_CLASS(CUserInfo);
    wxDECLARE_EVENT_TABLE();

public:
    enum { ID_CUSERINFO = 10500, ID_USERNAME, ID_OLD_PASSWORD, ID_PASSWORD, ID_CONFIRM_PASSWORD };

    CUserInfo() = default;
    CUserInfo(wxWindow* parent, wxWindowID id = ID_CUSERINFO, const wxString& caption = "User Information",
              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
              long style = wxCAPTION | wxRESIZE_BORDER | wxCLOSE_BOX);
    void CreateControls() override;

    void OnInitDialog(wxInitDialogEvent& event);
    void OnOkClick(wxCommandEvent& event);

    wxString m_confirmPassword;
    wxString m_oldPassword;
    wxString m_password;
    wxString m_userName;
    wxString m_storedPassword; // set by the caller: the current password, empty for none
    bool m_editMode = false;   // a stored password must be given as the old one
    bool m_nameFixed = false;  // set by the caller for a listed user: the name is not edited
};
