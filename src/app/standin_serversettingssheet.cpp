/*
 * Builds a dialog that holds only an OK button, pushed to the bottom right by a stretch spacer,
 * with a minimum size of 300 x 200; the layout does not depend on the reduced-mode flag.
 */
#include "app/standin_serversettingssheet.h"

#include <wx/button.h>
#include <wx/sizer.h>

CServerSettingsSheet::CServerSettingsSheet(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                           const wxSize& size, long style)
    : wxDialog(parent, id, caption, pos, size, style)
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->AddStretchSpacer();
    column->Add(new wxButton(this, wxID_OK, "&OK"), 0, wxALIGN_RIGHT | wxALL, 5);
    SetSizer(column);
    SetMinSize(wxSize(300, 200));
    Centre(wxBOTH);
}
