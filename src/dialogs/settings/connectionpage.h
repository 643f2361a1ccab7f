// The "Connection" page of the Settings dialog: the ISP account for
// dialling, the dial and device overrides, the network location, the
// connection type, the redial options and the saved connection profiles.
#pragma once

#include <wx/panel.h>

#include "dialogs/settings/connectionpage_core.h"
#include "dialogs/settings/settingssheet_core.h"

class wxBoxSizer;

class wxChoice;

// Pairs a window with the CSettingsPage interface, whose CheckPage and SavePage the settings sheet
// calls.
class CConnectionPage : public wxPanel, public CSettingsPage {
    wxDECLARE_DYNAMIC_CLASS(CConnectionPage);
    wxDECLARE_EVENT_TABLE();

public:
    // The ids are consecutive from the page's own id. The label ids exist so that UpdateControls
    // can enable each label along with its field.
    enum {
        ID_CCONNECTIONPAGE = 10800,
        ID_PROFILE,
        ID_DELETE,
        ID_SAVE_AS,
        ID_SAVE,
        ID_USER_LABEL,
        ID_USER,
        ID_PASSWORD_LABEL,
        ID_PASSWORD,
        ID_DIAL_OVERRIDE,
        ID_PHONE,
        ID_DEFAULT_PHONE,
        ID_DEVICE_PASSWORD_LABEL,
        ID_DEVICE_PASSWORD,
        ID_IP_OVERRIDE,
        ID_HOST_PORT,
        ID_DEFAULT_HOST,
        ID_LOCATION,
        ID_TYPE,
        ID_LEAVE_OPEN,
        ID_USE_IF_OPEN,
        ID_PERSIST,
        ID_ATTEMPTS_LABEL,
        ID_ATTEMPTS,
        ID_SECS_LABEL,
        ID_SECS
    };

    // Used by the dynamic-class machinery. A page built this way has no window until it is
    // created.
    CConnectionPage() = default;
    CConnectionPage(wxWindow* parent, wxWindowID id = ID_CCONNECTIONPAGE);

    void CreateControls(wxBoxSizer* top);
    // LoadPage must run before the page is shown. It fills the choices and sets every enable.
    bool LoadPage();
    wxString CheckPage() override;
    bool SavePage() override;

    void OnProfileSelected(wxCommandEvent& event);
    void OnDeleteClick(wxCommandEvent& event);
    void OnUpdateDelete(wxUpdateUIEvent& event);
    void OnSaveClick(wxCommandEvent& event);
    void OnDialOverrideClick(wxCommandEvent& event);
    void OnDefaultPhoneClick(wxCommandEvent& event);
    void OnIpOverrideClick(wxCommandEvent& event);
    void OnDefaultHostClick(wxCommandEvent& event);
    void OnConnectionChoice(wxCommandEvent& event);
    void OnPersistClick(wxCommandEvent& event);

    void UpdateControls();

    // Public so the page's helpers can reach it. The controls are bound to its fields and read and
    // write them directly.
    CConnectionPageCore m_core;

private:
    void FillChoices();
    // These are null until CreateControls runs; FillChoices and the profile handlers dereference
    // them.
    wxChoice* m_profileChoice = nullptr;
    wxChoice* m_locationChoice = nullptr;
    wxChoice* m_typeChoice = nullptr;
    // The selected row of the profile list. 0 is always the Default entry, and -1 means none.
    int m_profileIndex = 0;
};
