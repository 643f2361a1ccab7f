#include "gui/formrows.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>
#include <wx/valtext.h>

namespace {

// How a field fills its place: the width of its column in a grid, the
// rest of the row in a horizontal box, the width of a vertical box.
int FieldFlags(wxSizer* s)
{
    if (dynamic_cast<wxGridSizer*>(s))
        return wxEXPAND | wxALIGN_CENTER_VERTICAL;
    if (auto* box = dynamic_cast<wxBoxSizer*>(s); box && box->GetOrientation() == wxHORIZONTAL)
        return wxALIGN_CENTER_VERTICAL;
    return wxEXPAND;
}

// A label stands right-aligned before its field in a grid, centred on the
// row in a horizontal box, at the left of a vertical box.
int LabelFlags(wxSizer* s)
{
    if (dynamic_cast<wxGridSizer*>(s))
        return wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL;
    if (auto* box = dynamic_cast<wxBoxSizer*>(s); box && box->GetOrientation() == wxHORIZONTAL)
        return wxALIGN_CENTER_VERTICAL;
    return 0;
}

} // namespace

void AddLabel(wxWindow* parent, wxSizer* s, const char* text, int id)
{
    s->Add(new wxStaticText(parent, id, wxGetTranslation(text)), 0, LabelFlags(s));
}

wxCheckBox* AddCheck(wxWindow* parent, wxSizer* s, int id, const char* text, bool* value)
{
    auto* c = new wxCheckBox(parent, id, wxGetTranslation(text));
    c->SetValidator(wxGenericValidator(value));
    s->Add(c, 0, wxALL, 4);
    return c;
}

wxTextCtrl* AddText(wxWindow* parent, wxSizer* s, int id, wxString* value, long style, long filter)
{
    auto* field = new wxTextCtrl(parent, id, wxEmptyString, wxDefaultPosition, wxSize(250, -1), style);
    field->SetValidator(wxTextValidator(filter, value));
    s->Add(field, 1, FieldFlags(s));
    return field;
}

wxChoice* AddChoice(wxWindow* parent, wxSizer* s, int id, std::initializer_list<const char*> items, int* value)
{
    auto* choice = new wxChoice(parent, id);
    for (const char* item : items)
        choice->Append(wxGetTranslation(item));
    choice->SetValidator(wxGenericValidator(value));
    s->Add(choice, 0, wxALIGN_CENTER_VERTICAL);
    return choice;
}

wxTextCtrl* AddBrowseRow(wxWindow* parent, wxSizer* s, int fieldId, int buttonId, wxString* value, const char* button)
{
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto* field = new wxTextCtrl(parent, fieldId, wxEmptyString, wxDefaultPosition, FieldSize(parent, 30));
    field->SetValidator(wxTextValidator(wxFILTER_NONE, value));
    row->Add(field, 1, wxALIGN_CENTER_VERTICAL);
    const long style = wxString(button) == "..." ? wxBU_EXACTFIT : 0;
    row->Add(new wxButton(parent, buttonId, wxGetTranslation(button), wxDefaultPosition, wxDefaultSize, style), 0,
             wxALIGN_CENTER_VERTICAL | wxLEFT, 5);
    s->Add(row, 1, FieldFlags(s));
    return field;
}

wxStdDialogButtonSizer* AddOkCancel(wxWindow* parent, wxSizer* s, int flags, int border)
{
    auto* buttons = new wxStdDialogButtonSizer;
    auto* ok = new wxButton(parent, wxID_OK, _("&OK"));
    ok->SetDefault();
    buttons->AddButton(ok);
    buttons->AddButton(new wxButton(parent, wxID_CANCEL, _("&Cancel")));
    buttons->Realize();
    s->Add(buttons, 0, flags, border);
    return buttons;
}

void SetTip(wxWindow* control, const char* text)
{
    control->SetToolTip(wxGetTranslation(text));
    control->SetHelpText(wxGetTranslation(text));
}

wxSize FieldSize(wxWindow* parent, int chars) { return wxSize(parent->GetTextExtent(wxString('0', chars)).x + 24, -1); }
