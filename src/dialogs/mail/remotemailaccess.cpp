/*
 * Edits the list of remote mailboxes to fetch mail from, together with the fetch options above it.
 * The shared account list dialog drives the list, its buttons and sorting through the IDs in
 * kListIds. It calls back into this class to load, list, add, edit, delete and save. The changes
 * go to m_accounts, a store held in memory that SaveAccounts writes only after the message limit
 * passes its check.
 */
#include "dialogs/mail/remotemailaccess.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>

#include "dialogs/mail/remotemail_core.h"
#include "dialogs/mail/remotemailaccessedit.h"
#include "dialogs/settings/storedfields.h"
#include "gui/dialogframe.h"
#include "gui/formrows.h"
#include "settings/registry.h"

wxIMPLEMENT_DYNAMIC_CLASS(CRemoteMailAccess, wxDialog);

namespace {

// Shared by every instance for the life of the process.
CAccountListDialog::SortOrder g_sort;

// Built once, pairing each heading with its registry setting; the order must match the column
// indexes that CellText and CompareRows use.
std::initializer_list<ListColumn> Columns()
{
    CRegistry& reg = GetRegistry();
    static const std::initializer_list<ListColumn> columns = {{"Enabled", &reg.fm_Enabled},
                                                              {"Local User", &reg.fm_LocalUser},
                                                              {"Mail Server Type", &reg.fm_ServerType},
                                                              {"Mail Server", &reg.fm_Server},
                                                              {"TCP Port", &reg.fm_TCPPort},
                                                              {"SSL", &reg.fm_SSL},
                                                              {"Remote Username", &reg.fm_Username},
                                                              {"Remote Password", &reg.fm_Password}};
    return columns;
}

// Tells the base dialog which controls are the list and the Add, Edit, Delete and Delete All
// buttons, so their events reach the overridden methods.
constexpr CAccountListDialog::ListIds kListIds = {CRemoteMailAccess::ID_LIST, CRemoteMailAccess::ID_ADD,
                                                  CRemoteMailAccess::ID_EDIT, CRemoteMailAccess::ID_DELETE,
                                                  CRemoteMailAccess::ID_DELETE_ALL};

} // namespace

CRemoteMailAccess::CRemoteMailAccess() : CAccountListDialog(Columns(), g_sort, kListIds) {}

CRemoteMailAccess::CRemoteMailAccess(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                     const wxSize& size, long style)
    : CAccountListDialog(Columns(), g_sort, kListIds)
{
    Create(parent, id, caption, pos, size, style);
}

void CRemoteMailAccess::CreateControls()
{
    auto* top = SetColumn(this);
    auto* options = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("Fetch Mail Options")), wxVERTICAL);
    top->Add(options, 0, wxEXPAND | wxALL, 5);
    auto* checks = new wxBoxSizer(wxHORIZONTAL);
    options->Add(checks, 0, wxALL, 0);
    struct Check {
        int id;
        const char* label;
        bool* value;
    } boxes[] = {{ID_ENABLE_FETCHING, "Enable Fetching", &m_enableFetching},
                 {ID_FETCH_ASYNC, "Fetch Mail Asynchronously", &m_fetchAsync},
                 {ID_DEBUG_LOGGING, "Enable Debug Logging", &m_debugLogging}};
    // Each check box is bound through a generic validator to its bool member, so values move only
    // when TransferDataToWindow or TransferDataFromWindow runs.
    for (const Check& c : boxes) {
        auto* box = new wxCheckBox(this, c.id, wxGetTranslation(c.label));
        box->SetValidator(wxGenericValidator(c.value));
        checks->Add(box, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    }
    auto* maxRow = new wxBoxSizer(wxHORIZONTAL);
    options->Add(maxRow, 0, wxALL, 0);
    auto* maxLabel = new wxStaticText(this, wxID_STATIC, _("Maximum number of mail messages to fetch at one time"));
    SetTip(maxLabel, "This number should be kept small on a slow link");
    maxRow->Add(maxLabel, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    auto* max = new wxTextCtrl(this, ID_MAX_MESSAGES);
    // The text field is bound to m_maxMessages, whose raw text SaveAccounts checks before its
    // value is used.
    BindNumber(max, &m_maxMessages);
    maxRow->Add(max, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    top->Add(CreateList(0), 1, wxEXPAND | wxALL, 5);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    top->Add(row, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    // The button IDs match kListIds, so the base dialog handles the clicks.
    for (auto [id, label] : std::initializer_list<std::pair<int, const char*>>{
             {ID_ADD, "Add"}, {ID_EDIT, "Edit"}, {ID_DELETE, "Delete"}, {ID_DELETE_ALL, "Delete All"}})
        row->Add(new wxButton(this, id, wxGetTranslation(label)), 0, wxALL, 5);
    AddOkCancel(this, top);
}

void CRemoteMailAccess::LoadAccounts()
{
    // The store reports the limit as an int, which is then assigned into the bound field.
    int maxMessages = 0;
    m_accounts.Load(m_enableFetching, m_fetchAsync, m_debugLogging, maxMessages);
    m_maxMessages = maxMessages;
}

// Every row's item data is its index in the store and in m_rows.
void CRemoteMailAccess::ListAccounts()
{
    m_rows.clear();
    // m_rows keeps a copy of each record at the same index as its row, so sorting needs no lookup
    // in the store.
    for (size_t i = 0; i < m_accounts.GetCount(); ++i) {
        const t_CRemoteMailInfo& record = m_accounts.GetItem(i);
        auto cell = [&](int column) { return remotemail::CellText(record, column); };
        AppendRow({cell(0), cell(1), cell(2), cell(3), cell(4), cell(5), cell(6), cell(7)});
        m_rows.push_back(std::make_unique<t_CRemoteMailInfo>(record));
    }
}

int CRemoteMailAccess::CompareRows(long a, long b) const
{
    // a and b are item data, that is, store indexes; at() throws rather than read past m_rows.
    return remotemail::CompareRows(*m_rows.at(static_cast<size_t>(a)), *m_rows.at(static_cast<size_t>(b)),
                                   Sort().column, Sort().direction);
}

namespace {

// The editor's fields, each with the member of the record it stands for.
template <class Editor, class Record, class Pair> void EditorFields(Editor& editor, Record& record, Pair pair)
{
    // One list of pairs serves both directions, so a field added here is both loaded and saved.
    pair(editor.m_enabled, record.Enabled);
    pair(editor.m_ssl, record.SSL);
    pair(editor.m_localUser, record.LocalUser);
    pair(editor.m_serverType, record.ServerType);
    pair(editor.m_port, record.TCPPort);
    pair(editor.m_password, record.Password);
    pair(editor.m_username, record.Username);
    pair(editor.m_server, record.Server);
}

} // namespace

void CRemoteMailAccess::EditorToRecord(const CRemoteMailAccessEdit& editor, t_CRemoteMailInfo& record)
{
    // SaveField copies each editor field into the record.
    EditorFields(editor, record, SaveField);
}

void CRemoteMailAccess::RecordToEditor(const t_CRemoteMailInfo& record, CRemoteMailAccessEdit& editor)
{
    // LoadField copies each record member into its editor field.
    EditorFields(editor, record, LoadField);
}

bool CRemoteMailAccess::AddAccount()
{
    CRemoteMailAccessEdit editor(this, wxID_ANY, _("Remote Mail Access Edit"), wxDefaultPosition, wxSize(400, 300),
                                 kStyle);
    if (editor.ShowModal() != wxID_OK)
        return false;
    t_CRemoteMailInfo record;
    EditorToRecord(editor, record);
    // No check here: the editor's OK has already passed CheckMailbox.
    m_accounts.Add(record); // the editor refused what the store cannot carry
    return true;
}

// The edited mailbox moves to the end of the store.
bool CRemoteMailAccess::EditAccount(long row)
{
    // The item data is the store index, which stays right after sorting changes the row order.
    const size_t index = static_cast<size_t>(m_list->GetItemData(row));
    CRemoteMailAccessEdit editor(this, wxID_ANY, _("Remote Mail Access Edit"), wxDefaultPosition, wxSize(400, 300),
                                 kStyle);
    RecordToEditor(m_accounts.GetItem(index), editor);
    if (editor.ShowModal() != wxID_OK)
        return false;
    t_CRemoteMailInfo record;
    EditorToRecord(editor, record);
    // The old record is removed before the edited one is added, so `index` still names the old
    // record.
    m_accounts.Remove(index);
    m_accounts.Add(record);
    return true;
}

// The store index comes from the item data, not from the row's position.
void CRemoteMailAccess::DeleteAccount(long row) { m_accounts.Remove(static_cast<size_t>(m_list->GetItemData(row))); }

void CRemoteMailAccess::DeleteAllAccounts() { m_accounts.Clear(); }

bool CRemoteMailAccess::SaveAccounts()
{
    // The check boxes and the message field are read into their members first, so the check and
    // the save see what is on screen.
    TransferDataFromWindow();
    // Anything outside 0 to 9999 shows the message and returns false before anything is written.
    if (const wxString refusal = remotemail::MaxMessagesRefusal(m_maxMessages.text); !refusal.empty()) {
        ShowMessageBox(refusal);
        return false;
    }
    if (!m_accounts.Save(m_enableFetching, m_fetchAsync, m_debugLogging, m_maxMessages.Value())) {
        ShowMessageBox("The remote mailboxes could not be saved.");
        return false;
    }
    return true;
}
