#include "dialogs/settings/zibpage.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/valgen.h>
#include <wx/valtext.h>

#include "dialers/ipdialzib.h"
#include "dialogs/settings/settingspage.h"
#include "gui/dialogframe.h"
#include "gui/formrows.h"

wxIMPLEMENT_DYNAMIC_CLASS(CZIBPage, wxPanel);

// clang-format off
wxBEGIN_EVENT_TABLE(CZIBPage, wxPanel)
    EVT_BUTTON(ID_SET_SSID, CZIBPage::OnSetSSIDClick)
    EVT_BUTTON(ID_SET_PSK, CZIBPage::OnSetPSKClick)
    EVT_BUTTON(ID_SET_ADMIN, CZIBPage::OnSetAdminClick)
    EVT_BUTTON(ID_FACTORY_DEFAULTS, CZIBPage::OnFactoryDefaultsClick)
    EVT_BUTTON(ID_WEB_ADMIN, CZIBPage::OnWebAdminClick)
wxEND_EVENT_TABLE()
// clang-format on

CZIBPage::CZIBPage(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
{
    CreateSettingsPage(*this, parent, id, pos, size, style);
}

void CZIBPage::CreateControls()
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);

    auto* connection = new wxStaticBoxSizer(wxVERTICAL, this, _("Connection Settings"));
    auto* idleRow = new wxBoxSizer(wxHORIZONTAL);
    idleRow->Add(new wxStaticText(this, wxID_STATIC, _("Maximum Idle Time: ")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 4);
    auto* idle = new wxTextCtrl(this, ID_IDLE, wxEmptyString, wxDefaultPosition, wxSize(60, -1));
    idle->SetValidator(wxGenericValidator(&m_core.idleMinutes));
    idleRow->Add(idle, 0, wxALIGN_CENTER_VERTICAL | wxALL, 4);
    idleRow->Add(new wxStaticText(this, wxID_STATIC, _("(minutes, 0=infinite)")), 0, wxALIGN_CENTER_VERTICAL | wxALL,
                 4);
    connection->Add(idleRow, 0, wxALL, 2);
    auto* signalRow = new wxBoxSizer(wxHORIZONTAL);
    auto* signal = new wxTextCtrl(this, ID_SIGNAL, wxEmptyString, wxDefaultPosition, wxSize(60, -1));
    signal->SetValidator(wxGenericValidator(&m_core.signal));
    signalRow->Add(signal, 0, wxALIGN_CENTER_VERTICAL | wxALL, 4);
    signalRow->Add(new wxStaticText(this, wxID_STATIC, _("Signal level cutoff. 0 to disable signal monitor")), 0,
                   wxALIGN_CENTER_VERTICAL | wxALL, 4);
    connection->Add(signalRow, 0, wxALL, 2);
    top->Add(connection, 0, wxEXPAND | wxALL, 5);

    auto* firewall = new wxStaticBoxSizer(wxVERTICAL, this, _("Firewall Management"));
    AddCheck(this, firewall, ID_IPDIAL, "Update firewall settings when using broadband connections", &m_core.ipdial);
    AddCheck(this, firewall, ID_REMOTE, "Enable remote management", &m_core.remote);
    const wxString choices[] = {_("&Block all except email and lumo (recommended)"),
                                _("&Block all except email, lumo, and DNS"),
                                _("&Block all except email, lumo, DNS, and FTP"), _("&Don't modify filters"),
                                _("&Allow all outbound traffic (not recommended)")};
    auto* options = new wxRadioBox(this, ID_FIREWALL, _("Firewall Options"), wxDefaultPosition, wxDefaultSize, 5,
                                   choices, 1, wxRA_SPECIFY_COLS);
    options->SetSelection(0);
    options->SetValidator(wxGenericValidator(&m_core.firewall));
    firewall->Add(options, 0, wxEXPAND | wxALL, 4);
    top->Add(firewall, 0, wxEXPAND | wxALL, 5);

    auto* device = new wxStaticBoxSizer(wxVERTICAL, this, _("Device Management"));
    auto* hostRow = new wxBoxSizer(wxHORIZONTAL);
    hostRow->Add(new wxStaticText(this, wxID_STATIC, _("IP Host:Port")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 4);
    const wxString presets[] = {"192.168.10.1:5454"};
    auto* hostPort =
        new wxComboBox(this, ID_HOSTPORT, wxEmptyString, wxDefaultPosition, wxSize(200, -1), 1, presets, wxCB_DROPDOWN);
    hostPort->SetValidator(wxGenericValidator(&m_core.hostPort));
    hostRow->Add(hostPort, 1, wxALIGN_CENTER_VERTICAL | wxALL, 4);
    device->Add(hostRow, 0, wxEXPAND | wxALL, 2);

    auto* access = new wxStaticBoxSizer(wxVERTICAL, this, _("Access Restrictions"));
    auto* grid = new wxFlexGridSizer(3, 4, 6);
    grid->AddGrowableCol(1);
    auto row = [&](const char* label, int fieldId, wxString* value, long style, int buttonId, wxTextCtrl*& field,
                   wxButton*& button) {
        AddLabel(this, grid, label);
        field = new wxTextCtrl(this, fieldId, wxEmptyString, wxDefaultPosition, wxSize(200, -1), style);
        field->SetValidator(wxTextValidator(wxFILTER_NONE, value));
        grid->Add(field, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL);
        button = new wxButton(this, buttonId, _("Set"));
        grid->Add(button, 0, wxALIGN_CENTER_VERTICAL);
    };
    row("WiFi SSID:", ID_SSID, &m_core.ssid, 0, ID_SET_SSID, m_ssidField, m_setSSID);
    // The key and the admin password are secrets: shown masked.
    row("WPA Pre Shared Key:", ID_PSK, &m_core.psk, wxTE_PASSWORD, ID_SET_PSK, m_pskField, m_setPSK);
    row("Admin Password:", ID_ADMIN, &m_core.admin, wxTE_PASSWORD, ID_SET_ADMIN, m_adminField, m_setAdmin);
    access->Add(grid, 0, wxEXPAND | wxALL, 4);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_factoryDefaults = new wxButton(this, ID_FACTORY_DEFAULTS, _("Factory Defaults"));
    buttons->Add(m_factoryDefaults, 0, wxALL, 4);
    m_webAdmin = new wxButton(this, ID_WEB_ADMIN, _("Web Admin"));
    buttons->Add(m_webAdmin, 0, wxALL, 4);
    access->Add(buttons, 0, wxALL, 2);
    device->Add(access, 0, wxEXPAND | wxALL, 4);
    top->Add(device, 0, wxEXPAND | wxALL, 5);
}

bool CZIBPage::LoadPage()
{
    m_core.Load();
    TransferDataToWindow();
    return true;
}

void CZIBPage::EnableAccessControls(bool enable)
{
    for (wxWindow* w : std::initializer_list<wxWindow*>{m_ssidField, m_pskField, m_adminField, m_setSSID, m_setPSK,
                                                        m_setAdmin, m_factoryDefaults, m_webAdmin})
        if (w)
            w->Enable(enable);
}

wxString CZIBPage::CheckPage()
{
    TransferDataFromWindow();
    return m_core.Check();
}

// The values reach the settings only when every check passed.
bool CZIBPage::SavePage() { return SaveCheckedPage(*this); }

void CZIBPage::SetAccess(CZIBPageCore::Access which)
{
    TransferDataFromWindow();
    EnableAccessControls(false);
    wxString message;
    {
        wxBusyCursor busy;
        message = m_core.SetAccess(which);
    }
    EnableAccessControls(true);
    ShowRefusal(message);
}

void CZIBPage::OnSetSSIDClick(wxCommandEvent&) { SetAccess(CZIBPageCore::ACCESS_SSID); }
void CZIBPage::OnSetPSKClick(wxCommandEvent&) { SetAccess(CZIBPageCore::ACCESS_PSK); }
void CZIBPage::OnSetAdminClick(wxCommandEvent&) { SetAccess(CZIBPageCore::ACCESS_ADMIN); }

void CZIBPage::OnFactoryDefaultsClick(wxCommandEvent&)
{
    EnableAccessControls(false);
    wxString message;
    {
        wxBusyCursor busy;
        message = m_core.FactoryDefaults();
    }
    if (message.empty()) {
        // The three access fields show empty; the others keep what was typed.
        const CZIBPageCore reset = m_core;
        TransferDataFromWindow();
        m_core.ssid = reset.ssid;
        m_core.psk = reset.psk;
        m_core.admin = reset.admin;
        TransferDataToWindow();
    }
    EnableAccessControls(true);
    ShowRefusal(message);
}

void CZIBPage::OnWebAdminClick(wxCommandEvent&) { OpenRouterWebPage(); }
