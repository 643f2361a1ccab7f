/*
 * Builds the editor for one remote mailbox, with each control tied to a member field by a
 * validator, except the two choices, which are filled and read directly. OnInitDialog fills the
 * local-user list and the type list from remotemail::kMailboxTypes. When m_serverType is empty, it
 * treats the record as new and applies the first type's preset. Picking another type reapplies
 * that type's server, port and SSL values and keeps what was typed in the other fields. OK checks
 * the port text and then the assembled record; any problem keeps the dialog open, otherwise the
 * default OK handling closes it and the caller reads the members.
 */
#include "dialogs/mail/remotemailaccessedit.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/gbsizer.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>
#include <wx/valtext.h>

#include "dialogs/mail/remotemail_core.h"
#include "gui/dialogframe.h"
#include "gui/formrows.h"
#include "settings/init.h"

wxIMPLEMENT_DYNAMIC_CLASS(CRemoteMailAccessEdit, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(CRemoteMailAccessEdit, wxDialog)
    EVT_INIT_DIALOG(CRemoteMailAccessEdit::OnInitDialog)
    EVT_CHOICE(ID_TYPE, CRemoteMailAccessEdit::OnMailboxTypeSelected)
    EVT_BUTTON(wxID_OK, CRemoteMailAccessEdit::OnOkClick)
wxEND_EVENT_TABLE()
// clang-format on

CRemoteMailAccessEdit::CRemoteMailAccessEdit(wxWindow* parent, wxWindowID id, const wxString& caption,
                                             const wxPoint& pos, const wxSize& size, long style)
{
    Create(parent, id, caption, pos, size, style);
}

void CRemoteMailAccessEdit::CreateControls()
{
    auto* top = SetColumn(this);
    auto* grid = new wxGridBagSizer(0, 0);
    top->Add(grid, 1, wxEXPAND | wxALL, 5);
    // Puts a translated, right-aligned caption in column 0 of the given grid row.
    auto label = [&](const char* text, int row) {
        grid->Add(new wxStaticText(this, wxID_STATIC, wxGetTranslation(text)), wxGBPosition(row, 0), wxGBSpan(1, 1),
                  wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    };
    // The Enable box takes column 0 of row 0, where the other rows have their captions, and is
    // bound to m_enabled.
    auto* enable = new wxCheckBox(this, ID_ENABLE, _("Enable"));
    enable->SetValidator(wxGenericValidator(&m_enabled));
    grid->Add(enable, wxGBPosition(0, 0), wxGBSpan(1, 1), wxALL, 5);
    label("Local User", 1);
    m_localUserChoice = new wxChoice(this, ID_LOCAL_USER);
    grid->Add(m_localUserChoice, wxGBPosition(1, 1), wxGBSpan(1, 1), wxEXPAND | wxALL, 5);
    label("MailBox Type", 2);
    m_typeChoice = new wxChoice(this, ID_TYPE);
    grid->Add(m_typeChoice, wxGBPosition(2, 1), wxGBSpan(1, 1), wxEXPAND | wxALL, 5);
    // The three text rows are built from this table, each bound to its wxString member with no
    // character filter. Starting at row 3, user name lands on row 3, password (masked) on 4 and
    // server on 5, which leaves row 6 for the port.
    struct Field {
        const char* label;
        int id;
        wxString* value;
        long style;
    } fields[] = {{"Remote User Name", ID_USERNAME, &m_username, 0},
                  {"Remote Password", ID_PASSWORD, &m_password, wxTE_PASSWORD},
                  {"Server Name", ID_SERVER, &m_server, 0}};
    int row = 3;
    for (const Field& f : fields) {
        label(f.label, row);
        auto* text = new wxTextCtrl(this, f.id, wxEmptyString, wxDefaultPosition, wxSize(200, -1), f.style);
        text->SetValidator(wxTextValidator(wxFILTER_NONE, f.value));
        grid->Add(text, wxGBPosition(row++, 1), wxGBSpan(1, 1), wxEXPAND | wxALL, 5);
    }
    label("TCP Port", row);
    auto* portRow = new wxBoxSizer(wxHORIZONTAL);
    auto* port = new wxTextCtrl(this, ID_PORT);
    // The port is bound to m_port, a NumberText; OnOkClick checks its text and then reads its
    // Value().
    BindNumber(port, &m_port);
    portRow->Add(port, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
    auto* ssl = new wxCheckBox(this, ID_SSL, _("SSL"));
    ssl->SetValidator(wxGenericValidator(&m_ssl));
    portRow->Add(ssl, 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(portRow, wxGBPosition(row, 1), wxGBSpan(1, 1), wxALL, 5);
    // Only the input column grows when the dialog is resized.
    grid->AddGrowableCol(1);

    AddOkCancel(this, top);
}

void CRemoteMailAccessEdit::OnInitDialog(wxInitDialogEvent&)
{
    {
        // The braces end the CInit object's life as soon as the choice is filled.
        CInit init;
        init.FillUserChoice(m_localUserChoice);
    }
    // The stored user is matched without regard to case. With no match, the selection stays
    // wxNOT_FOUND, and OK then reads an empty selection.
    if (!m_localUser.empty()) {
        m_localUserChoice->SetSelection(wxNOT_FOUND);
        for (unsigned i = 0; i < m_localUserChoice->GetCount(); ++i)
            if (m_localUserChoice->GetString(i).CmpNoCase(m_localUser) == 0) {
                m_localUserChoice->SetSelection(static_cast<int>(i));
                break;
            }
    } else if (m_localUserChoice->GetCount() > 0) {
        m_localUserChoice->SetSelection(0);
    }
    for (const auto& type : remotemail::kMailboxTypes)
        m_typeChoice->Append(type.label);
    if (!m_serverType.empty()) {
        m_typeChoice->SetSelection(remotemail::FindType(m_serverType));
    } else {
        // An empty type marks a new record: table entry 0 supplies type, server, port and SSL, and
        // the mailbox starts enabled; user name and password stay as given.
        t_CRemoteMailInfo preset;
        remotemail::ApplyType(0, preset);
        m_serverType = preset.ServerType;
        m_typeChoice->SetSelection(0);
        m_server = preset.Server;
        m_port = preset.TCPPort;
        m_ssl = preset.SSL;
        m_enabled = true;
    }
    TransferDataToWindow();
}

void CRemoteMailAccessEdit::OnMailboxTypeSelected(wxCommandEvent&)
{
    const int index = m_typeChoice->GetSelection();
    if (index == wxNOT_FOUND)
        return;
    // Pulls the typed values first, so user name, password and Enable survive the
    // TransferDataToWindow below.
    TransferDataFromWindow();
    t_CRemoteMailInfo info;
    // Seeded with the typed server, so whatever ApplyType leaves in Server comes back into
    // m_server unchanged.
    info.Server = m_server;
    remotemail::ApplyType(static_cast<size_t>(index), info);
    m_serverType = info.ServerType;
    m_server = info.Server;
    m_port = info.TCPPort;
    m_ssl = info.SSL;
    TransferDataToWindow();
}

void CRemoteMailAccessEdit::OnOkClick(wxCommandEvent& event)
{
    TransferDataFromWindow();
    // A scratch record is assembled only for the two checks below.
    t_CRemoteMailInfo info;
    info.Server = m_server;
    info.Username = m_username;
    info.Password = m_password;
    info.TCPPort = m_port.Value();
    info.LocalUser = m_localUserChoice->GetStringSelection();
    // A stored type the table does not know stays as it was.
    const int type = m_typeChoice->GetSelection();
    info.ServerType = type == wxNOT_FOUND ? m_serverType : wxString(remotemail::kMailboxTypes[type].protocol);
    // The port text is checked first; the mailbox check runs only when the port passes, so at most
    // one problem is shown.
    wxString problem = remotemail::CheckPortText(m_port.text);
    if (problem.empty())
        problem = remotemail::CheckMailbox(info);
    if (!problem.empty()) {
        // Returning without Skip keeps the dialog open with the user's entries.
        ShowMessageBox(problem);
        return;
    }
    // These two are written back only after both checks pass. Skip then lets the default OK
    // handler transfer the data and end the modal loop.
    m_localUser = info.LocalUser;
    m_serverType = info.ServerType;
    event.Skip();
}
