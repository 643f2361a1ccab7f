#pragma once

#include <wx/panel.h>

#include "dialogs/settings/settingssheet_core.h"

class wxBoxSizer;
#include "dialogs/settings/zibpage_core.h"

class wxButton;
class wxTextCtrl;

// The accelerator-router page: the options pushed to the router at every
// login, its management address, and buttons that act on the router at
// once (Wi-Fi name, Wi-Fi key, admin password, factory reset, web page).
class CZIBPage : public wxPanel, public CSettingsPage {
    wxDECLARE_DYNAMIC_CLASS(CZIBPage);
    wxDECLARE_EVENT_TABLE();

public:
    enum {
        ID_CZIBPAGE = 10450,
        ID_IDLE = 10451,
        ID_SIGNAL = 10452,
        ID_IPDIAL = 10453,
        ID_REMOTE = 10454,
        ID_FIREWALL = 10455,
        ID_HOSTPORT = 10456,
        ID_SSID = 10457,
        ID_SET_SSID = 10458,
        ID_PSK = 10459,
        ID_SET_PSK = 10460,
        ID_ADMIN = 10461,
        ID_SET_ADMIN = 10462,
        ID_FACTORY_DEFAULTS = 10463,
        ID_WEB_ADMIN = 10464
    };

    CZIBPage() = default;
    CZIBPage(wxWindow* parent, wxWindowID id = ID_CZIBPAGE);
    void CreateControls(wxBoxSizer* top);
    bool LoadPage();
    // The page's checks; empty when they pass, else the message.
    wxString CheckPage() override;
    bool SavePage() override;
    void EnableAccessControls(bool enable);

    void OnSetSSIDClick(wxCommandEvent& event);
    void OnSetPSKClick(wxCommandEvent& event);
    void OnSetAdminClick(wxCommandEvent& event);
    void OnFactoryDefaultsClick(wxCommandEvent& event);
    void OnWebAdminClick(wxCommandEvent& event);

    CZIBPageCore m_core;

private:
    void SetAccess(CZIBPageCore::Access which);

    wxTextCtrl* m_ssidField = nullptr;
    wxTextCtrl* m_pskField = nullptr;
    wxTextCtrl* m_adminField = nullptr;
    wxButton* m_setSSID = nullptr;
    wxButton* m_setPSK = nullptr;
    wxButton* m_setAdmin = nullptr;
    wxButton* m_factoryDefaults = nullptr;
    wxButton* m_webAdmin = nullptr;
};
