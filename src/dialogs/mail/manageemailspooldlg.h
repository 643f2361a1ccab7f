// "Manage Email Spool Folder": a folder tree from the data folder beside a
// mail list of the chosen folder and everything below it. Rows dragged from
// the list onto a folder of the tree are moved there; files dropped from
// other programs are copied. The mailbox viewer's Manage button opens it:
//   CManageEmailSpoolDlg dlg(this, wxID_ANY, _("Manage Email Spool Folder"),
//                            wxDefaultPosition, wxSize(600, 300), CManageEmailSpoolDlg::kStyle);
#pragma once

#include <wx/defs.h>
#include <wx/dirctrl.h>
#include <wx/dnd.h>

#include "dialogs/mail/maillistbase.h"
#include "gui/formdialog.h"

class wxListCtrl;
class wxListEvent;
class wxSplitterWindow;
class wxTreeEvent;

class CManageEmailSpoolDlg : public CFormDialog<CPersistentDialog>, public CMailListBase {
    wxDECLARE_DYNAMIC_CLASS(CManageEmailSpoolDlg);
    wxDECLARE_EVENT_TABLE();

public:
    enum {
        ID_CMANAGEEMAILSPOOLDLG = 10600,
        ID_TOOLBAR,
        ID_DELETE_TOOL,
        ID_VIEW_TOOL,
        ID_LAUNCH_TOOL,
        ID_SPLITTER,
        ID_TREE,
        ID_LIST
    };

    static constexpr long kStyle =
        wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX | wxMAXIMIZE_BOX | wxTAB_TRAVERSAL;

    CManageEmailSpoolDlg() = default;
    CManageEmailSpoolDlg(wxWindow* parent, wxWindowID id = ID_CMANAGEEMAILSPOOLDLG,
                         const wxString& caption = "Manage Email Spool Folder", const wxPoint& pos = wxDefaultPosition,
                         const wxSize& size = wxSize(600, 300), long style = kStyle);
    ~CManageEmailSpoolDlg() override;
    void CreateControls() override;

    void OnInitDialog(wxInitDialogEvent& event);
    void OnDeleteTool(wxCommandEvent& event);
    void OnViewTool(wxCommandEvent& event);
    void OnLaunchTool(wxCommandEvent& event);
    void OnTreeSelChanged(wxTreeEvent& event);
    void OnListBeginDrag(wxListEvent& event);
    void OnListKeyDown(wxListEvent& event);
    void OnListColumnClick(wxListEvent& event);
    void OnListDoubleClick(wxMouseEvent& event);

    // Makes `folder` the current folder and refills the list when it is a
    // different one; the file-system root is ignored.
    void ShowFolder(const wxString& folder);
    // What happens when a drag of `paths` from the list ends with `result`:
    // after a move onto a folder of the tree the sources whose copies are
    // there are removed; the list is refilled after any move.
    void FinishDrag(const wxArrayString& paths, wxDragResult result);
    // Told by the tree's drop target where an accepted drop went.
    void DroppedOn(const wxString& folder) { m_dropTarget = folder; }

    const wxString& CurrentFolder() const { return m_currentFolder; }
    wxGenericDirCtrl* FolderTree() const { return m_folderTree; }
    wxBitmap GetBitmapResource(const wxString& name);

private:
    void StoreLayout();

    wxString m_currentFolder;
    wxSplitterWindow* m_splitter = nullptr;
    wxGenericDirCtrl* m_folderTree = nullptr;
    wxListCtrl* m_listCtrl = nullptr;
    wxString m_dropTarget; // the tree folder the running drag was dropped on
};

// The drop target of the folder tree: files dropped on a folder are copied
// into it.
class DnDFile : public wxFileDropTarget {
public:
    explicit DnDFile(wxGenericDirCtrl* ownerTree) : m_ownerTree(ownerTree) {}
    ~DnDFile() override = default;

    bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& names) override;

private:
    wxGenericDirCtrl* m_ownerTree;
};
