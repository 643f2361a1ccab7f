/*
 * Declares the filter page window, which keeps its values in m_core through validators. It copies
 * the whitelist between m_core and the list box by hand.
 */
#pragma once

#include <wx/panel.h>

#include "dialogs/settings/mailfilterpage_core.h"
#include "dialogs/settings/settingssheet_core.h"

class wxBoxSizer;

class wxListBox;
class wxRadioBox;

// Incoming large-message notices, the +bigmail bypass and the outgoing
// whitelist.
class CFilterPage : public wxPanel, public CSettingsPage {
    wxDECLARE_DYNAMIC_CLASS(CFilterPage);
    wxDECLARE_EVENT_TABLE();

public:
    // Consecutive IDs from 11000, used by the event table and by the FindWindow calls in
    // EnableList.
    enum { ID_CFILTERPAGE = 11000, ID_NOTIFY, ID_ALLOW_PLUS, ID_RESTRICT, ID_LIST, ID_ADD, ID_DELETE, ID_DELETE_ALL };

    CFilterPage() = default;
    CFilterPage(wxWindow* parent, wxWindowID id = ID_CFILTERPAGE);
    void CreateControls(wxBoxSizer* top);
    bool LoadPage();
    bool SavePage() override;

    void OnRestrictClick(wxCommandEvent& event);
    void OnAddClick(wxCommandEvent& event);
    void OnDeleteClick(wxCommandEvent& event);
    void OnDeleteAllClick(wxCommandEvent& event);

    // Public so that the page's callers can reach the values.
    CMailFilterPageCore m_core;

private:
    void EnableList();
    wxRadioBox* m_notify = nullptr;
    wxListBox* m_list = nullptr;
};
