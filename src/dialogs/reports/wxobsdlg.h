// A marine weather observation for one position fix, typed in metric or
// imperial units and queued as a "Track" request in metric units. Nothing
// in the program opens it; an opener passes the fix.
#pragma once

#include "gui/formdialog.h"

class CPosInfo;

class wxGridBagSizer;

class CWxObsDlg : public CFormDialog<wxDialog> {
    wxDECLARE_DYNAMIC_CLASS(CWxObsDlg);
    wxDECLARE_EVENT_TABLE();

public:
    // Control ids run in order from 10800, so ID_FLEET is 10801 and ID_SEA_TEMP is 10827. The
    // order puts each caption label just before its field.
    enum {
        ID_CWXOBSDLG = 10800,
        ID_FLEET,
        ID_DATE,
        ID_POSITION,
        ID_SPEED,
        ID_COURSE,
        ID_WIND_DIRECTION,
        ID_WIND_SPEED,
        ID_CLOUD_COVER,
        ID_VISIBILITY,
        ID_WAVE_HEIGHT_LABEL,
        ID_WAVE_HEIGHT,
        ID_WAVE_PERIOD,
        ID_PRESSURE_LABEL,
        ID_PRESSURE,
        ID_TREND_LABEL,
        ID_TREND,
        ID_PRES_UNIT,
        ID_TEMP_UNIT,
        ID_HEIGHT_UNIT,
        ID_SWELL_DIRECTION,
        ID_SWELL_HEIGHT_LABEL,
        ID_SWELL_HEIGHT,
        ID_SWELL_PERIOD,
        ID_AIR_LABEL,
        ID_AIR_TEMP,
        ID_SEA_LABEL,
        ID_SEA_TEMP,
    };

    CWxObsDlg() = default;
    // posInfo may be null, which leaves the tracking fields empty and sends no track on OK.
    CWxObsDlg(wxWindow* parent, CPosInfo* posInfo, wxWindowID id = ID_CWXOBSDLG, const wxString& caption = "",
              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
              long style = wxDEFAULT_DIALOG_STYLE);
    void CreateControls() override;
    // The unit choices, placed in `bag`.
    void AddUnits(wxGridBagSizer* bag);

    void OnInitDialog(wxInitDialogEvent& event);
    void OnUnitsSelected(wxCommandEvent& event);
    void OnOkClick(wxCommandEvent& event);

    // OnOkClick uses the three conversions on values whose unit index is nonzero.
    static wxString ToCelsius(const wxString& text);
    static wxString ToMetres(const wxString& text);
    static wxString ToMillibars(const wxString& text);
    static bool IsBlankValue(const wxString& text);

    // Text bound to the fields through validators. Being public lets kRows take member pointers to
    // them from outside the class.
    wxString m_airTemp;
    wxString m_cloudCover;
    wxString m_course;
    wxString m_date;
    wxString m_fleet;
    wxString m_position;
    // The six label strings are rewritten from the unit choices by OnUnitsSelected.
    wxString m_trendLabel;
    wxString m_pressureLabel;
    wxString m_pressure;
    wxString m_pressureTrend;
    wxString m_seaTemp;
    wxString m_speed;
    wxString m_seaLabel;
    wxString m_swellDirection;
    wxString m_swellHeight;
    wxString m_swellPeriod;
    wxString m_swellHeightLabel;
    wxString m_airLabel;
    wxString m_visibility;
    wxString m_waveHeight;
    wxString m_wavePeriod;
    wxString m_waveHeightLabel;
    wxString m_windDirection;
    wxString m_windSpeed;
    // Selected unit indexes, where 0 is metric; they are loaded from and saved to the settings.
    int m_tempUnit = 0;
    int m_heightUnit = 0;
    int m_presUnit = 0;
    // Set only by the constructor that takes a fix; null after default construction.
    CPosInfo* m_posInfo = nullptr;
};
