// The "Gateway" page of the Settings dialog: the provider account, the
// gateway server, the network timeouts and the settings password.
#pragma once

#include <wx/panel.h>

#include "dialogs/settings/gatewaypage_core.h"
#include "dialogs/settings/settingssheet_core.h"

class wxBoxSizer;

class wxComboBox;

class CGatewayPage : public wxPanel, public CSettingsPage {
    wxDECLARE_DYNAMIC_CLASS(CGatewayPage);
    wxDECLARE_EVENT_TABLE();

public:
    enum {
        ID_CGATEWAYPAGE = 10700,
        ID_REALNAME,
        ID_USER,
        ID_PASSWORD,
        ID_HOST,
        ID_PORT,
        ID_TIMEOUT_OVERRIDE,
        ID_CONNECT_TIMEOUT,
        ID_CONNECT_TIMEOUT_LABEL,
        ID_TRANSFER_TIMEOUT,
        ID_TRANSFER_TIMEOUT_LABEL,
        ID_PROTECT_SETTINGS,
        ID_PROTECT_SPOOL,
        ID_PROTECT_ACCOUNTS,
        ID_ENTER_PASSWORD,
        ID_ENTER_PASSWORD_LABEL,
        ID_VERIFY_PASSWORD,
        ID_VERIFY_PASSWORD_LABEL
    };

    CGatewayPage() = default;
    CGatewayPage(wxWindow* parent, wxWindowID id = ID_CGATEWAYPAGE);

    void CreateControls(wxBoxSizer* top);
    bool LoadPage();
    // The checks alone (no message shown); empty when they pass.
    wxString CheckPage() override;
    // Checks, then saves; false (after the message) keeps the dialog open.
    bool SavePage() override;
    // True when the last SavePage carried a changed account over.
    bool AccountApplied() const { return m_accountApplied; }

    void OnOverrideTimeouts(wxCommandEvent& event);
    void OnProtectSettings(wxCommandEvent& event);
    void EnablePasswordControls(bool enable);
    void EnableTimeoutControls(bool enable);
    // The reduced mode of the Settings dialog.
    void EnableServerControls(bool hostPortAndConnect, bool transfer);

    CGatewayPageCore m_core;

private:
    // The controls into the core, with which fields the sheet greyed.
    void TakeFields();

    wxComboBox* m_hostBox = nullptr;
    wxComboBox* m_portBox = nullptr;
    bool m_accountApplied = false;
};
