/*
 * Asks for the settings password before protected settings open. PromptSettingsPassword returns
 * true at once when no password is in force; otherwise it builds the dialog, fills in the recovery
 * code and the expected password, and runs it modally. The field's validator copies the typed text
 * into m_entered. OnOkClick compares that text and, on a mismatch, shows the red warning and keeps
 * the dialog open.
 */
#include "gui/passworddlg.h"
#include "gui/formrows.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

#include "gui/passworddlg_core.h"

wxIMPLEMENT_DYNAMIC_CLASS(CPasswordDLG, wxDialog);

wxBEGIN_EVENT_TABLE(CPasswordDLG, wxDialog)
    EVT_INIT_DIALOG(CPasswordDLG::OnInitDialog)
    EVT_BUTTON(wxID_OK, CPasswordDLG::OnOkClick)
wxEND_EVENT_TABLE()

bool VerifySettingsPassword() { return PromptSettingsPassword(); }

bool PromptSettingsPassword()
{
    if (!IsSettingsPasswordOn())
        return true;
    CPasswordDLG dialog(nullptr, wxID_ANY, _("Enter Password"), wxDefaultPosition, wxSize(400, 300),
                        wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    // Set before SetSizeHints below, so the code's width counts in the dialog's size.
    dialog.m_codeLabel->SetLabel(SettingsRecoveryCode());
    dialog.m_expected = ExpectedSettingsPassword();
    dialog.GetSizer()->SetSizeHints(&dialog);
    // Cancel or closing the window gives another result and so false; the comparison repeats
    // OnOkClick's check.
    return dialog.ShowModal() == wxID_OK && dialog.m_entered == dialog.m_expected;
}


CPasswordDLG::CPasswordDLG(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                           const wxSize& size, long style)
{
    Create(parent, id, caption, pos, size, style);
}

void CPasswordDLG::CreateControls()
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);
    auto* intro = new wxStaticText(this, wxID_STATIC,
                                   _("Please enter a password to modify the program settings. \nContact your provider "
                                     "with the given code if you have forgotton your password.\n"),
                                   wxDefaultPosition, wxSize(250, -1));
    intro->Wrap(250);
    top->Add(intro, 0, wxEXPAND | wxALL, 8);
    // Created visible so it is part of the layout; OnInitDialog hides it until a wrong entry.
    m_invalidLabel = new wxStaticText(this, ID_INVALID, _("Invalid password enterned"));
    m_invalidLabel->SetForegroundColour(wxColour(255, 0, 0));
    top->Add(m_invalidLabel, 0, wxLEFT | wxRIGHT, 8);

    auto* grid = new wxFlexGridSizer(2, 2, 4, 6);
    grid->Add(new wxStaticText(this, wxID_STATIC, _("Code: ")), 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL);
    m_codeLabel = new wxStaticText(this, ID_CODE, _("Code"));
    grid->Add(m_codeLabel, 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(new wxStaticText(this, wxID_STATIC, _("Password:")), 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL);
    auto* field = new wxTextCtrl(this, ID_PASSWORD, wxEmptyString, wxDefaultPosition, wxSize(250, -1), wxTE_PASSWORD);
    field->SetValidator(wxTextValidator(wxFILTER_NONE, &m_entered));
    grid->Add(field, 1, wxEXPAND);
    top->Add(grid, 0, wxEXPAND | wxALL, 8);

    AddOkCancel(this, top, wxALIGN_CENTER_HORIZONTAL | wxBOTTOM, 8);
}

void CPasswordDLG::OnInitDialog(wxInitDialogEvent& event)
{
    m_invalidLabel->Hide();
    Layout();
    // Skip lets the default handler run, which transfers the data into the controls.
    event.Skip();
}

void CPasswordDLG::OnOkClick(wxCommandEvent& event)
{
    // Reads the field into m_entered before the comparison.
    TransferDataFromWindow();
    if (m_entered != m_expected) {
        m_invalidLabel->Show();
        Layout();
        // SetSizeHints grows the window if the shown warning needs more room.
        GetSizer()->SetSizeHints(this);
        return;
    }
    event.Skip();
}
