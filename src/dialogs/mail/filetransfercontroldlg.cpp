/*
 * Fills CAccountListDialog's hooks for the file-transfer accounts: loading and listing them,
 * comparing rows, adding, editing and deleting in the in-memory store, and saving at OK. m_rows
 * keeps a copy of each listed record so that CompareRows can sort on the cell texts without
 * reading the list. Add and Edit reopen the editor until the user cancels or the filetransfer
 * checks pass. Edit checks the new name before it removes the old account. SaveAccounts writes the
 * store first, and the enable switch only after that succeeds.
 */
#include "dialogs/mail/filetransfercontroldlg.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/valgen.h>

#include "dialogs/mail/filetransfer_core.h"
#include "dialogs/mail/filetransferedit.h"
#include "dialogs/settings/storedfields.h"
#include "gui/dialogframe.h"
#include "gui/formrows.h"
#include "settings/registry.h"

wxIMPLEMENT_DYNAMIC_CLASS(CFileTransferControlDlg, wxDialog);

namespace {

// Shared by every instance for the life of the process.
CAccountListDialog::SortOrder g_sort;

// Built once on the first call, like the BigMail column list; the registry fields named here hold
// the column widths.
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

// The control ids through which the base class finds the list and wires its four buttons.
constexpr CAccountListDialog::ListIds kListIds = {CFileTransferControlDlg::ID_LIST, CFileTransferControlDlg::ID_ADD,
                                                  CFileTransferControlDlg::ID_EDIT, CFileTransferControlDlg::ID_DELETE,
                                                  CFileTransferControlDlg::ID_DELETE_ALL};

} // namespace

// The default constructor serves dynamic creation; it binds the same columns, sort order and ids
// without creating a window.
CFileTransferControlDlg::CFileTransferControlDlg() : CAccountListDialog(Columns(), g_sort, kListIds) {}

CFileTransferControlDlg::CFileTransferControlDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                                                 const wxPoint& pos, const wxSize& size, long style)
    : CAccountListDialog(Columns(), g_sort, kListIds)
{
    Create(parent, id, caption, pos, size, style);
}

void CFileTransferControlDlg::CreateControls()
{
    auto* top = SetColumn(this);
    auto* options = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("File Transfer Options")), wxVERTICAL);
    top->Add(options, 0, wxEXPAND | wxALL, 5);
    auto* enable = new wxCheckBox(this, ID_ENABLE_TRANSFER, _("Enable file transfer"));
    enable->SetValidator(wxGenericValidator(&m_enableTransfer));
    options->Add(enable, 0, wxALL, 5);

    // Single selection, so Edit and Delete act on one row.
    top->Add(CreateList(wxLC_SINGLE_SEL), 1, wxEXPAND | wxALL, 5);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    top->Add(row, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    for (auto [id, label] : std::initializer_list<std::pair<int, const char*>>{
             {ID_ADD, "&Add"}, {ID_EDIT, "&Edit"}, {ID_DELETE, "Delete"}, {ID_DELETE_ALL, "Delete All"}})
        row->Add(new wxButton(this, id, wxGetTranslation(label)), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // OK and Cancel share the row with the account buttons.
    AddOkCancel(this, row, wxALIGN_CENTER_VERTICAL | wxALL);
}

void CFileTransferControlDlg::LoadAccounts()
{
    m_accounts.Load();
    CRegistry& reg = GetRegistry();
    // The switch is read from the registry at load, and written back only by SaveAccounts.
    m_enableTransfer = reg.CopyOf(reg.bEnable);
}

// Rows in the store's order, the first cell the store's key; every row's
// item data is its row number, its key in m_rows.
void CFileTransferControlDlg::ListAccounts()
{
    CMapStringToFileInfo all;
    m_accounts.CopyTo(all);
    // The old row copies are cleared first, so after a relist no number points at a stale record.
    m_rows.clear();
    long i = 0;
    for (const auto& [name, record] : all) {
        auto cell = [&](int column) { return filetransfer::CellText(record, column); };
        AppendRow({name, cell(1), cell(2), cell(3), cell(4), cell(5), cell(6), cell(7), cell(8), cell(9)});
        // i counts the rows in the same order AppendRow added them, so a row's number finds its
        // record.
        m_rows[i++] = record;
    }
}

int CFileTransferControlDlg::CompareRows(long a, long b) const
{
    // m_rows.at throws std::out_of_range for a number that was never listed.
    return filetransfer::CompareRows(m_rows.at(a), m_rows.at(b), Sort().column, Sort().direction);
}

namespace {

// The editor's fields, each with the member of the record it stands for;
// the two folders pass through FolderText either way.
template <class Editor, class Record, class Pair> void EditorFields(Editor& editor, Record& record, Pair pair)
{
    // The same list of pairs serves both directions; the pair function passed in decides which
    // side is written. The two folders are left out and handled by the callers.
    pair(editor.m_enabled, record.Enabled);
    pair(editor.m_name, record.Account);
    pair(editor.m_transferImmediately, record.XFerImmediately);
    pair(editor.m_direction, record.Direction);
    pair(editor.m_mask, record.Mask);
    pair(editor.m_remoteEmail, record.RemoteEmail);
    pair(editor.m_subject, record.Subject);
    pair(editor.m_archive, record.Archive);
}

} // namespace

void CFileTransferControlDlg::EditorToRecord(const CFileTransferEditDlg& editor, t_CFileTransferInfo& record)
{
    EditorFields(editor, record, SaveField);
    // Both folders are stored in FolderText form, so the checks and the list see the same text.
    record.Folder = CFileTransferAccounts::FolderText(editor.m_folder);
    record.ArchivePath = CFileTransferAccounts::FolderText(editor.m_archivePath);
}

void CFileTransferControlDlg::RecordToEditor(const t_CFileTransferInfo& record, CFileTransferEditDlg& editor)
{
    EditorFields(editor, record, LoadField);
    editor.m_folder = CFileTransferAccounts::FolderText(record.Folder);
    editor.m_archivePath = CFileTransferAccounts::FolderText(record.ArchivePath);
}

bool CFileTransferControlDlg::AddAccount()
{
    CFileTransferEditDlg editor(this, wxID_ANY, _("File Transfer Edit"), wxDefaultPosition, wxSize(400, 300),
                                CFileTransferEditDlg::kStyle);
    // The record starts default, and every pass through the editor overwrites it from the form.
    t_CFileTransferInfo record;
    for (;;) {
        if (editor.ShowModal() != wxID_OK)
            return false;
        EditorToRecord(editor, record);
        // An empty old name skips no stored account, since CheckForm never lets an account name be
        // empty.
        const wxString clash = filetransfer::CheckFolders(m_accounts, wxString(), record);
        if (clash.empty())
            break;
        ShowMessageBox(clash);
    }
    // Add refuses a name the store already holds; the account is then not added and the list is
    // not refreshed.
    if (!m_accounts.Add(record)) {
        ShowMessageBox("Duplicate entry ignored");
        return false;
    }
    return true;
}

// The account is found by the row's first cell, its name.
bool CFileTransferControlDlg::EditAccount(long row)
{
    // The editor is filled from the stored record, not from the row's cell texts.
    t_CFileTransferInfo record = m_accounts.Get(m_list->GetItemText(row, 0));
    CFileTransferEditDlg editor(this, wxID_ANY, _("File Transfer Edit"), wxDefaultPosition, wxSize(400, 300),
                                CFileTransferEditDlg::kStyle);
    RecordToEditor(record, editor);
    const wxString oldName = record.Account;
    for (;;) {
        if (editor.ShowModal() != wxID_OK)
            return false;
        // A name held by another account is refused before the account
        // being edited is removed, so it is never lost.
        const wxString taken = filetransfer::CheckRename(m_accounts, oldName, editor.m_name);
        if (!taken.empty()) {
            ShowMessageBox(taken);
            continue;
        }
        // The checks work on a copy, so `record` keeps the stored values until the final write.
        t_CFileTransferInfo edited = record;
        EditorToRecord(editor, edited);
        const wxString clash = filetransfer::CheckFolders(m_accounts, oldName, edited);
        if (clash.empty())
            break;
        ShowMessageBox(clash);
    }
    // Removing under the old name and adding under the new one carries out a rename; the name was
    // checked free above.
    m_accounts.Remove(oldName);
    EditorToRecord(editor, record);
    m_accounts.Add(record);
    return true;
}

void CFileTransferControlDlg::DeleteAccount(long row)
{
    // The key removed is the stored record's own Account, as Get returns it for the row's name.
    m_accounts.Remove(m_accounts.Get(m_list->GetItemText(row, 0)).Account);
}

void CFileTransferControlDlg::DeleteAllAccounts() { m_accounts.Clear(); }

// The store first; the switch only when the store was written.
bool CFileTransferControlDlg::SaveAccounts()
{
    if (!m_accounts.Save()) {
        ShowMessageBox("The file transfer accounts could not be saved.");
        return false;
    }
    // Reads the checkbox into m_enableTransfer only now, so a failed save leaves the registry
    // switch untouched.
    TransferDataFromWindow();
    CRegistry& reg = GetRegistry();
    reg.Assign(reg.bEnable, m_enableTransfer);
    // Writes the file-transfer registry settings.
    reg.SaveFileTransfer();
    return true;
}
