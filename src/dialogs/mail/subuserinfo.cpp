/*
 * Builds the sub-account editor's form (a heading, a name row, a masked password row and
 * OK/Cancel) and checks the entry on OK. The caller puts the primary user in m_heading before
 * showing, and OnInitDialog turns it into the heading text and pushes every field to its control
 * through the validators. On OK the fields are read back and passed to
 * CSubAccountsCore::CheckEntry; a non-empty result is shown and the dialog stays open, otherwise
 * the standard OK closes it.
 */
#include "dialogs/mail/subuserinfo.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>
#include <wx/valtext.h>

#include "dialogs/mail/subaccounts_core.h"
#include "gui/dialogframe.h"
#include "gui/formrows.h"

wxIMPLEMENT_DYNAMIC_CLASS(CSubUserInfo, wxDialog);

wxBEGIN_EVENT_TABLE(CSubUserInfo, wxDialog)
    EVT_INIT_DIALOG(CSubUserInfo::OnInitDialog)
    EVT_BUTTON(wxID_OK, CSubUserInfo::OnOkClick)
wxEND_EVENT_TABLE()

CSubUserInfo::CSubUserInfo(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                           const wxSize& size, long style)
{
    Create(parent, id, caption, pos, size, style);
}

void CSubUserInfo::CreateControls()
{
    auto* top = SetColumn(this);

    auto* heading = new wxStaticText(this, ID_HEADING, _("Static"));
    heading->SetValidator(wxGenericValidator(&m_heading));
    top->Add(heading, 0, wxALIGN_LEFT | wxALL, 8);

    auto* grid = new wxFlexGridSizer(2, 2, 4, 6);
    grid->AddGrowableCol(1);
    AddTextRows(this, grid,
                {{"User Name:", ID_USERNAME, &m_userName}, {"Password:", ID_PASSWORD, &m_password, wxTE_PASSWORD}},
                180);
    top->Add(grid, 0, wxALIGN_CENTER_HORIZONTAL | wxLEFT | wxRIGHT, 8);

    AddOkCancel(this, top, wxALIGN_CENTER_HORIZONTAL | wxALL, 8);
}

void CSubUserInfo::OnInitDialog(wxInitDialogEvent&)
{
    // m_heading is replaced in place, so the caller must set it to the bare primary user before
    // each showing; for example "alice" becomes "Sub Account for alice".
    m_heading = wxString::Format("Sub Account for %s", m_heading);
    TransferDataToWindow();
    Layout();
    // The size hints are taken after layout so the dialog cannot be shrunk below what the heading
    // and rows need.
    GetSizer()->SetSizeHints(this);
}

void CSubUserInfo::OnOkClick(wxCommandEvent& event)
{
    TransferDataFromWindow();
    const wxString message = CSubAccountsCore::CheckEntry(m_userName, m_password);
    if (!message.empty()) {
        ShowMessageBox(message);
        // Returning without Skip keeps the dialog open with what was typed still in the controls.
        return;
    }
    // The fields are pushed back so the controls show the values the caller will read after OK.
    TransferDataToWindow();
    event.Skip(); // the standard OK ends the dialog
}
