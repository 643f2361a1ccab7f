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

class wxButton;
class wxCheckBox;
class wxChoice;
class wxSizer;
class wxStdDialogButtonSizer;
class wxTextCtrl;
class wxWindow;

// A label: right-aligned before its field in a grid, centred on the row in
// a horizontal box.
void AddLabel(wxWindow* parent, wxSizer* s, const char* text, int id = -1);
// A check box bound to `value`.
wxCheckBox* AddCheck(wxWindow* parent, wxSizer* s, int id, const char* text, bool* value);
// A text field bound to `value` (what may be typed: `filter`, a
// wxTextValidator filter) that takes the room its sizer gives.
wxTextCtrl* AddText(wxWindow* parent, wxSizer* s, int id, wxString* value, long style = 0, long filter = 0);
// A choice of the given texts; `value` is the index of the one chosen.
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
