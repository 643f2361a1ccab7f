/*
 * Runs the behaviour the account lists share. The constructor binds the list and button events to
 * the derived dialog's ids, CreateList builds the report list, and every step calls the derived
 * dialog's pure virtual hooks for loading, listing, comparing, editing and saving. Add and Edit
 * refill the list only when their hook reports a change; Delete and Delete All always refill.
 */
#include "dialogs/mail/accountlistdlg.h"

#include <wx/listctrl.h>

CAccountListDialog::CAccountListDialog(std::initializer_list<ListColumn> columns, SortOrder& sort, const ListIds& ids)
    : m_columns(columns), m_sort(sort), m_ids(ids)
{
    // The ids are the derived dialog's, so the events are bound here rather
    // than in a static table.
    Bind(wxEVT_INIT_DIALOG, &CAccountListDialog::OnInitDialog, this);
    Bind(wxEVT_LIST_COL_CLICK, &CAccountListDialog::OnColumnClick, this, ids.list);
    Bind(wxEVT_BUTTON, &CAccountListDialog::OnAddClick, this, ids.add);
    Bind(wxEVT_BUTTON, &CAccountListDialog::OnEditClick, this, ids.edit);
    Bind(wxEVT_BUTTON, &CAccountListDialog::OnDeleteClick, this, ids.remove);
    Bind(wxEVT_BUTTON, &CAccountListDialog::OnDeleteAllClick, this, ids.removeAll);
    Bind(wxEVT_BUTTON, &CAccountListDialog::OnOkClick, this, wxID_OK);
}

CAccountListDialog::~CAccountListDialog()
{
    // No widths are stored when the dialog closed before OnInitDialog inserted the columns.
    if (m_list && m_list->GetColumnCount() > 0)
        StoreColumnWidths(*m_list, m_columns);
}

wxListCtrl* CAccountListDialog::CreateList(long style)
{
    m_list = new wxListCtrl(this, m_ids.list, wxDefaultPosition, wxSize(300, 200), wxLC_REPORT | style);
    // Bound on the list itself: a mouse event does not travel up to the dialog the way a command
    // event does.
    m_list->Bind(wxEVT_LEFT_DCLICK, &CAccountListDialog::OnListDoubleClick, this);
    return m_list;
}

void CAccountListDialog::OnInitDialog(wxInitDialogEvent& event)
{
    // The store must be loaded before the columns are inserted and before FillList calls
    // ListAccounts.
    LoadAccounts();
    InsertColumns(*m_list, m_columns);
    form::ShowAllColumns(*m_list);
    TransferDataToWindow();
    FillList();
    event.Skip();
}

void CAccountListDialog::FillList()
{
    m_list->DeleteAllItems();
    ListAccounts();
    SelectRow(0);
    TransferDataToWindow();
}

void CAccountListDialog::AppendRow(std::initializer_list<wxString> cells)
{
    // The row number is kept as item data, so after a sort CompareRows still finds each record by
    // its fill-time index: the third row appended gets row 2 and item data 2.
    const long row = m_list->GetItemCount();
    long column = 0;
    for (const wxString& cell : cells) {
        if (column == 0)
            m_list->InsertItem(row, cell);
        else
            m_list->SetItem(row, column, cell);
        ++column;
    }
    m_list->SetItemData(row, row);
}

void CAccountListDialog::SelectRow(long row) { form::SelectRow(*m_list, row); }

// The direction flips at every click, also when another column is clicked,
// so the first click of a process sorts up.
void CAccountListDialog::OnColumnClick(wxListEvent& event)
{
    m_sort.column = event.GetColumn();
    // From the initial 0 the first click sets 1 (up), the next 0 (down), and so on.
    m_sort.direction = (m_sort.direction + 1) % 2;
    // The dialog's address is passed as sort data so the static callback can reach CompareRows.
    m_list->SortItems(CompareItems, reinterpret_cast<wxIntPtr>(this));
}

int wxCALLBACK CAccountListDialog::CompareItems(wxIntPtr a, wxIntPtr b, wxIntPtr self)
{
    return reinterpret_cast<const CAccountListDialog*>(self)->CompareRows(static_cast<long>(a), static_cast<long>(b));
}

long CAccountListDialog::FirstSelected() const
{
    // -1 when nothing is selected; with several selected only the first is used.
    return m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
}

void CAccountListDialog::OnAddClick(wxCommandEvent&)
{
    if (AddAccount())
        FillList();
}

void CAccountListDialog::OnEditClick(wxCommandEvent&)
{
    TransferDataFromWindow();
    const long row = FirstSelected();
    if (row == -1) {
        ShowMessageBox(kSelectForEdit);
        return;
    }
    if (EditAccount(row))
        FillList();
}

void CAccountListDialog::OnDeleteClick(wxCommandEvent&)
{
    const long row = FirstSelected();
    if (row == -1) {
        ShowMessageBox(kSelectForDelete);
        return;
    }
    // The list is refilled whether or not the hook removed anything.
    DeleteAccount(row);
    FillList();
}

void CAccountListDialog::OnDeleteAllClick(wxCommandEvent&)
{
    DeleteAllAccounts();
    FillList();
}

void CAccountListDialog::OnOkClick(wxCommandEvent& event)
{
    // When saving fails the event is not skipped and the dialog stays open.
    if (SaveAccounts())
        event.Skip(); // the standard OK ends the dialog
}

void CAccountListDialog::OnListDoubleClick(wxMouseEvent&)
{
    // OnEditClick does not read its event, so an empty one is enough to run the Edit path.
    wxCommandEvent click;
    OnEditClick(click);
}
