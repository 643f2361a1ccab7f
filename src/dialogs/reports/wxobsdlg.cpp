#include "dialogs/reports/wxobsdlg.h"

#include <array>
#include <mutex>
#include <wx/button.h>
#include <wx/gbsizer.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>
#include <wx/valtext.h>

#include "dialogs/reports/reports_core.h"
#include "gui/formrows.h"
#include "mailrobot/mailbot.h"
#include "mailrobot/posinfo.h"
#include "settings/registry.h"

wxIMPLEMENT_DYNAMIC_CLASS(CWxObsDlg, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(CWxObsDlg, wxDialog)
    EVT_INIT_DIALOG(CWxObsDlg::OnInitDialog)
    EVT_RADIOBOX(ID_PRES_UNIT, CWxObsDlg::OnUnitsSelected)
    EVT_RADIOBOX(ID_TEMP_UNIT, CWxObsDlg::OnUnitsSelected)
    EVT_RADIOBOX(ID_HEIGHT_UNIT, CWxObsDlg::OnUnitsSelected)
    EVT_BUTTON(wxID_OK, CWxObsDlg::OnOkClick)
wxEND_EVENT_TABLE()
// clang-format on

CWxObsDlg::CWxObsDlg(wxWindow* parent, CPosInfo* posInfo, wxWindowID id, const wxString& caption, const wxPoint& pos,
                     const wxSize& size, long style)
{
    m_posInfo = posInfo;
    Create(parent, id, caption, pos, size, style);
}

void CWxObsDlg::CreateControls()
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);
    auto* bag = new wxGridBagSizer(0, 0);
    top->Add(bag, 0, wxALL, 5);

    // A group box with label/field rows; a field bound to `value`.
    auto group = [&](const char* title, wxGBPosition at, wxGBSpan span) {
        auto* box = new wxStaticBoxSizer(wxVERTICAL, this, wxGetTranslation(title));
        auto* grid = new wxFlexGridSizer(0, 2, 0, 0);
        box->Add(grid, 0, wxALL, 0);
        bag->Add(box, at, span, wxEXPAND | wxALL, 5);
        return std::make_pair(box, grid);
    };
    auto field = [&](wxFlexGridSizer* grid, wxStaticBoxSizer* box, const char* label, int labelId, wxString* caption,
                     int id, wxString* value, int chars = 7, bool readOnly = false) {
        auto* text = new wxStaticText(box->GetStaticBox(), labelId, wxGetTranslation(label));
        if (caption)
            text->SetValidator(wxGenericValidator(caption));
        grid->Add(text, 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL, 3);
        auto* ctrl = new wxTextCtrl(box->GetStaticBox(), id, wxEmptyString, wxDefaultPosition,
                                    FieldSize(box->GetStaticBox(), chars), readOnly ? wxTE_READONLY : 0);
        ctrl->SetValidator(wxTextValidator(wxFILTER_NONE, value));
        grid->Add(ctrl, 0, wxALIGN_CENTER_VERTICAL | wxALL, 3);
    };

    auto [info, infoGrid] = group("Tracking Info", wxGBPosition(0, 0), wxGBSpan(2, 1));
    field(infoGrid, info, "Fleet:", wxID_STATIC, nullptr, ID_FLEET, &m_fleet, 16, true);
    field(infoGrid, info, "Date:", wxID_STATIC, nullptr, ID_DATE, &m_date, 16, true);
    field(infoGrid, info, "Position:", wxID_STATIC, nullptr, ID_POSITION, &m_position, 16, true);
    field(infoGrid, info, "Speed(kts):", wxID_STATIC, nullptr, ID_SPEED, &m_speed, 7, true);
    field(infoGrid, info, "Course(T):", wxID_STATIC, nullptr, ID_COURSE, &m_course, 7, true);

    auto [wind, windGrid] = group("True Wind", wxGBPosition(0, 1), wxGBSpan(1, 1));
    field(windGrid, wind, "Direction(T):", wxID_STATIC, nullptr, ID_WIND_DIRECTION, &m_windDirection);
    field(windGrid, wind, "Speed(Kts):", wxID_STATIC, nullptr, ID_WIND_SPEED, &m_windSpeed);

    auto [cloud, cloudGrid] = group("Cloud Cover", wxGBPosition(0, 2), wxGBSpan(1, 1));
    field(cloudGrid, cloud, "Cover(%):", wxID_STATIC, nullptr, ID_CLOUD_COVER, &m_cloudCover);
    field(cloudGrid, cloud, "Visibility(nm):", wxID_STATIC, nullptr, ID_VISIBILITY, &m_visibility);

    auto [waves, wavesGrid] = group("Wind Waves", wxGBPosition(1, 1), wxGBSpan(1, 1));
    field(wavesGrid, waves, "Height(m):", ID_WAVE_HEIGHT_LABEL, &m_waveHeightLabel, ID_WAVE_HEIGHT, &m_waveHeight);
    field(wavesGrid, waves, "Period(sec):", wxID_STATIC, nullptr, ID_WAVE_PERIOD, &m_wavePeriod);

    auto [baro, baroGrid] = group("Barometric Pressure", wxGBPosition(1, 2), wxGBSpan(1, 1));
    field(baroGrid, baro, "Pressure(mb):", ID_PRESSURE_LABEL, &m_pressureLabel, ID_PRESSURE, &m_pressure);
    field(baroGrid, baro, "3hr Trend(mb):", ID_TREND_LABEL, &m_trendLabel, ID_TREND, &m_pressureTrend);

    auto* units = new wxStaticBoxSizer(wxVERTICAL, this, _("Units"));
    bag->Add(units, wxGBPosition(2, 0), wxGBSpan(2, 1), wxEXPAND | wxALL, 5);
    auto radio = [&](int id, const char* label, const char* metric, const char* imperial, int* value) {
        wxArrayString items;
        items.Add(wxGetTranslation(metric));
        items.Add(wxGetTranslation(imperial));
        auto* box = new wxRadioBox(units->GetStaticBox(), id, wxGetTranslation(label), wxDefaultPosition, wxDefaultSize,
                                   items, 1, wxRA_SPECIFY_ROWS);
        box->SetValidator(wxGenericValidator(value));
        units->Add(box, 0, wxEXPAND | wxALL, 3);
    };
    radio(ID_PRES_UNIT, "Pressure:", "&mb", "&inches", &m_presUnit);
    // One mnemonic per item: the toolkit refuses a label with two.
    radio(ID_TEMP_UNIT, "Temp", "deg &C", "deg &F", &m_tempUnit);
    radio(ID_HEIGHT_UNIT, "Height", "&meters", "&feet", &m_heightUnit);

    auto [swell, swellGrid] = group("Primary Swell", wxGBPosition(2, 1), wxGBSpan(2, 1));
    field(swellGrid, swell, "True Dir(T):", wxID_STATIC, nullptr, ID_SWELL_DIRECTION, &m_swellDirection);
    field(swellGrid, swell, "Height(m):", ID_SWELL_HEIGHT_LABEL, &m_swellHeightLabel, ID_SWELL_HEIGHT, &m_swellHeight);
    field(swellGrid, swell, "Period(sec):", wxID_STATIC, nullptr, ID_SWELL_PERIOD, &m_swellPeriod);

    auto [temp, tempGrid] = group("Temperature", wxGBPosition(2, 2), wxGBSpan(1, 1));
    field(tempGrid, temp, "Air(T):", ID_AIR_LABEL, &m_airLabel, ID_AIR_TEMP, &m_airTemp);
    field(tempGrid, temp, "Sea(T):", ID_SEA_LABEL, &m_seaLabel, ID_SEA_TEMP, &m_seaTemp);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    AddOkCancel(this, buttons, wxALIGN_CENTER_VERTICAL, 0);
    bag->Add(buttons, wxGBPosition(3, 2), wxGBSpan(1, 1), wxALIGN_CENTER | wxALL, 5);
}

void CWxObsDlg::OnInitDialog(wxInitDialogEvent&)
{
    CRegistry& reg = GetRegistry();
    {
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        m_tempUnit = reg.TempUnit;
        m_heightUnit = reg.HeightUnit;
        m_presUnit = reg.PresUnit;
    }
    m_fleet = reg.GetFleetName();
    if (m_posInfo) {
        m_speed = wxobs::FormatG(m_posInfo->m_speed);
        m_course = wxobs::CourseText(m_posInfo->m_course);
        m_position = wxString::Format("%s %s", m_posInfo->FormatLatitude(), m_posInfo->FormatLongitude());
        m_date = m_posInfo->m_time.Format("%c", wxDateTime::UTC);
    }
    TransferDataToWindow();
    wxCommandEvent empty;
    OnUnitsSelected(empty);
}

void CWxObsDlg::OnUnitsSelected(wxCommandEvent&)
{
    TransferDataFromWindow();
    const wxobs::Captions c = wxobs::CaptionsFor(m_tempUnit, m_heightUnit, m_presUnit);
    m_airLabel = c.air;
    m_seaLabel = c.sea;
    m_swellHeightLabel = c.swellHeight;
    m_waveHeightLabel = c.waveHeight;
    m_pressureLabel = c.pressure;
    m_trendLabel = c.trend;
    TransferDataToWindow();
    Layout();
}

void CWxObsDlg::OnOkClick(wxCommandEvent&)
{
    TransferDataFromWindow();
    {
        CRegistry& reg = GetRegistry();
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        reg.TempUnit = m_tempUnit;
        reg.HeightUnit = m_heightUnit;
        reg.PresUnit = m_presUnit;
        reg.SaveWxObs();
    }
    if (m_tempUnit != 0) {
        m_seaTemp = ToCelsius(m_seaTemp);
        m_airTemp = ToCelsius(m_airTemp);
    }
    if (m_heightUnit != 0) {
        m_waveHeight = ToMetres(m_waveHeight);
        m_swellHeight = ToMetres(m_swellHeight);
    }
    if (m_presUnit != 0) {
        m_pressure = ToMillibars(m_pressure);
        m_pressureTrend = ToMillibars(m_pressureTrend);
    }
    CMailBot bot;
    if (m_posInfo)
        bot.SendTrack(*m_posInfo,
                      {m_windDirection, m_windSpeed, m_waveHeight, m_wavePeriod, m_swellDirection, m_swellHeight,
                       m_swellPeriod, m_cloudCover, m_visibility, m_pressure, m_pressureTrend, m_airTemp, m_seaTemp});
    EndModal(wxID_OK);
}

wxString CWxObsDlg::ToCelsius(const wxString& text) { return wxobs::ToCelsius(text); }
wxString CWxObsDlg::ToMetres(const wxString& text) { return wxobs::ToMetres(text); }
wxString CWxObsDlg::ToMillibars(const wxString& text) { return wxobs::ToMillibars(text); }
bool CWxObsDlg::IsBlankValue(const wxString& text) { return wxobs::IsBlankValue(text); }
