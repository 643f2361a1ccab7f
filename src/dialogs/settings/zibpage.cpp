/*
 * The router's settings page, built on a CZIBPageCore that holds every value the page shows.
 * CreateControls ties each control to a member of m_core, so TransferDataToWindow and
 * TransferDataFromWindow move values between the controls and m_core. LoadPage fills m_core from
 * the settings and then the controls; CheckPage and SavePage hand the page to shared helpers. The
 * Set and Factory Defaults buttons act on the router at once: they disable the access controls,
 * call m_core under a busy cursor, enable the controls again and pass the resulting message to
 * ShowRefusal.
 */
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

CZIBPage::CZIBPage(wxWindow* parent, wxWindowID id) { CreateSettingsPage(*this, parent, id); }

void CZIBPage::CreateControls(wxBoxSizer* top)
{

    auto* connection = AddBox(this, top, "Connection Settings");
    // Three columns: the label, the number and the unit note, so the note sits to the right of the
    // field.
    auto* idleRow = new wxFlexGridSizer(3, 0, 8);
    AddLabel(this, idleRow, "Maximum Idle Time: ");
    AddNumber(this, idleRow, ID_IDLE, &m_core.idleMinutes);
    AddLabel(this, idleRow, "(minutes, 0=infinite)");
    connection->Add(idleRow, 0, wxALL, 6);
    // Two columns with no leading label: the number comes first and its explanation follows it.
    auto* signalRow = new wxFlexGridSizer(2, 0, 8);
    AddNumber(this, signalRow, ID_SIGNAL, &m_core.signal);
    AddLabel(this, signalRow, "Signal level cutoff. 0 to disable signal monitor");
    connection->Add(signalRow, 0, wxALL, 6);

    auto* firewall = AddBox(this, top, "Firewall Management");
    AddCheck(this, firewall, ID_IPDIAL, "Update firewall settings when using broadband connections", &m_core.ipdial);
    AddCheck(this, firewall, ID_REMOTE, "Enable remote management", &m_core.remote);
    AddRadioBox(this, firewall, ID_FIREWALL, "Firewall Options",
                {"&Block all except email and lumo (recommended)", "&Block all except email, lumo, and DNS",
                 "&Block all except email, lumo, DNS, and FTP", "&Don't modify filters",
                 "&Allow all outbound traffic (not recommended)"},
                &m_core.firewall);

    // AddGroup fills `device` through its last argument, so the access group below can be nested
    // inside the device box.
    wxStaticBoxSizer* device = nullptr;
    auto* hostRow = AddGroup(this, top, "Device Management", 2, 5, &device);
    hostRow->AddGrowableCol(1);
    AddLabel(this, hostRow, "IP Host:Port");
    AddCombo(this, hostRow, ID_HOSTPORT, &m_core.hostPort, {"192.168.10.1:5454"}, 20);

    // The key and the admin password are secrets: shown masked.
    wxStaticBoxSizer* access = nullptr;
    auto* grid = AddGroup(this, device, "Access Restrictions", 3, 4, &access);
    grid->AddGrowableCol(1);
    AddLabel(this, grid, "WiFi SSID:");
    // The access fields and buttons are kept as members so EnableAccessControls can switch them
    // off while a router call runs.
    m_ssidField = AddText(this, grid, ID_SSID, &m_core.ssid);
    m_setSSID = AddButton(this, grid, ID_SET_SSID, "Set");
    AddLabel(this, grid, "WPA Pre Shared Key:");
    m_pskField = AddText(this, grid, ID_PSK, &m_core.psk, wxTE_PASSWORD);
    m_setPSK = AddButton(this, grid, ID_SET_PSK, "Set");
    AddLabel(this, grid, "Admin Password:");
    m_adminField = AddText(this, grid, ID_ADMIN, &m_core.admin, wxTE_PASSWORD);
    m_setAdmin = AddButton(this, grid, ID_SET_ADMIN, "Set");
    // The two buttons go in their own row, added to the access box below the grid.
    auto* buttons = new wxFlexGridSizer(2, 0, 8);
    m_factoryDefaults = AddButton(this, buttons, ID_FACTORY_DEFAULTS, "Factory Defaults");
    m_webAdmin = AddButton(this, buttons, ID_WEB_ADMIN, "Web Admin");
    access->Add(buttons, 0, wxALL, 4);
}

// m_core.Load must run first: the controls read their values from m_core.
bool CZIBPage::LoadPage()
{
    m_core.Load();
    TransferDataToWindow();
    return true;
}

// The null test matters for a page made with the default constructor, where CreateControls has not
// yet set these pointers.
void CZIBPage::EnableAccessControls(bool enable)
{
    for (wxWindow* w : std::initializer_list<wxWindow*>{m_ssidField, m_pskField, m_adminField, m_setSSID, m_setPSK,
                                                        m_setAdmin, m_factoryDefaults, m_webAdmin})
        if (w)
            w->Enable(enable);
}

wxString CZIBPage::CheckPage() { return CheckCorePage(*this); }

// The values reach the settings only when every check passed.
bool CZIBPage::SavePage() { return SaveCheckedPage(*this); }

void CZIBPage::SetAccess(CZIBPageCore::Access which)
{
    // Reads the typed text into m_core first, because m_core.SetAccess sends the member it holds,
    // not the control's text.
    TransferDataFromWindow();
    EnableAccessControls(false);
    wxString message;
    {
        // The busy cursor's scope ends before the message is shown, so the cursor is back to
        // normal when any box appears.
        wxBusyCursor busy;
        message = m_core.SetAccess(which);
    }
    // Enabled again whether the router took the value or not.
    EnableAccessControls(true);
    ShowRefusal(*this, message);
}

void CZIBPage::OnSetSSIDClick(wxCommandEvent&) { SetAccess(CZIBPageCore::ACCESS_SSID); }
void CZIBPage::OnSetPSKClick(wxCommandEvent&) { SetAccess(CZIBPageCore::ACCESS_PSK); }
void CZIBPage::OnSetAdminClick(wxCommandEvent&) { SetAccess(CZIBPageCore::ACCESS_ADMIN); }

// No TransferDataFromWindow before the call: the reset reads none of the fields, and it empties
// m_core's three access members.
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
        // This overwrites every member, the access values included, with the old typed text; the
        // three assignments below put the empty values back.
        TransferDataFromWindow();
        m_core.ssid = reset.ssid;
        m_core.psk = reset.psk;
        m_core.admin = reset.admin;
        TransferDataToWindow();
    }
    EnableAccessControls(true);
    ShowRefusal(*this, message);
}

void CZIBPage::OnWebAdminClick(wxCommandEvent&) { OpenRouterWebPage(); }
