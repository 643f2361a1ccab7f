/*
 * Declares the resampling page window, which keeps its values in m_core and greys its fields by
 * the resample switch.
 */
#pragma once

#include <wx/panel.h>

#include "dialogs/settings/imageresample_core.h"
#include "dialogs/settings/settingssheet_core.h"

class wxBoxSizer;

// How pictures are resampled before they are attached.
class CImageResample : public wxPanel, public CSettingsPage {
    wxDECLARE_DYNAMIC_CLASS(CImageResample);
    wxDECLARE_EVENT_TABLE();

public:
    // Consecutive IDs from 11100; EnableControls looks the label and field controls up by these.
    enum {
        ID_CIMAGERESAMPLE = 11100,
        ID_RESAMPLE,
        ID_WIDTH_LABEL,
        ID_WIDTH,
        ID_MAX_LABEL,
        ID_MAX,
        ID_QUALITY_LABEL,
        ID_QUALITY
    };

    CImageResample() = default;
    CImageResample(wxWindow* parent, wxWindowID id = ID_CIMAGERESAMPLE);
    void CreateControls(wxBoxSizer* top);
    bool LoadPage();
    wxString CheckPage() override;
    bool SavePage() override;
    void OnResampleClick(wxCommandEvent& event);

    // Holds the values that the controls are bound to.
    CImagePageCore m_core;

private:
    void EnableControls();
};
