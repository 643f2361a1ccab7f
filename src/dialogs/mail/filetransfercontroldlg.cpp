#include "dialogs/mail/filetransfercontroldlg.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/valgen.h>

#include "dialogs/mail/filetransfer_core.h"
#include "dialogs/mail/filetransferedit.h"
#include "gui/dialogframe.h"
#include "settings/registry.h"

wxIMPLEMENT_DYNAMIC_CLASS(CFileTransferControlDlg, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(CFileTransferControlDlg, CPersistentDialog)
    EVT_INIT_DIALOG(CFileTransferControlDlg::OnInitDialog)
    EVT_LIST_COL_CLICK(ID_LIST, CFileTransferControlDlg::OnColumnClick)
    EVT_BUTTON(ID_ADD, CFileTransferControlDlg::OnAddClick)
    EVT_BUTTON(ID_EDIT, CFileTransferControlDlg::OnEditClick)
    EVT_BUTTON(ID_DELETE, CFileTransferControlDlg::OnDeleteClick)
    EVT_BUTTON(ID_DELETE_ALL, CFileTransferControlDlg::OnDeleteAllClick)
    EVT_BUTTON(wxID_OK, CFileTransferControlDlg::OnOkClick)
wxEND_EVENT_TABLE()
// clang-format on

namespace {

// Shared by every instance for the life of the process.
int g_sortColumn = 0;
int g_sortDirection = 0;

std::initializer_list<ListColumn> Columns()
{
    CRegistry& reg = GetRegistry();
    static const std::initializer_list<ListColumn> columns = {{"Account", &reg.xf_Account},
                                                              {"Enabled", &reg.xf_Enabled},
                                                              {"Direction", &reg.xf_Direction},
                                                              {"Xfer Immediately", &reg.xf_XFerImmediately},
                                                              {"Folder", &reg.xf_Folder},
                                                              {"Mask", &reg.xf_Mask},
                                                              {"Remote EMail", &reg.xf_RemoteEmail},
                                                              {"Subject", &reg.xf_Subject},
                                                              {"Archive", &reg.xf_Archive},
                                                              {"Archive Path", &reg.xf_ArchivePath}};
    return columns;
}

int wxCALLBACK CompareItems(wxIntPtr a, wxIntPtr b, wxIntPtr rows)
{
    const auto& all = *reinterpret_cast<const CMapLongToFileInfo*>(rows);
    return filetransfer::CompareRows(all.at(static_cast<long>(a)), all.at(static_cast<long>(b)), g_sortColumn,
                                     g_sortDirection);
}

} // namespace

CFileTransferControlDlg::CFileTransferControlDlg() { Init(); }

CFileTransferControlDlg::CFileTransferControlDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                                                 const wxPoint& pos, const wxSize& size, long style)
{
    Init();
    Create(parent, id, caption, pos, size, style);
}

bool CFileTransferControlDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                     const wxSize& size, long style)
{
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    CPersistentDialog::Create(parent, id, wxGetTranslation(caption), pos, size, style);
    CreateControls();
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre();
    RestoreGeometry();
    return true;
}

// The widths are stored while the list still exists.
CFileTransferControlDlg::~CFileTransferControlDlg()
{
    if (m_list && m_list->GetColumnCount() > 0)
        StoreColumnWidths(*m_list, Columns());
}

void CFileTransferControlDlg::Init()
{
    m_list = nullptr;
    m_enableTransfer = true;
}

void CFileTransferControlDlg::CreateControls()
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);
    auto* options = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("File Transfer Options")), wxVERTICAL);
    top->Add(options, 0, wxEXPAND | wxALL, 5);
    auto* enable = new wxCheckBox(this, ID_ENABLE_TRANSFER, _("Enable file transfer"));
    enable->SetValidator(wxGenericValidator(&m_enableTransfer));
    options->Add(enable, 0, wxALL, 5);

    m_list = new wxListCtrl(this, ID_LIST, wxDefaultPosition, wxSize(300, 200), wxLC_REPORT | wxLC_SINGLE_SEL);
    top->Add(m_list, 1, wxEXPAND | wxALL, 5);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    top->Add(row, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    for (auto [id, label] : std::initializer_list<std::pair<int, const char*>>{
             {ID_ADD, "&Add"}, {ID_EDIT, "&Edit"}, {ID_DELETE, "Delete"}, {ID_DELETE_ALL, "Delete All"}})
        row->Add(new wxButton(this, id, wxGetTranslation(label)), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    auto* buttons = new wxStdDialogButtonSizer;
    auto* ok = new wxButton(this, wxID_OK, _("&OK"));
    ok->SetDefault();
    buttons->AddButton(ok);
    buttons->AddButton(new wxButton(this, wxID_CANCEL, _("&Cancel")));
    buttons->Realize();
    row->Add(buttons, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_list->Bind(wxEVT_LEFT_DCLICK, &CFileTransferControlDlg::OnListDoubleClick, this);
}

void CFileTransferControlDlg::OnInitDialog(wxInitDialogEvent& event)
{
    m_accounts.Load();
    InsertColumns(*m_list, Columns());
    CRegistry& reg = GetRegistry();
    m_enableTransfer = reg.CopyOf(reg.bEnable);
    TransferDataToWindow();
    FillList();
    event.Skip();
}

void CFileTransferControlDlg::FillList()
{
    CMapStringToFileInfo all;
    m_accounts.CopyTo(all);
    m_list->DeleteAllItems();
    m_rows.clear();
    long i = 0;
    for (const auto& [name, record] : all) {
        m_list->InsertItem(i, name);
        for (int c = 1; c < 10; ++c)
            m_list->SetItem(i, c, filetransfer::CellText(record, c));
        m_list->SetItemData(i, i);
        m_rows[i] = record;
        ++i;
    }
    SelectRow(0);
    TransferDataToWindow();
}

void CFileTransferControlDlg::SelectRow(long row)
{
    if (row >= m_list->GetItemCount())
        return;
    m_list->SetFocus();
    m_list->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                         wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    m_list->EnsureVisible(row);
}

void CFileTransferControlDlg::OnColumnClick(wxListEvent& event)
{
    g_sortColumn = event.GetColumn();
    g_sortDirection = (g_sortDirection + 1) % 2;
    m_list->SortItems(CompareItems, reinterpret_cast<wxIntPtr>(&m_rows));
}

long CFileTransferControlDlg::FirstSelected() const
{
    return m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
}

void CFileTransferControlDlg::EditorToRecord(const CFileTransferEditDlg& editor, t_CFileTransferInfo& record)
{
    record.Enabled = editor.m_enabled;
    record.Account = editor.m_name;
    record.XFerImmediately = editor.m_transferImmediately;
    record.Direction = editor.m_direction;
    record.Folder = CFileTransferAccounts::FolderText(editor.m_folder);
    record.Mask = editor.m_mask;
    record.RemoteEmail = editor.m_remoteEmail;
    record.Subject = editor.m_subject;
    record.Archive = editor.m_archive;
    record.ArchivePath = CFileTransferAccounts::FolderText(editor.m_archivePath);
}

void CFileTransferControlDlg::RecordToEditor(const t_CFileTransferInfo& record, CFileTransferEditDlg& editor)
{
    editor.m_enabled = record.Enabled;
    editor.m_name = record.Account;
    editor.m_transferImmediately = record.XFerImmediately;
    editor.m_direction = record.Direction;
    editor.m_folder = CFileTransferAccounts::FolderText(record.Folder);
    editor.m_mask = record.Mask;
    editor.m_remoteEmail = record.RemoteEmail;
    editor.m_subject = record.Subject;
    editor.m_archive = record.Archive;
    editor.m_archivePath = CFileTransferAccounts::FolderText(record.ArchivePath);
}

void CFileTransferControlDlg::OnAddClick(wxCommandEvent&)
{
    CFileTransferEditDlg editor(this, wxID_ANY, _("File Transfer Edit"), wxDefaultPosition, wxSize(400, 300),
                                CFileTransferEditDlg::kStyle);
    if (editor.ShowModal() != wxID_OK)
        return;
    t_CFileTransferInfo record;
    EditorToRecord(editor, record);
    if (!m_accounts.Add(record)) {
        ShowMessageBox("Duplicate entry ignored");
        return;
    }
    FillList();
}

void CFileTransferControlDlg::OnEditClick(wxCommandEvent&)
{
    TransferDataFromWindow();
    const long row = FirstSelected();
    if (row == -1) {
        ShowMessageBox(kSelectForEdit);
        return;
    }
    t_CFileTransferInfo record = m_accounts.Get(m_list->GetItemText(row, 0));
    CFileTransferEditDlg editor(this, wxID_ANY, _("File Transfer Edit"), wxDefaultPosition, wxSize(400, 300),
                                CFileTransferEditDlg::kStyle);
    RecordToEditor(record, editor);
    const wxString oldName = record.Account;
    for (;;) {
        if (editor.ShowModal() != wxID_OK)
            return;
        // A name held by another account is refused before the account
        // being edited is removed, so it is never lost.
        const wxString taken = filetransfer::CheckRename(m_accounts, oldName, editor.m_name);
        if (taken.empty())
            break;
        ShowMessageBox(taken);
    }
    m_accounts.Remove(oldName);
    EditorToRecord(editor, record);
    m_accounts.Add(record);
    FillList();
}

void CFileTransferControlDlg::OnDeleteClick(wxCommandEvent&)
{
    const long row = FirstSelected();
    if (row == -1) {
        ShowMessageBox(kSelectForDelete);
        return;
    }
    m_accounts.Remove(m_accounts.Get(m_list->GetItemText(row, 0)).Account);
    FillList();
}

void CFileTransferControlDlg::OnDeleteAllClick(wxCommandEvent&)
{
    m_accounts.Clear();
    FillList();
}

void CFileTransferControlDlg::OnOkClick(wxCommandEvent& event)
{
    if (!m_accounts.Save()) {
        ShowMessageBox("The file transfer accounts could not be saved.");
        return;
    }
    TransferDataFromWindow();
    CRegistry& reg = GetRegistry();
    reg.Assign(reg.bEnable, m_enableTransfer);
    reg.SaveFileTransfer();
    event.Skip();
}

void CFileTransferControlDlg::OnListDoubleClick(wxMouseEvent&)
{
    wxCommandEvent click;
    OnEditClick(click);
}

wxBitmap CFileTransferControlDlg::GetBitmapResource(const wxString&) { return wxNullBitmap; }
wxIcon CFileTransferControlDlg::GetIconResource(const wxString&) { return wxNullIcon; }
