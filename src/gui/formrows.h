// The rows a form is built from. Each builder creates its control as a
// child of `parent`, binds it to a member through a validator, adds it to
// the sizer `s` and returns it, so that a dialog or a settings page lists
// its fields instead of spelling out the toolkit calls for each one. Labels
// and choice texts pass through the translation lookup.
#pragma once

#include <initializer_list>
#include <wx/defs.h>
#include <wx/gdicmn.h>
#include <wx/string.h>

class NumberText;
class wxBoxSizer;
class wxButton;
class wxCheckBox;
class wxChoice;
class wxComboBox;
class wxRadioBox;
class wxControl;
class wxFlexGridSizer;
class wxSizer;
class wxStaticBoxSizer;
class wxStaticText;
class wxStdDialogButtonSizer;
class wxTextCtrl;
class wxWindow;

// A group box titled `title`, added across `s`, holding a grid of
// `columns` columns that the rows then go into; `border` pixels around the
// box and around the grid inside it (the box is left out of `s` when that
// is null, for a sizer that places it itself). `box`, when given, receives
// the box.
wxFlexGridSizer* AddGroup(wxWindow* parent, wxSizer* s, const char* title, int columns, int border = 4,
                          wxStaticBoxSizer** box = nullptr);

// A column (a vertical box) made the sizer of `window`, for its rows.
wxBoxSizer* SetColumn(wxWindow* window);

// A group box titled `title` whose rows go one below the other (side by
// side with wxHORIZONTAL), added across `s` with `border` pixels around it.
wxStaticBoxSizer* AddBox(wxWindow* parent, wxSizer* s, const char* title, int orient = wxVERTICAL, int border = 5);

// A label: right-aligned before its field in a grid, centred on the row in
// a horizontal box.
wxStaticText* AddLabel(wxWindow* parent, wxSizer* s, const char* text, int id = -1);
// A check box bound to `value`.
wxCheckBox* AddCheck(wxWindow* parent, wxSizer* s, int id, const char* text, bool* value);
// A text field bound to `value` (what may be typed: `filter`, a
// wxTextValidator filter) that takes the room its sizer gives.
wxTextCtrl* AddText(wxWindow* parent, wxSizer* s, int id, wxString* value, long style = 0, long filter = 0);
// One row of a two-column grid of text fields: the label (with its id),
// then the field bound to `value`.
struct TextRow {
    const char* label;
    int id;
    wxString* value;
    long style = 0;
    int labelId = -1;
};
// The rows in order, each field `width` pixels wide at the least and as
// wide as its column.
void AddTextRows(wxWindow* parent, wxSizer* grid, std::initializer_list<TextRow> rows, int width = 250);
// A text field `chars` characters wide that keeps that width.
wxTextCtrl* AddShortText(wxWindow* parent, wxSizer* s, int id, wxString* value, int chars, long style = 0,
                         long filter = 0);
// A field `chars` characters wide holding the number `value`, read back as
// the text typed, for the page's or dialog's check to refuse what is no
// number before anything is saved.
wxTextCtrl* AddNumber(wxWindow* parent, wxSizer* s, int id, NumberText* value, int chars = 5);
// Binds an existing text field to the number `value` as AddNumber does.
void BindNumber(wxTextCtrl* field, NumberText* value);
// A combo box `chars` characters wide (its button besides) offering
// `items`; `value` is its text.
wxComboBox* AddCombo(wxWindow* parent, wxSizer* s, int id, wxString* value, std::initializer_list<const char*> items,
                     int chars, long style = 0);
// A button (wxBU_EXACTFIT in `style`: as narrow as its label).
wxButton* AddButton(wxWindow* parent, wxSizer* s, int id, const char* text, long style = 0);
// A box of radio buttons titled `label`, one for each of `items`, in one
// column (wxRA_SPECIFY_ROWS: one row); `value` is the index of the one
// chosen.
wxRadioBox* AddRadioBox(wxWindow* parent, wxSizer* s, int id, const char* label,
                        std::initializer_list<const char*> items, int* value, long style = wxRA_SPECIFY_COLS,
                        int border = 4);
// A choice of the given texts; `value` is the index of the one chosen. In
// a grid it is as wide as its column.
wxChoice* AddChoice(wxWindow* parent, wxSizer* s, int id, std::initializer_list<const char*> items, int* value);
// A text field bound to `value` and, at its right, a small button (a
// browse button, "..." unless told) that fills it; returns the field.
wxTextCtrl* AddBrowseRow(wxWindow* parent, wxSizer* s, int fieldId, int buttonId, wxString* value,
                         const char* button = "...");
// The OK and Cancel buttons, OK the default, in the platform's order.
wxStdDialogButtonSizer* AddOkCancel(wxWindow* parent, wxSizer* s, int flags = wxALIGN_CENTER_HORIZONTAL | wxALL,
                                    int border = 5);

// The tool tip and help text of a control, through the translation lookup.
void SetTip(wxWindow* control, const char* text);

// The size of a field that shows `chars` characters of the window's font
// whole; a width in pixels cuts the text in a larger font.
wxSize FieldSize(wxWindow* parent, int chars);
// The width `field` (a text field or a combo box) needs to show `text`
// whole: the text, the cursor, the frame and padding the theme draws, and
// a combo box's button.
int WidthToShow(const wxControl& field, const wxString& text);
