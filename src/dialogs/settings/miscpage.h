/*
 * Declares the Miscellaneous settings page, a wx panel that is also a CSettingsPage. It keeps its
 * values in the CMiscPageCore member, whose Load, Check and Save do the settings work. The sheet
 * reaches the page only through CheckPage and SavePage.
 */
#pragma once

#include <wx/panel.h>

#include "dialogs/settings/miscpage_core.h"
#include "dialogs/settings/settingssheet_core.h"

class wxBoxSizer;

// Resuming downloads, the automatic transfers with their pause, and the
// relay control of the local SMTP server.
class CMiscPage : public wxPanel, public CSettingsPage {
    wxDECLARE_DYNAMIC_CLASS(CMiscPage);
    wxDECLARE_EVENT_TABLE();

public:
    // Each id follows the one before it by one, from 11300: ID_RESTART is 11301 and ID_DOMAIN is
    // 11312.
    enum {
        ID_CMISCPAGE = 11300,
        ID_RESTART,
        ID_AUTOMATIC,
        ID_INTERVAL_LABEL,
        ID_INTERVAL,
        ID_KEEPALIVE,
        ID_KEEPALIVE_SECONDS,
        ID_TERMINATE,
        ID_TERMINATE_MINUTES,
        ID_RELAY_ADDRESS_MODE,
        ID_RELAY_ADDRESS,
        ID_RELAY_DOMAIN_MODE,
        ID_DOMAIN
    };

    // wxDECLARE_DYNAMIC_CLASS needs this constructor; it creates no window.
    CMiscPage() = default;
    CMiscPage(wxWindow* parent, wxWindowID id = ID_CMISCPAGE);
    void CreateControls(wxBoxSizer* top);
    bool LoadPage();
    wxString CheckPage() override;
    bool SavePage() override;
    void OnControlChanged(wxCommandEvent& event);
    void OnIntervalText(wxCommandEvent& event);
    void UpdateControls();

    CMiscPageCore m_core;
    bool m_relayByAddress = true;
};
