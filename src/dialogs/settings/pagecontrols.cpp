/*
 * Builders that create a control on a settings page, bind it through a validator to a member, and
 * add it to a sizer. The page's TransferDataToWindow and TransferDataFromWindow then copy the
 * member in and out.
 */
#include "dialogs/settings/pagecontrols.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/radiobox.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>
#include <wx/valgen.h>
#include <wx/valtext.h>

void PageMessage(const wxString& text) { wxMessageBox(text, "Message", wxOK | wxCENTRE); }

wxCheckBox* AddCheck(wxWindow* page, wxSizer* s, int id, const char* text, bool* value)
{
    auto* c = new wxCheckBox(page, id, wxGetTranslation(text));
    // The validator copies *value into the box on TransferDataToWindow and back on
    // TransferDataFromWindow, so `value` must live as long as the box.
    c->SetValidator(wxGenericValidator(value));
    s->Add(c, 0, wxALL, 4);
    return c;
}

wxTextCtrl* AddText(wxWindow* page, wxSizer* s, int id, wxString* value, long style)
{
    auto* field = new wxTextCtrl(page, id, wxEmptyString, wxDefaultPosition, wxSize(250, -1), style);
    // wxFILTER_NONE accepts any typing; the validator only moves the text to and from *value.
    field->SetValidator(wxTextValidator(wxFILTER_NONE, value));
    // A proportion of 1 with wxEXPAND gives the field the row's spare width beyond its 250-pixel
    // start.
    s->Add(field, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL);
    return field;
}

void AddLabel(wxWindow* page, wxSizer* s, const char* text, int id)
{
    s->Add(new wxStaticText(page, id, wxGetTranslation(text)), 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL);
}
