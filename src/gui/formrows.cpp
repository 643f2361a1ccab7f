/*
 * Builds form rows out of wxWidgets controls: each builder creates a control, translates its text,
 * binds it to the caller's variable through a validator and adds it to a sizer. FieldFlags and
 * LabelFlags pick alignment from the kind of sizer, so the same call lines up in a grid, a
 * horizontal row or a vertical column. FieldSize and WidthToShow turn a count of characters into
 * pixels, so fields stay wide enough in larger fonts. Bound variables must outlive their controls,
 * since validators write to them on each transfer.
 */
#include "gui/formrows.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>
#include <wx/valtext.h>

#include "base/numbertext.h"

namespace {

// How a field fills its place: the width of its column in a grid, the
// rest of the row in a horizontal box, the width of a vertical box.
int FieldFlags(wxSizer* s)
{
    // In a grid wxEXPAND makes the field fill its cell, so it takes its column's width.
    if (dynamic_cast<wxGridSizer*>(s))
        return wxEXPAND | wxALIGN_CENTER_VERTICAL;
    // In a horizontal box the proportion the caller passes stretches the field along the row;
    // wxEXPAND there would stretch it in height instead.
    if (auto* box = dynamic_cast<wxBoxSizer*>(s); box && box->GetOrientation() == wxHORIZONTAL)
        return wxALIGN_CENTER_VERTICAL;
    // Any other sizer, a vertical box included, gets wxEXPAND, which widens the field across the
    // box.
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

// A text field that takes the room its sizer gives, `width` pixels at the
// least.
wxTextCtrl* AddWideText(wxWindow* parent, wxSizer* s, int id, wxString* value, long style, long filter, int width)
{
    // Height -1 keeps the toolkit's default height; `width` becomes the least width the sizer
    // gives, and proportion 1 below lets the field grow past it.
    auto* field = new wxTextCtrl(parent, id, wxEmptyString, wxDefaultPosition, wxSize(width, -1), style);
    // The validator copies *value into the field on TransferDataToWindow and back on
    // TransferDataFromWindow, so `value` must outlive the control.
    field->SetValidator(wxTextValidator(filter, value));
    s->Add(field, 1, FieldFlags(s));
    return field;
}

} // namespace

wxFlexGridSizer* AddGroup(wxWindow* parent, wxSizer* s, const char* title, int columns, int border,
                          wxStaticBoxSizer** box)
{
    auto* group = new wxStaticBoxSizer(wxVERTICAL, parent, wxGetTranslation(title));
    // The grid leaves 4 pixels between rows and 6 between columns.
    auto* grid = new wxFlexGridSizer(columns, 4, 6);
    group->Add(grid, 0, wxEXPAND | wxALL, border);
    // With no `s`, the caller can reach the group box only through `box` in order to place it.
    if (s)
        s->Add(group, 0, wxEXPAND | wxALL, border);
    if (box)
        *box = group;
    return grid;
}

wxBoxSizer* SetColumn(wxWindow* window)
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    // SetSizer gives the window ownership of the sizer; the returned pointer stays valid while the
    // window lives.
    window->SetSizer(column);
    return column;
}

wxStaticBoxSizer* AddBox(wxWindow* parent, wxSizer* s, const char* title, int orient, int border)
{
    auto* box = new wxStaticBoxSizer(orient, parent, wxGetTranslation(title));
    s->Add(box, 0, wxEXPAND | wxALL, border);
    return box;
}

wxStaticText* AddLabel(wxWindow* parent, wxSizer* s, const char* text, int id)
{
    auto* label = new wxStaticText(parent, id, wxGetTranslation(text));
    s->Add(label, 0, LabelFlags(s));
    return label;
}

wxCheckBox* AddCheck(wxWindow* parent, wxSizer* s, int id, const char* text, bool* value)
{
    auto* c = new wxCheckBox(parent, id, wxGetTranslation(text));
    c->SetValidator(wxGenericValidator(value));
    // A fixed 4-pixel border on all sides; the caller cannot change it.
    s->Add(c, 0, wxALL, 4);
    return c;
}

wxTextCtrl* AddText(wxWindow* parent, wxSizer* s, int id, wxString* value, long style, long filter)
{
    return AddWideText(parent, s, id, value, style, filter, 250);
}

void AddTextRows(wxWindow* parent, wxSizer* grid, std::initializer_list<TextRow> rows, int width)
{
    // Each row adds two cells, label then field, so `grid` needs two columns for the pairs to line
    // up.
    for (const TextRow& row : rows) {
        AddLabel(parent, grid, row.label, row.labelId);
        // No filter, so any text can be typed into a row's field.
        AddWideText(parent, grid, row.id, row.value, row.style, wxFILTER_NONE, width);
    }
}

wxTextCtrl* AddShortText(wxWindow* parent, wxSizer* s, int id, wxString* value, int chars, long style, long filter)
{
    // With proportion 0 below, the field keeps the width of `chars` zero digits plus FieldSize's
    // margin.
    auto* field = new wxTextCtrl(parent, id, wxEmptyString, wxDefaultPosition, FieldSize(parent, chars), style);
    field->SetValidator(wxTextValidator(filter, value));
    s->Add(field, 0, wxALIGN_CENTER_VERTICAL);
    return field;
}

wxTextCtrl* AddNumber(wxWindow* parent, wxSizer* s, int id, NumberText* value, int chars)
{
    auto* field = new wxTextCtrl(parent, id, wxEmptyString, wxDefaultPosition, FieldSize(parent, chars));
    BindNumber(field, value);
    s->Add(field, 0, wxALIGN_CENTER_VERTICAL);
    return field;
}

void BindNumber(wxTextCtrl* field, NumberText* value)
{
    field->SetValidator(wxTextValidator(wxFILTER_NONE, &value->text));
}

wxComboBox* AddCombo(wxWindow* parent, wxSizer* s, int id, wxString* value, std::initializer_list<const char*> items,
                     int chars, long style)
{
    auto* combo = new wxComboBox(parent, id, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, nullptr, style);
    // Items are added as given, without the translation lookup that AddChoice applies.
    for (const char* item : items)
        combo->Append(item);
    // Example: chars = 4 measures "0000", plus the button, the cursor and the padding.
    combo->SetMinSize(wxSize(WidthToShow(*combo, wxString('0', chars)), -1));
    combo->SetValidator(wxGenericValidator(value));
    s->Add(combo, 0, wxALIGN_CENTER_VERTICAL);
    return combo;
}

wxButton* AddButton(wxWindow* parent, wxSizer* s, int id, const char* text, long style)
{
    auto* button = new wxButton(parent, id, wxGetTranslation(text), wxDefaultPosition, wxDefaultSize, style);
    s->Add(button, 0, wxALIGN_CENTER_VERTICAL);
    return button;
}

wxRadioBox* AddRadioBox(wxWindow* parent, wxSizer* s, int id, const char* label,
                        std::initializer_list<const char*> items, int* value, long style, int border)
{
    wxArrayString texts;
    for (const char* item : items)
        texts.Add(wxGetTranslation(item));
    auto* box = new wxRadioBox(parent, id, wxGetTranslation(label), wxDefaultPosition, wxDefaultSize, texts, 1, style);
    // `value` is read and written as the selected index, 0 for the first of `items`.
    box->SetValidator(wxGenericValidator(value));
    s->Add(box, 0, wxEXPAND | wxALL, border);
    return box;
}

wxChoice* AddChoice(wxWindow* parent, wxSizer* s, int id, std::initializer_list<const char*> items, int* value)
{
    auto* choice = new wxChoice(parent, id);
    for (const char* item : items)
        choice->Append(wxGetTranslation(item));
    choice->SetValidator(wxGenericValidator(value));
    // As wide as its column in a grid.
    s->Add(choice, 0, dynamic_cast<wxGridSizer*>(s) ? FieldFlags(s) : wxALIGN_CENTER_VERTICAL);
    return choice;
}

wxTextCtrl* AddBrowseRow(wxWindow* parent, wxSizer* s, int fieldId, int buttonId, wxString* value, const char* button)
{
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    // The field is at least 30 zero digits wide; proportion 1 lets it take the rest of the row.
    auto* field = new wxTextCtrl(parent, fieldId, wxEmptyString, wxDefaultPosition, FieldSize(parent, 30));
    field->SetValidator(wxTextValidator(wxFILTER_NONE, value));
    row->Add(field, 1, wxALIGN_CENTER_VERTICAL);
    // The test uses the untranslated text, so only the literal "..." button shrinks to its label.
    const long style = wxString(button) == "..." ? wxBU_EXACTFIT : 0;
    row->Add(new wxButton(parent, buttonId, wxGetTranslation(button), wxDefaultPosition, wxDefaultSize, style), 0,
             wxALIGN_CENTER_VERTICAL | wxLEFT, 5);
    // The row is added like a field: it fills its column in a grid and stretches along a
    // horizontal box.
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
    // Realize must follow the AddButton calls, because it arranges the buttons in the platform's
    // order.
    buttons->Realize();
    s->Add(buttons, 0, flags, border);
    return buttons;
}

void SetTip(wxWindow* control, const char* text)
{
    control->SetToolTip(wxGetTranslation(text));
    control->SetHelpText(wxGetTranslation(text));
}

// Example: if a '0' is 7 pixels wide in the parent's font, chars = 5 gives 35 + 24 = 59 pixels;
// height -1 keeps the default height.
wxSize FieldSize(wxWindow* parent, int chars) { return wxSize(parent->GetTextExtent(wxString('0', chars)).x + 24, -1); }

int WidthToShow(const wxControl& field, const wxString& text)
{
    // The toolkit's estimate (a combo box's button included) leaves out the
    // room for the cursor and the padding the theme adds.
    constexpr int kPadding = 11;
    // Example: a text 40 pixels wide, for which the toolkit reports a 70-pixel control, gets 81.
    return field.GetSizeFromTextSize(field.GetTextExtent(text).x).x + kPadding;
}
