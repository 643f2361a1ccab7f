/*
 * Shows a folder tree rooted at the application's data folder beside a mail list of the folder
 * chosen in the tree. The tree's selection drives ShowFolder, which refills the list. Rows dragged
 * out of the list carry file paths. A drop on the tree goes through DnDFile, which copies the
 * files and tells the dialog the target via DroppedOn. FinishDrag then removes only those sources
 * whose whole copy is in that target. m_dropTarget is the state shared between the drop and the
 * end of the drag, so it is cleared before each drag starts.
 */
#include "dialogs/mail/manageemailspooldlg.h"

#include <algorithm>
#include <cstdlib>
#include <unistd.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/splitter.h>
#include <wx/toolbar.h>
#include <wx/treectrl.h>

#include "base/fileutil.h"
#include "gui/dialogframe.h"
#include "gui/formrows.h"
#include "platform/appcontext.h"
#include "settings/registry.h"

wxIMPLEMENT_DYNAMIC_CLASS(CManageEmailSpoolDlg, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(CManageEmailSpoolDlg, CPersistentDialog)
    EVT_INIT_DIALOG(CManageEmailSpoolDlg::OnInitDialog)
    EVT_TOOL(ID_DELETE_TOOL, CManageEmailSpoolDlg::OnDeleteTool)
    EVT_TOOL(ID_VIEW_TOOL, CManageEmailSpoolDlg::OnViewTool)
    EVT_TOOL(ID_LAUNCH_TOOL, CManageEmailSpoolDlg::OnLaunchTool)
    EVT_LIST_BEGIN_DRAG(ID_LIST, CManageEmailSpoolDlg::OnListBeginDrag)
    EVT_LIST_KEY_DOWN(ID_LIST, CManageEmailSpoolDlg::OnListKeyDown)
    EVT_LIST_COL_CLICK(ID_LIST, CManageEmailSpoolDlg::OnListColumnClick)
wxEND_EVENT_TABLE()
// clang-format on

namespace {

// These paths are never read from disk: GetBitmapResource only compares a name against them to
// pick the picture that DrawIcon paints.
const char* const kDeleteIcon = "Icons/Icons24x24/delete24x24.xpm";
const char* const kViewIcon = "Icons/Icons24x24/view24x24.xpm";
const char* const kLaunchIcon = "Icons/Icons24x24/launch24x24.xpm";

// The three 24 by 24 tool pictures, drawn here: a red cross, a blue eye
// and a green arrow leaving a box.
wxBitmap DrawIcon(int which)
{
    // Every pixel is painted with the icon's color, and the alpha channel alone decides what
    // shows: 255 where `on`, fully transparent elsewhere.
    wxImage image(24, 24);
    image.InitAlpha();
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
            bool on = false;
            unsigned char r = 0, g = 0, b = 0;
            if (which == 0) {
                // Two diagonals three pixels thick, clipped to x from 3 to 20. For example,
                // (10,10) lies on x == y and is drawn, and (10,13) lies on x + y == 23 and is
                // drawn.
                on = (std::abs(x - y) <= 1 || std::abs(x + y - 23) <= 1) && x > 2 && x < 21;
                r = 200, g = 30, b = 30;
            } else if (which == 1) {
                const int dx = x - 12, dy = y - 12;
                const int eye = dx * dx + 4 * dy * dy;
                // A ring between the ellipses dx²+4dy² = 70 and 110, plus a pupil of radius 3. The
                // centre (12,12) gives 0 <= 9 and is drawn; (20,12) gives eye 64, which is inside
                // the ring's inner edge, so it is blank.
                on = (eye <= 110 && eye >= 70) || dx * dx + dy * dy <= 9;
                r = 30, g = 70, b = 190;
            } else {
                // The box is the outline from (3,7) to (16,20). The shaft runs diagonally from
                // (9,14) to (20,3), where x - 9 equals 14 - y within one pixel. The head is two
                // bars meeting at the top right corner.
                const bool box = (x == 3 || x == 16 || y == 7 || y == 20) && x >= 3 && x <= 16 && y >= 7 && y <= 20;
                const bool shaft = std::abs((x - 9) - (14 - y)) <= 1 && x >= 9 && x <= 20 && y >= 3 && y <= 14;
                const bool head = (y >= 3 && y <= 4 && x >= 14 && x <= 20) || (x >= 19 && x <= 20 && y >= 3 && y <= 9);
                on = box || shaft || head;
                r = 30, g = 150, b = 60;
            }
            image.SetRGB(x, y, r, g, b);
            image.SetAlpha(x, y, on ? 255 : 0);
        }
    return wxBitmap(image);
}

} // namespace

CManageEmailSpoolDlg::CManageEmailSpoolDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                           const wxSize& size, long style)
{
    Create(parent, id, caption, pos, size, style);
    // m_listCtrl is only set in CreateControls, so the list is handed to CMailListBase after
    // Create.
    SetListCtrl(m_listCtrl);
    // DirName gives the folder with a trailing separator, the same form that ShowFolder stores, so
    // their comparison holds.
    const wxString full = wxFileName::DirName(GetAppContext().DataDir()).GetFullPath();
    m_currentFolder = full;
    m_folderTree->SetDefaultPath(full);
    // m_currentFolder is already set, so a selection event caused by SetPath finds the same folder
    // in ShowFolder and does not refill the list.
    m_folderTree->SetPath(full);
}

// The widths and the sash are stored while the windows still exist.
CManageEmailSpoolDlg::~CManageEmailSpoolDlg() { StoreLayout(); }

void CManageEmailSpoolDlg::StoreLayout()
{
    // Called from the destructor; if the controls were never created, there are no widths or sash
    // to store.
    if (!m_listCtrl || !m_splitter)
        return;
    SaveColumnWidths();
    CRegistry& reg = GetRegistry();
    reg.Assign(reg.mm_Splitter, m_splitter->GetSashPosition());
    // The column widths and the sash position are written into the registry first, then saved in
    // one go.
    reg.SaveColumnSize();
}

void CManageEmailSpoolDlg::CreateControls()
{
    auto* top = SetColumn(this);

    auto* toolbar =
        new wxToolBar(this, ID_TOOLBAR, wxDefaultPosition, wxDefaultSize, wxTB_HORIZONTAL | wxTB_NODIVIDER, "toolbar");
    toolbar->SetToolBitmapSize(wxSize(24, 24));
    struct Tool {
        int id;
        const char* label;
        const char* image;
        const char* shortHelp;
        const char* longHelp;
    } tools[] = {
        {ID_DELETE_TOOL, "Delete", kDeleteIcon, "Delete Select Files", "Delete Selected Files"},
        {ID_VIEW_TOOL, "View", kViewIcon, "View Selected Files", "View Selected Files"},
        {ID_LAUNCH_TOOL, "Launch", kLaunchIcon, "Launch External File Manager", "Launch External File Manager"},
    };
    // Each tool's picture comes from GetBitmapResource, keyed by the icon path; an unknown key
    // gives wxNullBitmap.
    for (const Tool& t : tools)
        toolbar->AddTool(t.id, wxGetTranslation(t.label), GetBitmapResource(t.image), wxNullBitmap, wxITEM_NORMAL,
                         wxGetTranslation(t.shortHelp), wxGetTranslation(t.longHelp));
    toolbar->Realize();
    top->Add(toolbar, 0, wxALL, 5);

    m_splitter = new wxSplitterWindow(this, ID_SPLITTER, wxDefaultPosition, wxSize(600, 400),
                                      wxSP_3DBORDER | wxSP_3DSASH | wxNO_BORDER, "splitter");
    m_splitter->SetMinimumPaneSize(20);
    m_folderTree = new wxGenericDirCtrl(m_splitter, ID_TREE, wxEmptyString, wxDefaultPosition, wxSize(100, 100),
                                        static_cast<long>(wxDIRCTRL_DIR_ONLY) | wxNO_BORDER, _("All files (*.*)|*.*"),
                                        0, "treeCtrl");
    // Hidden folders are shown, matching the mail-file walk, which also lists hidden files.
    m_folderTree->ShowHidden(true);
    // Explicit initial sizes would also become minimum sizes and hold the
    // sash away from the stored position.
    m_folderTree->SetMinSize(wxDefaultSize);
    // The tree owns this drop target; its OnDropFiles is what reports a drop back through
    // DroppedOn.
    m_folderTree->SetDropTarget(new DnDFile(m_folderTree));
    m_listCtrl = new wxListCtrl(m_splitter, ID_LIST, wxDefaultPosition, wxSize(100, 100), wxLC_REPORT | wxNO_BORDER,
                                wxDefaultValidator, "listCtrl");
    m_listCtrl->SetMinSize(wxDefaultSize);
    // The sash position of 50 is only a start; OnInitDialog moves it to the stored position, or at
    // least 200.
    m_splitter->SplitVertically(m_folderTree, m_listCtrl, 50);
    top->Add(m_splitter, 1, wxEXPAND | wxFIXED_MINSIZE | wxALL, 5);

    // The selection handler is bound to the inner tree control because the directory control
    // itself raises no such event here.
    m_folderTree->GetTreeCtrl()->Bind(wxEVT_TREE_SEL_CHANGED, &CManageEmailSpoolDlg::OnTreeSelChanged, this);
    m_listCtrl->Bind(wxEVT_LEFT_DCLICK, &CManageEmailSpoolDlg::OnListDoubleClick, this);
}

void CManageEmailSpoolDlg::OnInitDialog(wxInitDialogEvent&)
{
    CRegistry& reg = GetRegistry();
    // The tree shows folder names only from about this width on; a sash
    // stored further left (the default is 50) would hide them.
    constexpr int kLeastTreeWidth = 200;
    // A stored value of 50 gives 200, while a stored 300 stays 300; the true argument also redraws
    // the sash.
    m_splitter->SetSashPosition(std::max(reg.CopyOf(reg.mm_Splitter), kLeastTreeWidth), true);
    InitColumns(m_currentFolder);
}

void CManageEmailSpoolDlg::ShowFolder(const wxString& path)
{
    // An empty path and the file-system root are ignored, so the list never walks the whole disk.
    if (path.empty() || path == "/")
        return;
    const wxString folder = wxFileName::DirName(path).GetFullPath();
    // Comparing as wxFileName treats "/a/b" and "/a/b/" as the same folder, so a repeated
    // selection does not refill the list.
    if (wxFileName::DirName(folder) == wxFileName::DirName(m_currentFolder))
        return;
    m_currentFolder = folder;
    // Tree events can arrive before OnInitDialog has added the columns; filling the list then is
    // left to InitColumns.
    if (m_listCtrl && m_listCtrl->GetColumnCount() > 0)
        Fill(m_currentFolder);
}

void CManageEmailSpoolDlg::OnTreeSelChanged(wxTreeEvent& event)
{
    // The event is skipped so the directory control still handles its own selection change.
    event.Skip();
    if (m_folderTree)
        ShowFolder(m_folderTree->GetPath());
}

void CManageEmailSpoolDlg::OnDeleteTool(wxCommandEvent&)
{
    // The toolbar warns when nothing is selected; the delete keys and a double click stay silent.
    if (DeleteSelected(m_currentFolder) == -1)
        ShowMessageBox(kSelectForDelete);
}

void CManageEmailSpoolDlg::OnViewTool(wxCommandEvent&)
{
    if (ViewSelected() == -1)
        ShowMessageBox(kSelectForView);
}

void CManageEmailSpoolDlg::OnLaunchTool(wxCommandEvent&) { OpenFolder(m_currentFolder); }

void CManageEmailSpoolDlg::OnListKeyDown(wxListEvent& event)
{
    const int key = event.GetKeyCode();
    // Backspace, Delete and keypad Delete all start the same per-file delete prompt.
    if (key == WXK_BACK || key == WXK_DELETE || key == WXK_NUMPAD_DELETE)
        DeleteSelected(m_currentFolder);
}

void CManageEmailSpoolDlg::OnListColumnClick(wxListEvent& event) { OnColumnClick(event); }

void CManageEmailSpoolDlg::OnListDoubleClick(wxMouseEvent&) { ViewSelected(); }

void CManageEmailSpoolDlg::OnListBeginDrag(wxListEvent&)
{
    const wxArrayString paths = GetSelectedPaths();
    if (paths.empty())
        return;
    wxFileDataObject data;
    for (const wxString& path : paths)
        data.AddFile(path);
    // Cleared before the drag, so a target left over from an earlier drag cannot cause sources to
    // be removed.
    m_dropTarget.clear();
    wxDropSource source(data, this);
    // DoDragDrop returns only after the drop, so any DroppedOn call from the tree's drop target
    // has already run when FinishDrag reads m_dropTarget.
    FinishDrag(paths, source.DoDragDrop(wxDrag_DefaultMove));
}

void CManageEmailSpoolDlg::FinishDrag(const wxArrayString& paths, wxDragResult result)
{
    // Copy and cancelled drags change nothing here, and the list is not refilled.
    if (result != wxDragMove)
        return;
    // Only a drop on this dialog's tree says where the copies went; a
    // source is removed only when its copy is there, whole.
    if (!m_dropTarget.empty()) {
        const std::vector<wxString> sources(paths.begin(), paths.end());
        // A move onto another program leaves m_dropTarget empty, so no source is removed, though
        // the list is still refilled.
        for (const wxString& moved : maillist::MovedSources(sources, m_dropTarget))
            ::unlink(fileutil::ToUtf8(moved).c_str());
    }
    m_dropTarget.clear();
    Fill(m_currentFolder);
}

wxBitmap CManageEmailSpoolDlg::GetBitmapResource(const wxString& name)
{
    // Each known key maps to one of the three drawings: 0 cross, 1 eye, 2 arrow.
    if (name == kDeleteIcon)
        return DrawIcon(0);
    if (name == kViewIcon)
        return DrawIcon(1);
    if (name == kLaunchIcon)
        return DrawIcon(2);
    return wxNullBitmap;
}

bool DnDFile::OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& names)
{
    wxTreeCtrl* tree = m_ownerTree->GetTreeCtrl();
    int flags = 0;
    // The drop target sits on the directory control; the tree fills it.
    const wxPoint at = tree->ScreenToClient(m_ownerTree->ClientToScreen(wxPoint(x, y)));
    const wxTreeItemId item = tree->HitTest(at, flags);
    if (!item.IsOk())
        return false;
    // Only items with directory data can be a target; a drop on blank space or on an item without
    // a path is refused.
    auto* data = dynamic_cast<wxDirItemData*>(tree->GetItemData(item));
    if (!data)
        return false;
    const wxString target = data->m_path;
    const std::vector<wxString> files(names.begin(), names.end());
    // Refused when the target is the folder selected in the tree, or when any copy fails; then the
    // dialog is neither told nor moved.
    if (!maillist::DropFiles(files, target, m_ownerTree->GetPath()))
        return false;
    // DroppedOn is recorded before SetPath, so a drag started from this dialog's list knows the
    // target when FinishDrag runs.
    auto* dialog = dynamic_cast<CManageEmailSpoolDlg*>(wxGetTopLevelParent(m_ownerTree));
    if (dialog)
        dialog->DroppedOn(target);
    // The tree moves to the target and the list shows it, so the dropped files are in view.
    m_ownerTree->SetPath(target);
    if (dialog)
        dialog->ShowFolder(target);
    return true;
}
