// The mail-file list that the mailbox viewer and the spool folder manager
// mix into their dialogs: one row per mail file of a folder and its
// subfolders (From, To, Subject, Size, Date, Path), sorted on a header
// click, with delete, open, drag and open-folder actions. The owning dialog
// creates the report list and hands it over with SetListCtrl.
#pragma once

#include <memory>
#include <vector>
#include <wx/arrstr.h>
#include <wx/string.h>

#include "dialogs/mail/maillist_core.h"
#include "mailservice/mailtools.h"

class wxListCtrl;
class wxListEvent;

class CMailListBase : public CMailTools {
public:
    CMailListBase() = default;
    ~CMailListBase() override;

    void SetListCtrl(wxListCtrl* list) { m_list = list; }

    void InitColumns(const wxString& folder);
    void Fill(const wxString& folder);
    static CMailInfo ReadMailInfo(const wxString& path) { return maillist::ReadMailInfo(path); }
    void SelectRow(long index);
    // Files removed, or -1 when no row is selected.
    int DeleteSelected(const wxString& folder);
    // -1 when no row is selected, else 0.
    int ViewSelected();
    wxArrayString GetSelectedPaths() const;
    void OpenFolder(const wxString& folder);
    void OnColumnClick(wxListEvent& event);
    static int CompareRows(const CMailInfo& a, const CMailInfo& b, int column);
    // Stores the six widths into ColumnSize and saves the group; called by
    // the owning dialog while its list still exists.
    void SaveColumnWidths();

protected:
    wxListCtrl* m_list = nullptr;

private:
    std::vector<long> SelectedRows() const;
    std::vector<std::unique_ptr<CMailInfo>> m_records;
};
