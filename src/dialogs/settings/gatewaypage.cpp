#include "dialogs/settings/gatewaypage.h"

#include <tuple>

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>
#include <wx/valtext.h>

#include "gui/formrows.h"

wxIMPLEMENT_DYNAMIC_CLASS(CGatewayPage, wxPanel);

wxBEGIN_EVENT_TABLE(CGatewayPage, wxPanel)
    EVT_CHECKBOX(ID_TIMEOUT_OVERRIDE, CGatewayPage::OnOverrideTimeouts)
    EVT_CHECKBOX(ID_PROTECT_SETTINGS, CGatewayPage::OnProtectSettings)
wxEND_EVENT_TABLE()

CGatewayPage::CGatewayPage(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
{
    Create(parent, id, pos, size, style);
}

bool CGatewayPage::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
{
    SetExtraStyle(wxWS_EX_VALIDATE_RECURSIVELY);
    wxPanel::Create(parent, id, pos, size, style, "panel");
    CreateControls();
    GetSizer()->SetSizeHints(this);
    LoadPage();
    return true;
}

void CGatewayPage::CreateControls()
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);
    auto label = [&](wxSizer* s, const char* text, int id = wxID_STATIC) {
        s->Add(new wxStaticText(this, id, wxGetTranslation(text)), 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL);
    };
    auto text = [&](wxSizer* s, int id, wxString* value, int chars, long style = 0) {
        auto* field = new wxTextCtrl(this, id, wxEmptyString, wxDefaultPosition, FieldSize(this, chars), style);
        field->SetValidator(wxTextValidator(wxFILTER_NONE, value));
        s->Add(field, 0, wxALIGN_CENTER_VERTICAL);
    };
    auto box = [&](const char* title) {
        auto* b = new wxStaticBoxSizer(wxVERTICAL, this, wxGetTranslation(title));
        auto* grid = new wxFlexGridSizer(2, 4, 6);
        b->Add(grid, 0, wxALL, 4);
        top->Add(b, 0, wxEXPAND | wxALL, 4);
        return std::make_pair(b, grid);
    };

    auto [account, ag] = box("Account Information");
    label(ag, "Real Full Name:");
    text(ag, ID_REALNAME, &m_core.realName, 28);
    label(ag, "Assigned User Name:");
    text(ag, ID_USER, &m_core.user, 24); // an address: name@boat.example
    label(ag, "Password:");
    text(ag, ID_PASSWORD, &m_core.password, 20, wxTE_PASSWORD);

    auto [server, sg] = box("Gateway Parameters - Do not modify");
    label(sg, "Gateway:");
    m_hostBox = new wxComboBox(this, ID_HOST, wxEmptyString, wxDefaultPosition, wxSize(200, -1));
    m_hostBox->SetValidator(wxGenericValidator(&m_core.host));
    sg->Add(m_hostBox, 0);
    label(sg, "TCP/IP Port #:");
    m_portBox =
        new wxComboBox(this, ID_PORT, wxEmptyString, wxDefaultPosition, wxSize(100, -1), 0, nullptr, wxCB_READONLY);
    m_portBox->SetValidator(wxGenericValidator(&m_core.port));
    sg->Add(m_portBox, 0);

    auto [timeouts, tg] = box("Network Timeouts");
    auto* override = new wxCheckBox(this, ID_TIMEOUT_OVERRIDE, _("Override default network timeouts"));
    override->SetValidator(wxGenericValidator(&m_core.timeoutOverride));
    tg->Add(override, 0);
    tg->AddSpacer(0);
    label(tg, "Seconds before connection timeout:", ID_CONNECT_TIMEOUT_LABEL);
    auto* connect = new wxTextCtrl(this, ID_CONNECT_TIMEOUT, wxEmptyString, wxDefaultPosition, wxSize(60, -1));
    connect->SetValidator(wxGenericValidator(&m_core.connectTimeout));
    tg->Add(connect, 0);
    label(tg, "Seconds before send/receive timeout:", ID_TRANSFER_TIMEOUT_LABEL);
    auto* transfer = new wxTextCtrl(this, ID_TRANSFER_TIMEOUT, wxEmptyString, wxDefaultPosition, wxSize(60, -1));
    transfer->SetValidator(wxGenericValidator(&m_core.transferTimeout));
    tg->Add(transfer, 0);

    auto [access, xg] = box("Access Restrictions");
    size_t row = 0;
    for (auto [id, text, value] :
         {std::make_tuple(int(ID_PROTECT_SETTINGS), "Protect settings", &m_core.protectSettings),
          std::make_tuple(int(ID_PROTECT_SPOOL), "Protect spool folder", &m_core.protectSpool),
          std::make_tuple(int(ID_PROTECT_ACCOUNTS), "Protect account management", &m_core.protectAccounts)}) {
        auto* c = new wxCheckBox(this, id, wxGetTranslation(text));
        c->SetValidator(wxGenericValidator(value));
        access->Insert(row++, c, 0, wxLEFT | wxTOP, 4);
    }
    label(xg, "Enter Password:", ID_ENTER_PASSWORD_LABEL);
    text(xg, ID_ENTER_PASSWORD, &m_core.enterPassword, 20, wxTE_PASSWORD);
    label(xg, "Verify Password:", ID_VERIFY_PASSWORD_LABEL);
    text(xg, ID_VERIFY_PASSWORD, &m_core.verifyPassword, 20, wxTE_PASSWORD);
}

bool CGatewayPage::LoadPage()
{
    m_core.Load();
    m_hostBox->Clear();
    for (const wxString& name : m_core.hostNames)
        m_hostBox->Append(name);
    m_portBox->Clear();
    for (const wxString& name : m_core.portNames)
        m_portBox->Append(name);
    EnablePasswordControls(m_core.protectSettings);
    EnableTimeoutControls(m_core.timeoutOverride);
    TransferDataToWindow();
    return true;
}

wxString CGatewayPage::CheckPage()
{
    TransferDataFromWindow();
    CGatewayPageCore copy = m_core;
    return copy.Check();
}

bool CGatewayPage::SavePage()
{
    TransferDataFromWindow();
    wxString message;
    m_accountApplied = m_core.Save(message);
    if (!message.empty()) {
        wxMessageBox(message, "Message", wxOK | wxCENTRE);
        return false;
    }
    TransferDataToWindow();
    return true;
}

void CGatewayPage::OnOverrideTimeouts(wxCommandEvent&)
{
    TransferDataFromWindow();
    EnableTimeoutControls(m_core.timeoutOverride);
}

void CGatewayPage::OnProtectSettings(wxCommandEvent&)
{
    TransferDataFromWindow();
    EnablePasswordControls(m_core.protectSettings);
}

void CGatewayPage::EnablePasswordControls(bool enable)
{
    for (int id : {ID_ENTER_PASSWORD_LABEL, ID_ENTER_PASSWORD, ID_VERIFY_PASSWORD_LABEL, ID_VERIFY_PASSWORD,
                   ID_PROTECT_SPOOL, ID_PROTECT_ACCOUNTS})
        FindWindow(id)->Enable(enable);
}

void CGatewayPage::EnableTimeoutControls(bool enable)
{
    for (int id : {ID_CONNECT_TIMEOUT_LABEL, ID_CONNECT_TIMEOUT, ID_TRANSFER_TIMEOUT_LABEL, ID_TRANSFER_TIMEOUT})
        FindWindow(id)->Enable(enable);
}

void CGatewayPage::EnableServerControls(bool hostPortAndConnect, bool transfer)
{
    for (int id : {ID_HOST, ID_PORT, ID_CONNECT_TIMEOUT, ID_CONNECT_TIMEOUT_LABEL})
        FindWindow(id)->Enable(hostPortAndConnect);
    for (int id : {ID_TRANSFER_TIMEOUT, ID_TRANSFER_TIMEOUT_LABEL})
        FindWindow(id)->Enable(transfer);
}
