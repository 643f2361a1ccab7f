/*
 * Builds the question shown before the program exits: a bold title, a warning, a "remember" box
 * and OK and Cancel buttons, laid out in one column. Each time data is moved into the window the
 * box is cleared, and its state is copied into m_remember only when OK is pressed. So GetRemember
 * reports the tick only after OK, and a Cancel leaves it false.
 */
#include "app/reallyexitdlg.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "app/core/appids.h"

CReallyExitDlg::CReallyExitDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                               const wxSize& size, long style)
    : wxDialog(parent, id, caption, pos, size, style)
{
    // Command events from the dialog's controls stop at the dialog and do not travel on to the
    // parent window.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    auto* column = new wxBoxSizer(wxVERTICAL);
    auto* title = new wxStaticText(this, wxID_STATIC, "Do you really want to exit?", wxDefaultPosition, wxDefaultSize,
                                   wxALIGN_CENTRE_HORIZONTAL);
    title->SetFont(wxFont(wxFontInfo(14).Bold().FaceName("Lucida Grande")));
    column->Add(title, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    auto* text = new wxStaticText(this, wxID_STATIC,
                                  "You should never exit this program. Doing so may prevent your e-mail client from "
                                  "working properly.");
    // Wrapped at 400 pixels so that the text, not the window, decides the dialog's width.
    text->Wrap(400);
    column->Add(text, 0, wxALL, 5);
    m_check = new wxCheckBox(this, ID_REALLY_EXIT_REMEMBER, "Remember response and don't ask again.");
    column->Add(m_check, 0, wxALL, 5);
    auto* buttons = new wxStdDialogButtonSizer;
    buttons->AddButton(new wxButton(this, wxID_OK, "&OK"));
    buttons->AddButton(new wxButton(this, wxID_CANCEL, "&Cancel"));
    buttons->Realize();
    column->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    SetSizer(column);
    // The dialog is sized to its contents, and SetSizeHints stops it from being shrunk below that
    // size.
    column->Fit(this);
    column->SetSizeHints(this);
    Centre(wxBOTH);
    Bind(wxEVT_BUTTON, &CReallyExitDlg::OnOk, this, wxID_OK);
}

// Runs when the dialog is initialised for showing, so each showing starts unticked, with
// m_remember false, even when the same dialog is shown again.
bool CReallyExitDlg::TransferDataToWindow()
{
    m_remember = false;
    m_check->SetValue(false);
    return wxDialog::TransferDataToWindow();
}

void CReallyExitDlg::OnOk(wxCommandEvent& event)
{
    // Read before Skip, so the value is stored before the default OK handling closes the dialog.
    m_remember = m_check->GetValue();
    event.Skip(); // the dialog's own OK handling ends it with wxID_OK
}
