// The settings password prompt ("Enter Password") and the check every
// protected window runs before it opens.
#pragma once

#include "gui/formdialog.h"

class wxStaticText;

// True when the settings password is not in force, or the user typed it
// and pressed OK; false on Cancel. The caller opens its window only on true.
bool VerifySettingsPassword();
bool PromptSettingsPassword();

class CPasswordDLG : public CFormDialog<wxDialog> {
    wxDECLARE_DYNAMIC_CLASS(CPasswordDLG);
    wxDECLARE_EVENT_TABLE();

public:
    enum { ID_CPASSWORDDLG = 10600, ID_INVALID, ID_CODE, ID_PASSWORD };

    CPasswordDLG() = default;
    CPasswordDLG(wxWindow* parent, wxWindowID id = ID_CPASSWORDDLG, const wxString& caption = "Enter Password",
                 const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                 long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);

    void CreateControls() override;
    void OnInitDialog(wxInitDialogEvent& event);
    void OnOkClick(wxCommandEvent& event);

    wxString m_expected;
    wxString m_entered;
    wxStaticText* m_invalidLabel = nullptr;
    wxStaticText* m_codeLabel = nullptr;
};
