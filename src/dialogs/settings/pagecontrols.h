// Small builders shared by the settings pages: a labelled row, a check
// box, a text field bound to a member, and the page message box.
#pragma once

#include <wx/string.h>

class wxCheckBox;
class wxSizer;
class wxTextCtrl;
class wxWindow;

void PageMessage(const wxString& text);
wxCheckBox* AddCheck(wxWindow* page, wxSizer* s, int id, const char* text, bool* value);
wxTextCtrl* AddText(wxWindow* page, wxSizer* s, int id, wxString* value, long style = 0);
void AddLabel(wxWindow* page, wxSizer* s, const char* text, int id = -1);
