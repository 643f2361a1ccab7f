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
#include "gui/dialogframe.h"
#include "settings/registry.h"

wxIMPLEMENT_DYNAMIC_CLASS(CRemoteMailAccess, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(CRemoteMailAccess, CPersistentDialog)
    EVT_INIT_DIALOG(CRemoteMailAccess::OnInitDialog)
    EVT_LIST_COL_CLICK(ID_LIST, CRemoteMailAccess::OnColumnClick)
    EVT_BUTTON(ID_ADD, CRemoteMailAccess::OnAddClick)
    EVT_BUTTON(ID_EDIT, CRemoteMailAccess::OnEditClick)
    EVT_BUTTON(ID_DELETE, CRemoteMailAccess::OnDeleteClick)
    EVT_BUTTON(ID_DELETE_ALL, CRemoteMailAccess::OnDeleteAllClick)
    EVT_BUTTON(wxID_OK, CRemoteMailAccess::OnOkClick)
wxEND_EVENT_TABLE()
// clang-format on

namespace {

// Shared by every instance for the life of the process.
int g_sortColumn = 0;
int g_sortDirection = 0;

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

int wxCALLBACK CompareItems(wxIntPtr a, wxIntPtr b, wxIntPtr rows)
{
    const auto& all = *reinterpret_cast<const t_CRemoteMailInfoArray*>(rows);
    return remotemail::CompareRows(*all.at(static_cast<size_t>(a)), *all.at(static_cast<size_t>(b)), g_sortColumn,
                                   g_sortDirection);
}

} // namespace

CRemoteMailAccess::CRemoteMailAccess() { Init(); }

CRemoteMailAccess::CRemoteMailAccess(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                     const wxSize& size, long style)
{
    Init();
    Create(parent, id, caption, pos, size, style);
}

bool CRemoteMailAccess::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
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
CRemoteMailAccess::~CRemoteMailAccess() { StoreColumnWidths(); }

void CRemoteMailAccess::StoreColumnWidths()
{
    if (m_list && m_list->GetColumnCount() > 0)
        ::StoreColumnWidths(*m_list, Columns());
}

void CRemoteMailAccess::Init()
{
    m_list = nullptr;
    m_maxMessages = 10;
    m_debugLogging = false;
    m_enableFetching = true;
    m_fetchAsync = false;
}

void CRemoteMailAccess::CreateControls()
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);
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
    for (const Check& c : boxes) {
        auto* box = new wxCheckBox(this, c.id, wxGetTranslation(c.label));
        box->SetValidator(wxGenericValidator(c.value));
        checks->Add(box, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    }
    auto* maxRow = new wxBoxSizer(wxHORIZONTAL);
    options->Add(maxRow, 0, wxALL, 0);
    auto* maxLabel = new wxStaticText(this, wxID_STATIC, _("Maximum number of mail messages to fetch at one time"));
    maxLabel->SetToolTip(_("This number should be kept small on a slow link"));
    maxLabel->SetHelpText(_("This number should be kept small on a slow link"));
    maxRow->Add(maxLabel, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    auto* max = new wxTextCtrl(this, ID_MAX_MESSAGES);
    max->SetValidator(wxGenericValidator(&m_maxMessages));
    maxRow->Add(max, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    m_list = new wxListCtrl(this, ID_LIST, wxDefaultPosition, wxSize(300, 200), wxLC_REPORT);
    top->Add(m_list, 1, wxEXPAND | wxALL, 5);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    top->Add(row, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    for (auto [id, label] : std::initializer_list<std::pair<int, const char*>>{
             {ID_ADD, "Add"}, {ID_EDIT, "Edit"}, {ID_DELETE, "Delete"}, {ID_DELETE_ALL, "Delete All"}})
        row->Add(new wxButton(this, id, wxGetTranslation(label)), 0, wxALL, 5);
    auto* buttons = new wxStdDialogButtonSizer;
    auto* ok = new wxButton(this, wxID_OK, _("&OK"));
    ok->SetDefault();
    buttons->AddButton(ok);
    buttons->AddButton(new wxButton(this, wxID_CANCEL, _("&Cancel")));
    buttons->Realize();
    top->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    m_list->Bind(wxEVT_LEFT_DCLICK, &CRemoteMailAccess::OnListDoubleClick, this);
}

void CRemoteMailAccess::OnInitDialog(wxInitDialogEvent& event)
{
    m_accounts.Load(m_enableFetching, m_fetchAsync, m_debugLogging, m_maxMessages);
    InsertColumns(*m_list, Columns());
    TransferDataToWindow();
    FillList();
    event.Skip();
}

void CRemoteMailAccess::FillList()
{
    m_list->DeleteAllItems();
    m_rows.clear();
    for (size_t i = 0; i < m_accounts.GetCount(); ++i) {
        const t_CRemoteMailInfo& record = m_accounts.GetItem(i);
        const long row = static_cast<long>(i);
        m_list->InsertItem(row, remotemail::CellText(record, 0));
        for (int c = 1; c < 8; ++c)
            m_list->SetItem(row, c, remotemail::CellText(record, c));
        m_list->SetItemData(row, static_cast<long>(i));
        m_rows.push_back(std::make_unique<t_CRemoteMailInfo>(record));
    }
    SelectRow(0);
    TransferDataToWindow();
}

void CRemoteMailAccess::SelectRow(long row)
{
    if (row >= m_list->GetItemCount())
        return;
    m_list->SetFocus();
    m_list->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                         wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    m_list->EnsureVisible(row);
}

void CRemoteMailAccess::OnColumnClick(wxListEvent& event)
{
    g_sortColumn = event.GetColumn();
    g_sortDirection = (g_sortDirection + 1) % 2;
    m_list->SortItems(CompareItems, reinterpret_cast<wxIntPtr>(&m_rows));
}

long CRemoteMailAccess::FirstSelected() const
{
    return m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
}

void CRemoteMailAccess::EditorToRecord(const CRemoteMailAccessEdit& editor, t_CRemoteMailInfo& record)
{
    record.Enabled = editor.m_enabled;
    record.SSL = editor.m_ssl;
    record.LocalUser = editor.m_localUser;
    record.ServerType = editor.m_serverType;
    record.TCPPort = editor.m_port;
    record.Password = editor.m_password;
    record.Username = editor.m_username;
    record.Server = editor.m_server;
}

void CRemoteMailAccess::RecordToEditor(const t_CRemoteMailInfo& record, CRemoteMailAccessEdit& editor)
{
    editor.m_enabled = record.Enabled;
    editor.m_ssl = record.SSL;
    editor.m_localUser = record.LocalUser;
    editor.m_serverType = record.ServerType;
    editor.m_port = record.TCPPort;
    editor.m_password = record.Password;
    editor.m_username = record.Username;
    editor.m_server = record.Server;
}

void CRemoteMailAccess::OnAddClick(wxCommandEvent&)
{
    CRemoteMailAccessEdit editor(this, wxID_ANY, _("Remote Mail Access Edit"), wxDefaultPosition, wxSize(400, 300),
                                 kStyle);
    if (editor.ShowModal() != wxID_OK)
        return;
    t_CRemoteMailInfo record;
    EditorToRecord(editor, record);
    m_accounts.Add(record); // the editor refused what the store cannot carry
    FillList();
}

void CRemoteMailAccess::OnEditClick(wxCommandEvent&)
{
    TransferDataFromWindow();
    const long row = FirstSelected();
    if (row == -1) {
        ShowMessageBox(kSelectForEdit);
        return;
    }
    const size_t index = static_cast<size_t>(m_list->GetItemData(row));
    CRemoteMailAccessEdit editor(this, wxID_ANY, _("Remote Mail Access Edit"), wxDefaultPosition, wxSize(400, 300),
                                 kStyle);
    RecordToEditor(m_accounts.GetItem(index), editor);
    if (editor.ShowModal() != wxID_OK)
        return;
    t_CRemoteMailInfo record;
    EditorToRecord(editor, record);
    m_accounts.Remove(index);
    m_accounts.Add(record);
    FillList();
}

void CRemoteMailAccess::OnDeleteClick(wxCommandEvent&)
{
    const long row = FirstSelected();
    if (row == -1) {
        ShowMessageBox(kSelectForDelete);
        return;
    }
    m_accounts.Remove(static_cast<size_t>(m_list->GetItemData(row)));
    FillList();
}

void CRemoteMailAccess::OnDeleteAllClick(wxCommandEvent&)
{
    m_accounts.Clear();
    FillList();
}

void CRemoteMailAccess::OnOkClick(wxCommandEvent& event)
{
    TransferDataFromWindow();
    if (!m_accounts.Save(m_enableFetching, m_fetchAsync, m_debugLogging, m_maxMessages)) {
        ShowMessageBox("The remote mailboxes could not be saved.");
        return;
    }
    event.Skip();
}

void CRemoteMailAccess::OnListDoubleClick(wxMouseEvent&)
{
    wxCommandEvent click;
    OnEditClick(click);
}

wxBitmap CRemoteMailAccess::GetBitmapResource(const wxString&) { return wxNullBitmap; }
wxIcon CRemoteMailAccess::GetIconResource(const wxString&) { return wxNullIcon; }
