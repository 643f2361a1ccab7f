// What every mail-management and report dialog shares: the two message-box
// forms, the texts shown when a list button is pressed with no row
// selected, the path a file dialog was closed with, and the column widths
// of lists kept in the ColumnSize settings.
#pragma once

#include <initializer_list>
#include <vector>
#include <wx/string.h>

class wxFileDialog;
class wxListCtrl;

// A box with the text and an OK button, centred, no parent, captioned
// "Message" unless told.
void ShowMessageBox(const wxString& text, const wxString& caption = "Message");
// "Confirm" box with Yes and No, No the default button; true only for Yes.
bool AskConfirm(const wxString& text);

extern const char* const kSelectForDelete; // Select and item then push "Delete"
extern const char* const kSelectForView;   // Select and item then push "View"
extern const char* const kSelectForEdit;   // Select and item then push "Edit"

// The full path chosen in a file dialog closed with OK.
wxString ChosenPath(const wxFileDialog& dialog);

// A list whose column widths live in ColumnSize values of the settings
// object: the columns are inserted left-aligned with the stored widths (-1
// gives the heading's width; a width is never narrower than its heading,
// nor so wide that a later heading lies beyond a screen's width from the
// list's left edge), and StoreColumnWidths, called while the list still
// exists (from the dialog's destructor or at the end of its modal run),
// reads them back and saves the group.
struct ListColumn {
    const char* heading;
    int* width; // a ColumnSize member of the settings object
};
void InsertColumns(wxListCtrl& list, std::initializer_list<ListColumn> columns);
void StoreColumnWidths(wxListCtrl& list, std::initializer_list<ListColumn> columns);
