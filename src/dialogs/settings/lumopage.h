/*
 * Declares the compressed-browsing settings page: a panel that also implements the settings-page
 * interface. It keeps its values in a CLumoPageCore and holds the proxy combo, so LoadPage can
 * refill it and set its text.
 */
#pragma once

#include <wx/panel.h>

#include "dialogs/settings/lumopage_core.h"
#include "dialogs/settings/settingssheet_core.h"

class wxBoxSizer;

class wxComboBox;

// The compressed-browsing page: proxy server, compression level,
// reconnecting, images and the preferred browser.
class CLumoPage : public wxPanel, public CSettingsPage {
    wxDECLARE_DYNAMIC_CLASS(CLumoPage);
    wxDECLARE_EVENT_TABLE();

public:
    // These ids are fixed; the event table routes picks on ID_COMPRESSION to OnCompressionPicked.
    enum {
        ID_CLUMOPAGE = 10379,
        ID_COMPRESSION = 10380,
        ID_PERSIST = 10381,
        ID_BROWSER = 10383,
        ID_PROXY = 10389,
        ID_IMAGES = 10422
    };

    CLumoPage() = default;
    CLumoPage(wxWindow* parent, wxWindowID id = ID_CLUMOPAGE);
    void CreateControls(wxBoxSizer* top);
    bool LoadPage();
    bool SavePage() override;
    void OnCompressionPicked(wxCommandEvent& event);
    static bool ShowToolTips() { return true; }

    CLumoPageCore m_core;
    wxComboBox* m_proxyCombo = nullptr;
};
