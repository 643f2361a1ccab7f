// The editor of one sub-account: name and password, checked and
// normalised on OK (the name cut at "@" and lower-cased). It writes
// nothing; the sub-account manager reads the fields after OK.
#pragma once

#include "gui/formdialog.h"

class wxStaticText;

class CSubUserInfo : public CFormDialog<wxDialog> {
    wxDECLARE_DYNAMIC_CLASS(CSubUserInfo);
    wxDECLARE_EVENT_TABLE();

public:
    enum { ID_CSUBUSERINFO = 10200, ID_HEADING, ID_USERNAME, ID_PASSWORD };

    CSubUserInfo() = default;
    CSubUserInfo(wxWindow* parent, wxWindowID id = ID_CSUBUSERINFO, const wxString& caption = "Sub Account Information",
                 const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                 long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    void CreateControls() override;

    void OnInitDialog(wxInitDialogEvent& event);
    void OnOkClick(wxCommandEvent& event);

    wxString m_heading;  // the primary user on entry, the heading once open
    wxString m_password; // shown masked
    wxString m_userName;
};
