/*
 * Shows the mail files of a folder and its subfolders in a report list and acts on the selected
 * rows. Fill reads the rows through maillist::ReadFolder, keeps each one in m_records and stores
 * its address as the item data. Sorting, GetSelectedPaths and deletion read rows back through that
 * item data. So the owning dialog must hand over its list with SetListCtrl, and InitColumns must
 * add the columns, before any rows are filled.
 */
#include "dialogs/mail/maillistbase.h"

#include <wx/choicdlg.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>

#include "base/launch.h"
#include "gui/dialogframe.h"
#include "gui/formdialog.h"
#include "gui/passworddlg.h"
#include "platform/notifier.h"
#include "settings/registry.h"

namespace {

// One direction for every mail list of the process: 1 ascending, 0
// descending; flipped after each header click.
int g_sortAscending = 0;

// Built on the first call, pairing each heading with its registry setting. InsertColumns and
// StoreColumnWidths both use this list, so the headings and the stored widths keep the column
// order that Fill writes cells in.
std::initializer_list<ListColumn> Columns()
{
    CRegistry& reg = GetRegistry();
    static const std::initializer_list<ListColumn> columns = {{"From", &reg.cv_From},       {"To", &reg.cv_To},
                                                              {"Subject", &reg.cv_Subject}, {"Size", &reg.cv_Size},
                                                              {"Date", &reg.cv_Date},       {"Path", &reg.cv_Path}};
    return columns;
}

// The item data are the CMailInfo addresses that Fill stored, and the column index arrives as the
// sort data that OnColumnClick passes to SortItems.
int wxCALLBACK CompareItems(wxIntPtr item1, wxIntPtr item2, wxIntPtr column)
{
    return CMailListBase::CompareRows(*reinterpret_cast<const CMailInfo*>(item1),
                                      *reinterpret_cast<const CMailInfo*>(item2), static_cast<int>(column));
}

// The choices are offered in kDeleteChoices order, and the switch below maps the chosen index back
// to an answer in that same order, so the two must change together.
maillist::DeleteAnswer AskDelete(const wxString& path)
{
    wxArrayString choices;
    for (const char* c : maillist::kDeleteChoices)
        choices.Add(c);
    wxSingleChoiceDialog dialog(nullptr, wxString::Format("Delete %s?\n\nChoose an option and hit OK or Cancel", path),
                                "Delete Files", choices);
    for (wxWindow* child : dialog.GetChildren())
        if (auto* list = dynamic_cast<wxListBox*>(child))
            form::ShowAllChoices(*list);
    // 200 x 150, or what its question and choices need where that is more.
    wxSize size(200, 150);
    size.IncTo(dialog.GetMinSize());
    dialog.SetSize(size);
    dialog.Centre();
    // Delete is preselected, so pressing OK alone removes the file shown.
    dialog.SetSelection(0);
    if (dialog.ShowModal() != wxID_OK)
        return maillist::DeleteAnswer::Cancel;
    // Closing the dialog, or any index outside the four choices, counts as Cancel and ends the
    // whole walk.
    switch (dialog.GetSelection()) {
    case 0: return maillist::DeleteAnswer::Delete;
    case 1: return maillist::DeleteAnswer::Keep;
    case 2: return maillist::DeleteAnswer::DeleteAll;
    default: return maillist::DeleteAnswer::Cancel;
    }
}

} // namespace

CMailListBase::~CMailListBase() = default;

void CMailListBase::InitColumns(const wxString& folder)
{
    InsertColumns(*m_list, Columns());
    Fill(folder);
}

void CMailListBase::Fill(const wxString& folder)
{
    // The list items are removed first, so no item still points at a record that is freed when
    // m_records is cleared below.
    m_list->DeleteAllItems();
    std::vector<CMailInfo> rows = maillist::ReadFolder(folder);
    m_records.clear();
    long r = 0;
    for (auto& row : rows) {
        // Each record sits on the heap under m_records, so its address stays fixed while the
        // vector grows and stays valid as item data until the next Fill.
        auto record = std::make_unique<CMailInfo>(std::move(row));
        m_list->InsertItem(r, wxString::FromUTF8(record->from));
        m_list->SetItem(r, 1, wxString::FromUTF8(record->to));
        m_list->SetItem(r, 2, wxString::FromUTF8(record->subject));
        m_list->SetItem(r, 3, wxString::FromUTF8(record->size));
        m_list->SetItem(r, 4, wxString::FromUTF8(record->date));
        m_list->SetItem(r, 5, record->path);
        m_list->SetItemPtrData(r, reinterpret_cast<wxUIntPtr>(record.get()));
        m_records.push_back(std::move(record));
        ++r;
    }
    SelectRow(0);
}

void CMailListBase::SelectRow(long index)
{
    m_list->SetFocus();
    // An index at or past the item count selects nothing; for an empty folder, the call only gives
    // the list the focus.
    if (index < m_list->GetItemCount()) {
        m_list->SetItemState(index, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                             wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    }
}

std::vector<long> CMailListBase::SelectedRows() const
{
    std::vector<long> rows;
    for (long i = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i != -1;
         i = m_list->GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        rows.push_back(i);
    return rows;
}

wxArrayString CMailListBase::GetSelectedPaths() const
{
    wxArrayString paths;
    for (long row : SelectedRows())
        paths.Add(reinterpret_cast<const CMailInfo*>(m_list->GetItemData(row))->path);
    return paths;
}

int CMailListBase::DeleteSelected(const wxString& folder)
{
    const wxArrayString selected = GetSelectedPaths();
    // Returning early, before any prompt, lets the caller tell "nothing selected" (-1) from
    // "nothing removed" (0).
    if (selected.empty())
        return -1;
    const int count = maillist::DeleteFiles(std::vector<wxString>(selected.begin(), selected.end()), AskDelete);
    // The list is refilled whatever the walk did, because a Cancel can come after some files were
    // already removed.
    Fill(folder);
    SelectRow(0);
    return count;
}

int CMailListBase::ViewSelected()
{
    const wxArrayString selected = GetSelectedPaths();
    if (selected.empty())
        return -1;
    for (const wxString& path : selected) {
        // Each path is opened on its own, so a failure is reported for that file and the remaining
        // files are still tried.
        const int result = FinderOpenDocuments(1, &path);
        if (result == kOpenDocumentsNotFound)
            GetNotifier().Message(path + " could not be opened (the file is no longer there).", "Message");
        else if (result != kOpenDocumentsOk)
            GetNotifier().Message(path + " could not be opened (xdg-open could not be started).", "Message");
    }
    return 0;
}

void CMailListBase::OpenFolder(const wxString& folder)
{
    // The settings password must be confirmed before the folder is handed to the file manager; if
    // the check fails, nothing happens.
    if (!VerifySettingsPassword())
        return;
    FinderOpenDocuments(1, &folder);
}

void CMailListBase::OnColumnClick(wxListEvent& event)
{
    // The sort uses the direction currently in force, and the flag flips afterwards. So the first
    // click in the process sorts descending, the next ascending, whichever column is clicked.
    m_list->SortItems(CompareItems, event.GetColumn());
    g_sortAscending = (g_sortAscending + 1) % 2;
}

int CMailListBase::CompareRows(const CMailInfo& a, const CMailInfo& b, int column)
{
    return maillist::CompareRows(a, b, column, g_sortAscending);
}

void CMailListBase::SaveColumnWidths()
{
    if (m_list)
        StoreColumnWidths(*m_list, Columns());
}
