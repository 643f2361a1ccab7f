// What the two account lists of the mail menu share ("Remote Mail Access"
// and "File Transfer Control"): a report list whose columns keep their
// widths in the ColumnSize settings, rows sorted on a header click through
// one compare callback, the Add, Edit, Delete and Delete All buttons with
// their no-selection messages, a double click that edits, OK that saves the
// store, and a refill after every change. A derived dialog builds its own
// controls and gives only what differs: its store, its cells, its compare
// and its editor.
//
// The sort column and direction belong to a kind of list, not to one
// opening: each derived dialog hands over a SortOrder of its own that lives
// as long as the process. Every row carries its row number of the last fill
// as item data, the index of its record in the derived dialog's sort data;
// sorting moves rows but never changes it.
#pragma once

#include <initializer_list>

#include "gui/dialogframe.h"
#include "gui/formdialog.h"

class wxListCtrl;
class wxListEvent;

class CAccountListDialog : public CFormDialog<CPersistentDialog> {
public:
    // The ids of the list and of its four buttons in the derived dialog.
    struct ListIds {
        int list, add, edit, remove, removeAll;
    };
    struct SortOrder {
        int column = 0;
        int direction = 0; // 1: the next sort goes up, 0: down
    };

    // Stores the column widths while the list still exists.
    ~CAccountListDialog() override;

    // Rebuilds the rows from the store in its order (an earlier sort is not
    // applied again), selects row 0 and shows the option fields again.
    void FillList();
    // Row `row` becomes selected, focused and visible, when there is one.
    void SelectRow(long row);

    void OnInitDialog(wxInitDialogEvent& event);
    void OnColumnClick(wxListEvent& event);
    void OnAddClick(wxCommandEvent& event);
    void OnEditClick(wxCommandEvent& event);
    void OnDeleteClick(wxCommandEvent& event);
    void OnDeleteAllClick(wxCommandEvent& event);
    void OnOkClick(wxCommandEvent& event);
    void OnListDoubleClick(wxMouseEvent& event);

    wxListCtrl* m_list = nullptr;

protected:
    // `columns` and `sort` outlive every dialog of the kind.
    CAccountListDialog(std::initializer_list<ListColumn> columns, SortOrder& sort, const ListIds& ids);

    // The report list, for the derived CreateControls to place; `style`
    // adds to wxLC_REPORT.
    wxListCtrl* CreateList(long style);
    // Adds a row at the end with the cells of every column.
    void AppendRow(std::initializer_list<wxString> cells);
    const SortOrder& Sort() const { return m_sort; }

    // At opening, before the columns are inserted: loads the store and the
    // option fields.
    virtual void LoadAccounts() = 0;
    // Empties the sort data, then appends one row per record of the store
    // (AppendRow), keeping a copy of each record as the row's sort data.
    virtual void ListAccounts() = 0;
    // The sort order of the rows whose item data are `a` and `b`: negative,
    // zero or positive for Sort().
    virtual int CompareRows(long a, long b) const = 0;
    // Add, Edit (of list row `row`, after the option fields were taken from
    // the controls) and Delete of list row `row`; true when the store
    // changed and the list is to be filled again.
    virtual bool AddAccount() = 0;
    virtual bool EditAccount(long row) = 0;
    virtual void DeleteAccount(long row) = 0;
    virtual void DeleteAllAccounts() = 0;
    // OK: writes the store and the options; false keeps the dialog open.
    virtual bool SaveAccounts() = 0;

private:
    static int wxCALLBACK CompareItems(wxIntPtr a, wxIntPtr b, wxIntPtr self);
    long FirstSelected() const;

    std::initializer_list<ListColumn> m_columns;
    SortOrder& m_sort;
    ListIds m_ids;
};
