#include "gui/dialogframe.h"

#include <algorithm>
#include <numeric>
#include <vector>
#include <wx/display.h>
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
    // The automatic width of an empty column is the toolkit's default,
    // narrower than most headings: each column gets its heading's width
    // first.
    std::vector<int> headings;
    long i = 0;
    for (const ListColumn& c : columns) {
        list.InsertColumn(i, c.heading, wxLIST_FORMAT_LEFT, wxLIST_AUTOSIZE_USEHEADER);
        headings.push_back(list.GetColumnWidth(i++));
    }
    // A stored width (-1: the heading's) is taken where it shows its
    // heading and leaves every later heading within a screen's width: a
    // narrower one shows the heading, a wider one is shrunk to that room.
    const int display = wxDisplay::GetFromWindow(&list);
    const int screen = wxDisplay(static_cast<unsigned>(std::max(display, 0))).GetClientArea().width;
    std::vector<int> wanted;
    for (const ListColumn& c : columns) {
        const int stored = reg.CopyOf(*c.width);
        const int heading = headings[wanted.size()];
        wanted.push_back(stored == -1 ? heading : std::max(heading, stored));
    }
    // A column wider than the whole list as it shows (no drag of the
    // owner's makes one to read by) would leave nothing else in view: it
    // gets what the later columns leave of the list, with the last one's
    // heading in view.
    const int shown = list.GetClientSize().x > 0 ? std::min(list.GetClientSize().x, screen) : screen;
    const auto leftOfTheList = [&](size_t column) {
        int rest = shown;
        for (size_t j = column + 1; j + 1 < wanted.size(); ++j)
            rest -= wanted[j] > shown ? headings[j] : wanted[j];
        return rest - headings.back();
    };
    int later = std::accumulate(headings.begin(), headings.end(), 0);
    int before = 0;
    for (size_t k = 0; k < wanted.size(); ++k) {
        later -= headings[k];
        int room = screen - before - later;
        if (wanted[k] > shown && k + 1 < wanted.size())
            room = leftOfTheList(k) - before;
        const int width = std::max(headings[k], std::min(wanted[k], room));
        if (width != headings[k])
            list.SetColumnWidth(static_cast<long>(k), width);
        before += width;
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
