/*
 * Shows CGatewayPageCore as a form whose controls are bound to m_core fields. LoadPage fills the
 * host and port choices, sets the enabled states, and then puts the values in. CheckPage and
 * SavePage first run TakeFields, which also records which fields are disabled so that the core
 * skips checking them. SavePage keeps whether the account change ran, for AccountApplied.
 */
#include "dialogs/settings/gatewaypage.h"

#include <wx/combobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include "dialogs/settings/settingspage.h"
#include "gui/formrows.h"

wxIMPLEMENT_DYNAMIC_CLASS(CGatewayPage, wxPanel);

wxBEGIN_EVENT_TABLE(CGatewayPage, wxPanel)
    EVT_CHECKBOX(ID_TIMEOUT_OVERRIDE, CGatewayPage::OnOverrideTimeouts)
    EVT_CHECKBOX(ID_PROTECT_SETTINGS, CGatewayPage::OnProtectSettings)
wxEND_EVENT_TABLE()

CGatewayPage::CGatewayPage(wxWindow* parent, wxWindowID id) { CreateSettingsPage(*this, parent, id); }

void CGatewayPage::CreateControls(wxBoxSizer* top)
{

    // A two-column group: each label is followed by its field.
    auto* account = AddGroup(this, top, "Account Information", 2);
    AddLabel(this, account, "Real Full Name:");
    AddShortText(this, account, ID_REALNAME, &m_core.realName, 28);
    AddLabel(this, account, "Assigned User Name:");
    AddShortText(this, account, ID_USER, &m_core.user, 24); // an address: name@boat.example
    AddLabel(this, account, "Password:");
    AddShortText(this, account, ID_PASSWORD, &m_core.password, 20, wxTE_PASSWORD);

    auto* server = AddGroup(this, top, "Gateway Parameters - Do not modify", 2);
    AddLabel(this, server, "Gateway:");
    // Both combo boxes start empty; LoadPage fills them from the core's lists.
    m_hostBox = AddCombo(this, server, ID_HOST, &m_core.host, {}, 20);
    AddLabel(this, server, "TCP/IP Port #:");
    // Read-only, so a port is picked from portNames, to which the core adds the stored port.
    m_portBox = AddCombo(this, server, ID_PORT, &m_core.port, {}, 5, wxCB_READONLY);

    auto* timeouts = AddGroup(this, top, "Network Timeouts", 2);
    AddCheck(this, timeouts, ID_TIMEOUT_OVERRIDE, "Override default network timeouts", &m_core.timeoutOverride);
    // Fills the second column so the labels that follow stay in the first.
    timeouts->AddSpacer(0);
    AddLabel(this, timeouts, "Seconds before connection timeout:", ID_CONNECT_TIMEOUT_LABEL);
    AddNumber(this, timeouts, ID_CONNECT_TIMEOUT, &m_core.connectTimeout);
    AddLabel(this, timeouts, "Seconds before send/receive timeout:", ID_TRANSFER_TIMEOUT_LABEL);
    AddNumber(this, timeouts, ID_TRANSFER_TIMEOUT, &m_core.transferTimeout);

    // The three switches stand above the password rows.
    wxStaticBoxSizer* accessBox = nullptr;
    // accessBox is handed back so that the three switches can be inserted at index 0, above the
    // password grid.
    auto* access = AddGroup(this, top, "Access Restrictions", 2, 4, &accessBox);
    auto* switches = new wxBoxSizer(wxVERTICAL);
    accessBox->Insert(0, switches);
    AddCheck(this, switches, ID_PROTECT_SETTINGS, "Protect settings", &m_core.protectSettings);
    AddCheck(this, switches, ID_PROTECT_SPOOL, "Protect spool folder", &m_core.protectSpool);
    AddCheck(this, switches, ID_PROTECT_ACCOUNTS, "Protect account management", &m_core.protectAccounts);
    AddLabel(this, access, "Enter Password:", ID_ENTER_PASSWORD_LABEL);
    AddShortText(this, access, ID_ENTER_PASSWORD, &m_core.enterPassword, 20, wxTE_PASSWORD);
    AddLabel(this, access, "Verify Password:", ID_VERIFY_PASSWORD_LABEL);
    AddShortText(this, access, ID_VERIFY_PASSWORD, &m_core.verifyPassword, 20, wxTE_PASSWORD);
}

bool CGatewayPage::LoadPage()
{
    m_core.Load();
    // Cleared before refilling, and filled before TransferDataToWindow, so the stored host and
    // port are among the choices when the values are put in.
    m_hostBox->Clear();
    for (const wxString& name : m_core.hostNames)
        m_hostBox->Append(name);
    m_portBox->Clear();
    for (const wxString& name : m_core.portNames)
        m_portBox->Append(name);
    // Enabled states come from the freshly loaded core values.
    EnablePasswordControls(m_core.protectSettings);
    EnableTimeoutControls(m_core.timeoutOverride);
    TransferDataToWindow();
    return true;
}

void CGatewayPage::TakeFields()
{
    TransferDataFromWindow();
    // IsThisEnabled reads each control's own state, so fields greyed by EnableServerControls are
    // recorded and left unchecked by the core.
    m_core.portGreyed = !FindWindow(ID_PORT)->IsThisEnabled();
    m_core.connectTimeoutGreyed = !FindWindow(ID_CONNECT_TIMEOUT)->IsThisEnabled();
    m_core.transferTimeoutGreyed = !FindWindow(ID_TRANSFER_TIMEOUT)->IsThisEnabled();
}

wxString CGatewayPage::CheckPage()
{
    TakeFields();
    // Checked on a copy because Check cuts the user name at "@"; checking alone leaves m_core as
    // typed.
    CGatewayPageCore copy = m_core;
    return copy.Check();
}

bool CGatewayPage::SavePage()
{
    TakeFields();
    wxString message;
    // Save runs Check itself; a refusal leaves a message and false, and the dialog stays open.
    m_accountApplied = m_core.Save(message);
    if (ShowRefusal(*this, message))
        return false;
    // Shows what Save changed, such as a user name cut at "@" or renamed to its mailbox folder.
    TransferDataToWindow();
    return true;
}

void CGatewayPage::OnOverrideTimeouts(wxCommandEvent&)
{
    // The checkbox is read into m_core before the timeout fields follow it.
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
    // Settings protection also governs the spool and account switches, not only the password rows.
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
    // Host, port and connect timeout go together; the transfer timeout is set on its own.
    for (int id : {ID_HOST, ID_PORT, ID_CONNECT_TIMEOUT, ID_CONNECT_TIMEOUT_LABEL})
        FindWindow(id)->Enable(hostPortAndConnect);
    for (int id : {ID_TRANSFER_TIMEOUT, ID_TRANSFER_TIMEOUT_LABEL})
        FindWindow(id)->Enable(transfer);
}
