#include "gui/dialogframe.h"

#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>

#include "settings/registry.h"

const char* const kSelectForDelete = "Select and item then push \"Delete\"";
const char* const kSelectForView = "Select and item then push \"View\"";
const char* const kSelectForEdit = "Select and item then push \"Edit\"";

void ShowMessageBox(const wxString& text, const wxString& caption) { wxMessageBox(text, caption, wxOK | wxCENTRE); }

bool AskConfirm(const wxString& text)
{
    // Every question asked here deletes something: Return answers No.
    return wxMessageBox(text, "Confirm", wxYES_NO | wxNO_DEFAULT) == wxYES;
}

wxString ChosenPath(const wxFileDialog& dialog)
{
    // Directory and name: the toolkit's native dialog answers these also
    // when the path was set before it was shown.
    return wxFileName(dialog.GetDirectory(), dialog.GetFilename()).GetFullPath();
}

void InsertColumns(wxListCtrl& list, std::initializer_list<ListColumn> columns)
{
    CRegistry& reg = GetRegistry();
    long i = 0;
    for (const ListColumn& c : columns) {
        // The automatic width of an empty column is the toolkit's default,
        // narrower than most headings: it is the heading's width instead.
        const int width = reg.CopyOf(*c.width);
        list.InsertColumn(i++, c.heading, wxLIST_FORMAT_LEFT, width == -1 ? wxLIST_AUTOSIZE_USEHEADER : width);
    }
}

void StoreColumnWidths(wxListCtrl& list, std::initializer_list<ListColumn> columns)
{
    CRegistry& reg = GetRegistry();
    int i = 0;
    for (const ListColumn& c : columns) {
        if (i >= list.GetColumnCount())
            break;
        reg.Assign(*c.width, list.GetColumnWidth(i++));
    }
    reg.SaveColumnSize();
}
