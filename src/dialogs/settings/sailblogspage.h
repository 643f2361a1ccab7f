/*
 * Declares the Social Media settings page, a panel whose values live in a CSailblogsPageCore. It
 * also holds m_bOther, the bool behind the second radio button.
 */
#pragma once

#include <wx/panel.h>

#include "dialogs/settings/sailblogspage_core.h"
#include "dialogs/settings/settingssheet_core.h"

class wxBoxSizer;

// The accounts of the blog and social-network posts.
class CSailblogsPage : public wxPanel, public CSettingsPage {
    wxDECLARE_DYNAMIC_CLASS(CSailblogsPage);
    wxDECLARE_EVENT_TABLE();

public:
    enum {
        // The sheet's page table passes this id when it builds the page. The ids after 11200
        // follow one by one, up to ID_BYPASS at 11209.
        ID_CSAILBLOGSPAGE = 10363,
        ID_PRO = 10364,
        ID_OTHER = 10365,
        ID_DBEMAIL = 11200,
        ID_TWITTER_TOKEN,
        ID_TWITTER_SECRET,
        ID_LINKEDIN_TOKEN,
        ID_LINKEDIN_SECRET,
        ID_REMOTE_EMAIL_LABEL,
        ID_REMOTE_EMAIL,
        ID_SECRET_LABEL,
        ID_SECRET,
        ID_BYPASS
    };

    CSailblogsPage() = default;
    CSailblogsPage(wxWindow* parent, wxWindowID id = ID_CSAILBLOGSPAGE);
    void CreateControls(wxBoxSizer* top);
    bool LoadPage();
    // There is no CheckPage override, so the base's empty check lets this page pass every time.
    bool SavePage() override;
    void UpdateControls();
    void OnTypeSelected(wxCommandEvent& event);
    static bool ShowToolTips() { return true; }

    CSailblogsPageCore m_core;
    bool m_bOther = false;
};
