/*
 * The window over CSubAccountsCore: a choice of primary user, the welcome-file row, the
 * remove-mail option, a list of the primary's sub-accounts with masked passwords, and the action
 * buttons. OnInitDialog opens the core and fills the list. Each button runs a modal dialog where
 * needed, calls the core, and usually rebuilds the list with FillList. m_names holds each row's
 * name, indexed by the row's item data, for sorting. The store is written only by OK, through the
 * core's Save.
 */
#include "dialogs/mail/subaccountsdlg.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/gbsizer.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>
#include <wx/valtext.h>

#include "dialogs/mail/broadcastdlg.h"
#include "dialogs/mail/subuserinfo.h"
#include "gui/dialogframe.h"
#include "gui/formrows.h"
#include "platform/launcher.h"
#include "settings/init.h"

namespace {
// The list never shows a password; its length stays hidden too.
const char* const kMaskedPassword = "********";
} // namespace

// Shared by every instance and kept between openings. It starts at 0, for which CompareNames
// reverses the order, so the first column click sorts in descending order.
int CSubAccountsDlg::s_sortAscending = 0;

wxIMPLEMENT_DYNAMIC_CLASS(CSubAccountsDlg, wxDialog);

wxBEGIN_EVENT_TABLE(CSubAccountsDlg, CPersistentDialog)
    EVT_INIT_DIALOG(CSubAccountsDlg::OnInitDialog)
    EVT_CHOICE(ID_PRIMARY_CHOICE, CSubAccountsDlg::OnPrimaryUserSelected)
    EVT_BUTTON(ID_BROWSE_WELCOME, CSubAccountsDlg::OnBrowseWelcomeClick)
    EVT_BUTTON(ID_EDIT_WELCOME, CSubAccountsDlg::OnEditWelcome)
    EVT_UPDATE_UI(ID_REMOVE_MAIL, CSubAccountsDlg::OnUpdateRemoveMail)
    EVT_LIST_COL_CLICK(ID_SUBACCOUNT_LIST, CSubAccountsDlg::OnColumnClick)
    EVT_BUTTON(ID_ADD, CSubAccountsDlg::OnAddClick)
    EVT_BUTTON(ID_IMPORT, CSubAccountsDlg::OnImportClick)
    EVT_BUTTON(ID_DELETE, CSubAccountsDlg::OnDeleteClick)
    EVT_BUTTON(ID_DELETE_ALL, CSubAccountsDlg::OnDeleteAllClick)
    EVT_BUTTON(ID_EDIT, CSubAccountsDlg::OnEditClick)
    EVT_BUTTON(ID_BROADCAST, CSubAccountsDlg::OnBroadcastClick)
    EVT_BUTTON(wxID_OK, CSubAccountsDlg::OnOkClick)
wxEND_EVENT_TABLE()

CSubAccountsDlg::CSubAccountsDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                 const wxSize& size, long style)
{
    Create(parent, id, caption, pos, size, style);
}

void CSubAccountsDlg::CreateControls()
{
    auto* top = SetColumn(this);

    auto* grid = new wxGridBagSizer(4, 4);
    grid->Add(new wxStaticText(this, wxID_STATIC, _("Accounts of type: ")), wxGBPosition(0, 0), wxDefaultSpan,
              wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL);
    m_primaryChoice = new wxChoice(this, ID_PRIMARY_CHOICE);
    grid->Add(m_primaryChoice, wxGBPosition(0, 1), wxDefaultSpan, wxEXPAND | wxALIGN_CENTER_VERTICAL);
    // The hint text is bound to m_addressHint, so each TransferDataToWindow refreshes it.
    auto* hint = new wxStaticText(this, ID_ADDRESS_HINT, _("+user@domain"));
    hint->SetValidator(wxGenericValidator(&m_addressHint));
    grid->Add(hint, wxGBPosition(0, 2), wxGBSpan(1, 3), wxALIGN_CENTER_VERTICAL);

    grid->Add(new wxStaticText(this, wxID_STATIC, _("Welcome Text Mesg: ")), wxGBPosition(1, 0), wxDefaultSpan,
              wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL);
    auto* welcome = new wxTextCtrl(this, ID_WELCOME_FILE, wxEmptyString, wxDefaultPosition, wxSize(250, -1));
    welcome->SetValidator(wxTextValidator(wxFILTER_NONE, &m_welcomeFile));
    grid->Add(welcome, wxGBPosition(1, 1), wxGBSpan(1, 2), wxEXPAND | wxALIGN_CENTER_VERTICAL);
    grid->Add(new wxButton(this, ID_BROWSE_WELCOME, _("..."), wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT),
              wxGBPosition(1, 3), wxDefaultSpan, wxALIGN_CENTER_VERTICAL);
    grid->Add(new wxButton(this, ID_EDIT_WELCOME, _("Edit"), wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT),
              wxGBPosition(1, 4), wxDefaultSpan, wxALIGN_CENTER_VERTICAL);
    grid->AddGrowableCol(2);
    top->Add(grid, 0, wxEXPAND | wxALL, 8);

    auto* removeMail = new wxCheckBox(this, ID_REMOVE_MAIL, _("Remove mail for subaccount when deleting"));
    // The validator replaces this initial tick with m_removeMail at each TransferDataToWindow.
    removeMail->SetValue(true);
    removeMail->SetValidator(wxGenericValidator(&m_removeMail));
    top->Add(removeMail, 0, wxLEFT | wxRIGHT | wxBOTTOM, 8);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    m_subAccountList =
        new wxListCtrl(this, ID_SUBACCOUNT_LIST, wxDefaultPosition, wxSize(100, 100), wxLC_REPORT | wxLC_SINGLE_SEL);
    m_subAccountList->SetMinSize(wxSize(100, 100));
    row->Add(m_subAccountList, 1, wxEXPAND | wxRIGHT, 8);

    auto* box = new wxStaticBoxSizer(wxVERTICAL, this, wxEmptyString);
    // Four rows of two buttons, all parented to the static box.
    auto* buttons = new wxGridSizer(4, 2, 4, 4);
    buttons->Add(new wxButton(box->GetStaticBox(), ID_ADD, _("Add")), 0, wxEXPAND);
    buttons->Add(new wxButton(box->GetStaticBox(), ID_IMPORT, _("Import")), 0, wxEXPAND);
    buttons->Add(new wxButton(box->GetStaticBox(), ID_DELETE, _("Delete")), 0, wxEXPAND);
    buttons->Add(new wxButton(box->GetStaticBox(), ID_DELETE_ALL, _("Delete ALL ")), 0, wxEXPAND);
    buttons->Add(new wxButton(box->GetStaticBox(), ID_EDIT, _("Edit")), 0, wxEXPAND);
    buttons->Add(new wxButton(box->GetStaticBox(), ID_BROADCAST, _("Broadcast")), 0, wxEXPAND);
    auto* ok = new wxButton(box->GetStaticBox(), wxID_OK, _("&OK"));
    ok->SetDefault();
    buttons->Add(ok, 0, wxEXPAND);
    buttons->Add(new wxButton(box->GetStaticBox(), wxID_CANCEL, _("&Cancel")), 0, wxEXPAND);
    box->Add(buttons, 0, wxALL, 4);
    row->Add(box, 0, wxALIGN_TOP);
    top->Add(row, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);

    // Bound at runtime on the list itself, so a double click anywhere on it runs Edit on the
    // selected row.
    m_subAccountList->Bind(wxEVT_LEFT_DCLICK, &CSubAccountsDlg::OnListDoubleClick, this);
}

void CSubAccountsDlg::OnInitDialog(wxInitDialogEvent& event)
{
    // The core is opened first, because the hint, primary user and welcome file below all come
    // from it.
    m_subAccounts.Open();
    m_addressHint = m_subAccounts.AddressHint();
    {
        CInit init;
        init.FillUserChoice(m_primaryChoice);
    }
    m_primaryUser = m_subAccounts.PrimaryUser();
    // If the gateway user is not in the choice, the choice keeps its current selection.
    m_primaryChoice->SetStringSelection(m_primaryUser);

    // Each of the two columns gets half the client width, less one pixel.
    const int half = m_subAccountList->GetClientSize().GetWidth() / 2 - 1;
    m_subAccountList->InsertColumn(0, "Sub Account", wxLIST_FORMAT_LEFT, half);
    m_subAccountList->InsertColumn(1, "Password", wxLIST_FORMAT_LEFT, half);

    // Copied before FillList, whose TransferDataToWindow shows it in the text field.
    m_welcomeFile = m_subAccounts.m_welcomeFile;
    FillList();
    // Skip lets the base dialog's init handling run as well.
    event.Skip();
}

void CSubAccountsDlg::FillList()
{
    // The core is pointed at the shown primary before its rows are read.
    m_subAccounts.SetPrimaryUser(m_primaryUser);
    m_subAccountList->DeleteAllItems();
    m_names.clear();
    long i = 0;
    for (const auto& row : m_subAccounts.Rows()) {
        m_subAccountList->InsertItem(i, row.name);
        m_subAccountList->SetItem(i, 1, kMaskedPassword);
        // Item data is the row's index into m_names. SortItems passes item data to the comparator,
        // so the link survives sorting.
        m_subAccountList->SetItemData(i, i);
        m_names.push_back(row.name);
        ++i;
    }
    SelectRow(0);
    TransferDataToWindow();
}

void CSubAccountsDlg::SelectRow(long row) { form::SelectRow(*m_subAccountList, row); }

long CSubAccountsDlg::SelectedRow() const
{
    return m_subAccountList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
}

void CSubAccountsDlg::OnPrimaryUserSelected(wxCommandEvent&)
{
    m_primaryUser = m_primaryChoice->GetStringSelection();
    FillList();
}

void CSubAccountsDlg::OnUpdateRemoveMail(wxUpdateUIEvent& event) { event.Enable(!m_subAccounts.HasDeleted()); }

// a and b are item data, that is indices into the vector that names points to. The UTF-8 bytes are
// compared, so "Zed" sorts before "adam". The result is reduced to -1, 0 or 1 and reversed while
// s_sortAscending is 0.
int wxCALLBACK CSubAccountsDlg::CompareNames(wxIntPtr a, wxIntPtr b, wxIntPtr names)
{
    const auto& list = *reinterpret_cast<const std::vector<wxString>*>(names);
    const std::string first = list.at(static_cast<size_t>(a)).utf8_string();
    const std::string second = list.at(static_cast<size_t>(b)).utf8_string();
    const int order = first.compare(second); // bytes; a shorter equal prefix comes first
    const int sign = order < 0 ? -1 : (order > 0 ? 1 : 0);
    return s_sortAscending == 0 ? -sign : sign;
}

void CSubAccountsDlg::OnColumnClick(wxListEvent&)
{
    // Sorts with the current direction, then flips it so the next click reverses.
    m_subAccountList->SortItems(&CSubAccountsDlg::CompareNames, reinterpret_cast<wxIntPtr>(&m_names));
    s_sortAscending = (s_sortAscending + 1) % 2;
}

void CSubAccountsDlg::OnListDoubleClick(wxMouseEvent& event)
{
    // A synthetic Edit click, so a double click behaves exactly like the Edit button.
    wxCommandEvent edit(wxEVT_BUTTON, ID_EDIT);
    OnEditClick(edit);
    event.Skip();
}

void CSubAccountsDlg::OnAddClick(wxCommandEvent&)
{
    // Reads the welcome path first, so the new sub-account's welcome mail uses what is typed now.
    TransferDataFromWindow();
    CSubUserInfo editor(this, wxID_ANY, "Sub Account Information", wxDefaultPosition, wxSize(400, 300),
                        wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    editor.m_heading = m_primaryUser;
    if (editor.ShowModal() == wxID_CANCEL)
        return;
    m_subAccounts.m_welcomeFile = m_welcomeFile;
    switch (m_subAccounts.Add(editor.m_userName, editor.m_password)) {
    case CSubAccountsCore::Result::Ok: break;
    case CSubAccountsCore::Result::Exists: ShowMessageBox("User already exists. "); return;
    case CSubAccountsCore::Result::Refused: ShowMessageBox("This sub account cannot be stored."); return;
    }
    FillList();
}

void CSubAccountsDlg::OnEditClick(wxCommandEvent&)
{
    TransferDataFromWindow();
    const long row = SelectedRow();
    if (row < 0) {
        ShowMessageBox(kSelectForEdit);
        return;
    }
    // The old name is read from the list's first column.
    const wxString oldName = m_subAccountList->GetItemText(row, 0);
    CSubUserInfo editor(this, wxID_ANY, "Sub Account Information", wxDefaultPosition, wxSize(400, 300),
                        wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    editor.m_heading = m_primaryUser;
    editor.m_userName = oldName;
    // The list shows only a mask, so the real password is fetched for the editor.
    m_subAccounts.GetPassword(oldName, editor.m_password); // the list shows it masked
    if (editor.ShowModal() == wxID_CANCEL)
        return;
    switch (m_subAccounts.Edit(oldName, editor.m_userName, editor.m_password)) {
    case CSubAccountsCore::Result::Ok: break;
    case CSubAccountsCore::Result::Exists: ShowMessageBox("User already exists. "); return;
    case CSubAccountsCore::Result::Refused: ShowMessageBox("This sub account cannot be stored."); return;
    }
    // FillList selects row 0. The same index is then selected again, which after a rename may hold
    // a different name, because rows come back in store order.
    FillList();
    SelectRow(row);
}

void CSubAccountsDlg::OnDeleteClick(wxCommandEvent&)
{
    const long row = SelectedRow();
    if (row < 0) {
        ShowMessageBox(kSelectForDelete);
        return;
    }
    const wxString name = m_subAccountList->GetItemText(row, 0);
    // The checkbox is read now. Once anything is deleted, OnUpdateRemoveMail disables it, so the
    // choice made at the first deletion holds for the rest of the session.
    TransferDataFromWindow();
    m_subAccounts.Delete(name, m_removeMail);
    // Only the list row is removed, without FillList. The stale m_names entry stays, but the
    // remaining rows' item data still point to their own names.
    m_subAccountList->DeleteItem(row);
    // Selects whatever row now sits at that index.
    SelectRow(row);
    m_deleted = true;
}

void CSubAccountsDlg::OnDeleteAllClick(wxCommandEvent&)
{
    TransferDataFromWindow();
    // Asks for confirmation naming the primary user; the checkbox is read again after the
    // question.
    if (!AskConfirm(wxString::Format("Delete all sub accounts for %s? ", m_primaryUser)))
        return;
    TransferDataFromWindow();
    m_subAccounts.DeleteAll(m_removeMail);
    m_subAccountList->DeleteAllItems();
    m_deleted = true;
}

void CSubAccountsDlg::OnImportClick(wxCommandEvent&)
{
    wxFileDialog dialog(this, _("Import Sub Accounts from CSV"), wxEmptyString, wxEmptyString,
                        _("Comma Separated Text Files (*.csv)|*.csv|ALL Files (*.*)|*.*"),
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() == wxID_CANCEL)
        return;
    wxString message;
    // The return value is not used; the message carries the outcome. The list is refilled in every
    // case, since a stopped import may already have added lines.
    m_subAccounts.Import(ChosenPath(dialog), message);
    FillList();
    if (!message.empty())
        ShowMessageBox(message);
}

void CSubAccountsDlg::OnBrowseWelcomeClick(wxCommandEvent&)
{
    TransferDataFromWindow();
    wxFileDialog dialog(this, _("Browse for Welcome Message"), wxEmptyString, "Welcome.txt",
                        _("TXT Files (*.txt)|*.txt|ALL Files (*.*)|*.*"), wxFD_OPEN);
    if (dialog.ShowModal() == wxID_CANCEL)
        return;
    m_welcomeFile = ChosenPath(dialog);
    // A missing file is created empty, so Edit has something to open.
    if (!wxFileName::Exists(m_welcomeFile))
        CSubAccountsCore::CreateWelcomeFile(m_welcomeFile);
    TransferDataToWindow();
}

void CSubAccountsDlg::OnEditWelcome(wxCommandEvent&)
{
    TransferDataFromWindow();
    // Opened as a document with its associated program, never run.
    if (m_welcomeFile.empty() || !GetLauncher().OpenDocument(m_welcomeFile))
        wxLogMessage("Unable to execute editor. You will need to manually edit %s", m_welcomeFile);
}

void CSubAccountsDlg::OnBroadcastClick(wxCommandEvent&)
{
    CBroadcastDlg dialog(this, wxID_ANY, "Broadcast a Message to All Sub Accounts", wxDefaultPosition, wxSize(400, 300),
                         wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxMAXIMIZE_BOX);
    if (dialog.ShowModal() == wxID_CANCEL)
        return;
    // The subject and body read from the broadcast dialog go to the current primary user's
    // sub-accounts.
    m_subAccounts.Broadcast(dialog.m_subject, dialog.m_body);
}

void CSubAccountsDlg::OnOkClick(wxCommandEvent& event)
{
    TransferDataFromWindow();
    // The welcome path is handed to the core, so Save stores it in the registry.
    m_subAccounts.m_welcomeFile = m_welcomeFile;
    bool removeFolders = false;
    // The question is asked only when removed sub-accounts left folders queued; declining keeps
    // the folders.
    if (m_subAccounts.HasQueuedFolders())
        removeFolders = AskConfirm("Delete the mailbox folders of the removed sub accounts, with all their mail?");
    // On failure the dialog stays open with every in-memory change, so OK can be tried again.
    if (!m_subAccounts.Save(removeFolders)) {
        ShowMessageBox("The sub accounts could not be saved to xsubacc.dat; nothing was changed.");
        return;
    }
    event.Skip(); // the standard OK ends the dialog
}
