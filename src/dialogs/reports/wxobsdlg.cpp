/*
 * Builds a weather-observation form from two tables. kGroups places seven boxed groups in a grid
 * bag, and kRows puts each label and field into its group through member pointers, so one loop
 * creates and binds every field. The Units box is inserted as the loop reaches group 5.
 * OnInitDialog loads the three unit choices from the settings and fills the read-only tracking
 * fields from the fix, and OnUnitsSelected rewrites the unit-dependent captions. OnOkClick saves
 * the units, converts any non-metric values to metric, queues a track when a fix was given, and
 * closes.
 */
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
    // posInfo may be null; OnInitDialog and OnOkClick both check it before use.
    m_posInfo = posInfo;
    Create(parent, id, caption, pos, size, style);
}

namespace {

// The groups of label/field rows, each at its place in the bag.
struct ObsGroup {
    const char* title;
    wxGBPosition at;
    wxGBSpan span;
};
// Positions are (row, column). Column 0 holds Tracking Info over rows 0 and 1, with Units at (2,0)
// over rows 2 and 3. Column 1 holds wind, then waves, then swell over rows 2 and 3. Column 2 holds
// cloud, pressure and temperature, with the buttons at (3,2).
const ObsGroup kGroups[] = {
    {"Tracking Info", {0, 0}, {2, 1}}, {"True Wind", {0, 1}, {1, 1}},           {"Cloud Cover", {0, 2}, {1, 1}},
    {"Wind Waves", {1, 1}, {1, 1}},    {"Barometric Pressure", {1, 2}, {1, 1}}, {"Primary Swell", {2, 1}, {2, 1}},
    {"Temperature", {2, 2}, {1, 1}},
};
// The units stand between the pressure and the swell.
constexpr size_t kUnitsBefore = 5;

// A row: its group, its label (with the member the label shows, when the
// units change it) and its field. The tracking values are read-only.
struct ObsRow {
    size_t group;
    const char* label;
    int labelId;
    // Null for fixed labels. A non-null member gets a validator, so TransferDataToWindow rewrites
    // that label whenever the units change.
    wxString CWxObsDlg::*caption;
    int id;
    wxString CWxObsDlg::*value;
    // Width of the field in characters: 16 for the long tracking texts, 7 for numbers.
    int chars;
};
using D = CWxObsDlg;
// group indexes kGroups; rows of one group appear in table order. kRows reaches the members
// through &D:: pointers, which works only because those members are public.
const ObsRow kRows[] = {
    {0, "Fleet:", wxID_STATIC, nullptr, D::ID_FLEET, &D::m_fleet, 16},
    {0, "Date:", wxID_STATIC, nullptr, D::ID_DATE, &D::m_date, 16},
    {0, "Position:", wxID_STATIC, nullptr, D::ID_POSITION, &D::m_position, 16},
    {0, "Speed(kts):", wxID_STATIC, nullptr, D::ID_SPEED, &D::m_speed, 7},
    {0, "Course(T):", wxID_STATIC, nullptr, D::ID_COURSE, &D::m_course, 7},
    {1, "Direction(T):", wxID_STATIC, nullptr, D::ID_WIND_DIRECTION, &D::m_windDirection, 7},
    {1, "Speed(Kts):", wxID_STATIC, nullptr, D::ID_WIND_SPEED, &D::m_windSpeed, 7},
    {2, "Cover(%):", wxID_STATIC, nullptr, D::ID_CLOUD_COVER, &D::m_cloudCover, 7},
    {2, "Visibility(nm):", wxID_STATIC, nullptr, D::ID_VISIBILITY, &D::m_visibility, 7},
    {3, "Height(m):", D::ID_WAVE_HEIGHT_LABEL, &D::m_waveHeightLabel, D::ID_WAVE_HEIGHT, &D::m_waveHeight, 7},
    {3, "Period(sec):", wxID_STATIC, nullptr, D::ID_WAVE_PERIOD, &D::m_wavePeriod, 7},
    {4, "Pressure(mb):", D::ID_PRESSURE_LABEL, &D::m_pressureLabel, D::ID_PRESSURE, &D::m_pressure, 7},
    {4, "3hr Trend(mb):", D::ID_TREND_LABEL, &D::m_trendLabel, D::ID_TREND, &D::m_pressureTrend, 7},
    {5, "True Dir(T):", wxID_STATIC, nullptr, D::ID_SWELL_DIRECTION, &D::m_swellDirection, 7},
    {5, "Height(m):", D::ID_SWELL_HEIGHT_LABEL, &D::m_swellHeightLabel, D::ID_SWELL_HEIGHT, &D::m_swellHeight, 7},
    {5, "Period(sec):", wxID_STATIC, nullptr, D::ID_SWELL_PERIOD, &D::m_swellPeriod, 7},
    {6, "Air(T):", D::ID_AIR_LABEL, &D::m_airLabel, D::ID_AIR_TEMP, &D::m_airTemp, 7},
    {6, "Sea(T):", D::ID_SEA_LABEL, &D::m_seaLabel, D::ID_SEA_TEMP, &D::m_seaTemp, 7},
};

} // namespace

void CWxObsDlg::CreateControls()
{
    auto* top = SetColumn(this);
    auto* bag = new wxGridBagSizer(0, 0);
    top->Add(bag, 0, wxALL, 5);

    for (size_t g = 0; g < std::size(kGroups); ++g) {
        if (g == kUnitsBefore)
            AddUnits(bag);
        wxStaticBoxSizer* box = nullptr;
        auto* grid = AddGroup(this, nullptr, kGroups[g].title, 2, 3, &box);
        bag->Add(box, kGroups[g].at, kGroups[g].span, wxEXPAND | wxALL, 5);
        wxWindow* inside = box->GetStaticBox();
        // Every group scans all 18 rows and keeps its own, so 7 groups make 126 checks.
        for (const ObsRow& row : kRows) {
            if (row.group != g)
                continue;
            auto* label = AddLabel(inside, grid, row.label, row.labelId);
            if (row.caption)
                label->SetValidator(wxGenericValidator(&(this->*row.caption)));
            // Only group 0, the tracking info taken from the fix, is read-only.
            AddShortText(inside, grid, row.id, &(this->*row.value), row.chars, g == 0 ? wxTE_READONLY : 0);
        }
    }

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    AddOkCancel(this, buttons, wxALIGN_CENTER_VERTICAL, 0);
    // The OK and Cancel buttons fill the free cell under Temperature.
    bag->Add(buttons, wxGBPosition(3, 2), wxGBSpan(1, 1), wxALIGN_CENTER | wxALL, 5);
}

void CWxObsDlg::AddUnits(wxGridBagSizer* bag)
{
    auto* units = new wxStaticBoxSizer(wxVERTICAL, this, _("Units"));
    bag->Add(units, wxGBPosition(2, 0), wxGBSpan(2, 1), wxEXPAND | wxALL, 5);
    wxWindow* inside = units->GetStaticBox();
    // Each radio box stores its index in an int member. Index 0 is always the metric item (mb, deg
    // C, meters), which the conversions in OnOkClick depend on.
    AddRadioBox(inside, units, ID_PRES_UNIT, "Pressure:", {"&mb", "&inches"}, &m_presUnit, wxRA_SPECIFY_ROWS, 3);
    // One mnemonic per item: the toolkit refuses a label with two.
    AddRadioBox(inside, units, ID_TEMP_UNIT, "Temp", {"deg &C", "deg &F"}, &m_tempUnit, wxRA_SPECIFY_ROWS, 3);
    AddRadioBox(inside, units, ID_HEIGHT_UNIT, "Height", {"&meters", "&feet"}, &m_heightUnit, wxRA_SPECIFY_ROWS, 3);
}

void CWxObsDlg::OnInitDialog(wxInitDialogEvent&)
{
    CRegistry& reg = GetRegistry();
    {
        // The lock covers only the three unit fields; the fleet name is read after it is released.
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        m_tempUnit = reg.TempUnit;
        m_heightUnit = reg.HeightUnit;
        m_presUnit = reg.PresUnit;
    }
    m_fleet = reg.GetFleetName();
    // Without a fix, speed, course, position and date stay empty.
    if (m_posInfo) {
        m_speed = wxobs::FormatG(m_posInfo->m_speed);
        m_course = wxobs::CourseText(m_posInfo->m_course);
        m_position = wxString::Format("%s %s", m_posInfo->FormatLatitude(), m_posInfo->FormatLongitude());
        // %c formats the date and time in the locale's style, here in UTC.
        m_date = m_posInfo->m_time.Format("%c", wxDateTime::UTC);
    }
    TransferDataToWindow();
    // A blank event just triggers the caption update for the units loaded above.
    wxCommandEvent empty;
    OnUnitsSelected(empty);
}

void CWxObsDlg::OnUnitsSelected(wxCommandEvent&)
{
    // Transfer first so the new unit picks reach the members; the typed values make the round trip
    // back unchanged.
    TransferDataFromWindow();
    const wxobs::Captions c = wxobs::CaptionsFor(m_tempUnit, m_heightUnit, m_presUnit);
    m_airLabel = c.air;
    m_seaLabel = c.sea;
    m_swellHeightLabel = c.swellHeight;
    m_waveHeightLabel = c.waveHeight;
    m_pressureLabel = c.pressure;
    m_trendLabel = c.trend;
    TransferDataToWindow();
    // Layout again because the new captions may change the label widths.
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
    // A nonzero index means the imperial unit. The values are converted in place, so the track is
    // always sent in metric units.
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
    // Without a fix no track is sent, yet the dialog still ends with wxID_OK.
    if (m_posInfo)
        bot.SendTrack(*m_posInfo,
                      {m_windDirection, m_windSpeed, m_waveHeight, m_wavePeriod, m_swellDirection, m_swellHeight,
                       m_swellPeriod, m_cloudCover, m_visibility, m_pressure, m_pressureTrend, m_airTemp, m_seaTemp});
    EndModal(wxID_OK);
}

// These static wrappers just forward to the wxobs helpers.
wxString CWxObsDlg::ToCelsius(const wxString& text) { return wxobs::ToCelsius(text); }
wxString CWxObsDlg::ToMetres(const wxString& text) { return wxobs::ToMetres(text); }
wxString CWxObsDlg::ToMillibars(const wxString& text) { return wxobs::ToMillibars(text); }
bool CWxObsDlg::IsBlankValue(const wxString& text) { return wxobs::IsBlankValue(text); }
