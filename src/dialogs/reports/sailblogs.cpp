/*
 * Builds and runs the blog composer: title, location and author, a position row of degrees,
 * minutes and hemisphere for latitude and longitude, a picture picker, the post option check boxes
 * and the body text. On init the last post's title, author, location, position flag and stored
 * position texts are loaded from the Sailblogs settings, the position controls follow the flag,
 * and Blog Info is shown first when its setting asks. OK rejects an empty body, saves the fields
 * and position back to the settings, builds the tagged post text dated by BlogClockNow and passes
 * it with the picture path to the mail robot. Only a queued post closes the dialog.
 */
#include "dialogs/reports/sailblogs.h"

#include <mutex>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/filepicker.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>
#include <wx/valtext.h>

#include "dialogs/reports/bloginfo.h"
#include "dialogs/reports/reportlogos.h"
#include "dialogs/reports/reports_core.h"
#include "dialogs/settings/storedfields.h"
#include "gui/dialogframe.h"
#include "gui/formdialog.h"
#include "gui/formrows.h"
#include "mailrobot/mailbot.h"
#include "settings/registry.h"

wxIMPLEMENT_DYNAMIC_CLASS(CSailblogs, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(CSailblogs, CSocialMediaBase)
    EVT_INIT_DIALOG(CSailblogs::OnInitDialog)
    EVT_CHECKBOX(ID_INCLUDE_POSITION, CSailblogs::OnIncludePositionClick)
    EVT_BUTTON(wxID_OK, CSailblogs::SendPost)
wxEND_EVENT_TABLE()
// clang-format on

CSailblogs::CSailblogs(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
                       long style)
{
    Create(parent, id, caption, pos, size, style);
}

void CSailblogs::CreateControls()
{
    auto* top = SetColumn(this);
    auto* upper = new wxBoxSizer(wxHORIZONTAL);
    top->Add(upper, 0, wxEXPAND | wxALL, 5);

    auto* grid = new wxFlexGridSizer(2, 10, 10);
    grid->AddGrowableCol(1);
    upper->Add(grid, 1, wxEXPAND | wxALL, 10);
    AddLabel(this, grid, "Title:");
    AddText(this, grid, ID_TITLE, &m_title)->SetMinSize(wxSize(400, -1));
    AddTextRows(this, grid, {{"Location:", ID_LOCATION, &m_location}, {"Author:", ID_AUTHOR, &m_author}});

    // Degrees up to 180, minutes with hundredths.
    AddLabel(this, grid, "Position:");
    // Seven columns: latitude degrees, minutes and hemisphere, a spacer, then the same three for
    // longitude.
    auto* position = new wxFlexGridSizer(7, 0, 10);
    grid->Add(position, 1, wxEXPAND);
    m_latDegreesCtrl = AddShortText(this, position, ID_LAT_DEGREES, &m_latDegrees, 3, 0, wxFILTER_NUMERIC);
    m_latMinutesCtrl = AddShortText(this, position, ID_LAT_MINUTES, &m_latMinutes, 5, 0, wxFILTER_NUMERIC);
    // Choice index 0 is N and 1 is S, matching the 0 or 1 that OnInitDialog writes into
    // m_latSouth.
    m_latHemisphereChoice = AddChoice(this, position, ID_LAT_HEMISPHERE, {"N", "S"}, &m_latSouth);
    position->AddSpacer(5);
    m_lonDegreesCtrl = AddShortText(this, position, ID_LON_DEGREES, &m_lonDegrees, 3, 0, wxFILTER_NUMERIC);
    m_lonMinutesCtrl = AddShortText(this, position, ID_LON_MINUTES, &m_lonMinutes, 5, 0, wxFILTER_NUMERIC);
    m_lonHemisphereChoice = AddChoice(this, position, ID_LON_HEMISPHERE, {"E", "W"}, &m_lonWest);

    AddLabel(this, grid, "Picture:");
    m_picturePicker = new wxFilePickerCtrl(
        this, ID_PICTURE, wxEmptyString, _("Browse for PNG, JPG, or GIF image to attach to blog"),
        "Image Files (*.png;*.gif;*jpg)|*.png;*.gif;*.jpg|PNG Files (*.png)|*.png|GIF Files (*.gif)|*.gif|JPG Files "
        "(*.jpg)|*.jpg",
        wxDefaultPosition, wxDefaultSize, wxFLP_OPEN | wxFLP_FILE_MUST_EXIST | wxFLP_USE_TEXTCTRL);
    grid->Add(m_picturePicker, 1, wxEXPAND);

    auto* side = new wxBoxSizer(wxVERTICAL);
    upper->Add(side, 0, wxALIGN_TOP | wxALL, 5);
    side->Add(new wxStaticBitmap(this, wxID_STATIC, GetBitmapResource("Icons/Icon32x32/sailblogs40x40.xpm")), 0,
              wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    AddCheck(this, side, ID_INCLUDE_POSITION, "Include Position", &m_includePosition);
    AddCheck(this, side, ID_BYPASS, "Bypass Mail Filter", &m_bypassMailFilter);
    AddCheck(this, side, ID_RESIZE, "Resize Picture", &m_resizePicture);
    auto* sizeRow = new wxFlexGridSizer(2, 0, 10);
    side->Add(sizeRow, 0, wxALIGN_LEFT | wxALL, 5);
    AddLabel(this, sizeRow, "Size (kb):");
    m_pictureSizeLabel = new wxStaticText(this, ID_SIZE_LABEL, "0", wxDefaultPosition, wxSize(50, -1));
    sizeRow->Add(m_pictureSizeLabel, 0, wxALIGN_CENTER_VERTICAL);

    top->Add(new wxStaticText(this, wxID_STATIC, _("Type or paste blog text into space provided below")), 0,
             wxALIGN_LEFT | wxALL, 5);
    m_bodyCtrl = new wxTextCtrl(this, ID_BODY, wxEmptyString, wxDefaultPosition, wxSize(500, 200), wxTE_MULTILINE);
    m_bodyCtrl->SetValidator(wxTextValidator(wxFILTER_NONE, &m_body));
    top->Add(m_bodyCtrl, 1, wxEXPAND | wxALL, 5);

    AddOkCancel(this, top);
}

void CSailblogs::EnablePosition(bool enable)
{
    // All six position controls are switched together; they are created in CreateControls, which
    // must have run first.
    for (wxWindow* w : std::initializer_list<wxWindow*>{m_latDegreesCtrl, m_latMinutesCtrl, m_latHemisphereChoice,
                                                        m_lonDegreesCtrl, m_lonMinutesCtrl, m_lonHemisphereChoice})
        w->Enable(enable);
}

namespace {

// What the dialog keeps of the last post, as stored; the position is
// converted on the way.
template <class Pair> void Remembered(CSailblogs& dialog, t_Sailblogs& stored, Pair pair)
{
    // One list of (dialog member, stored field) pairs serves both loading and saving, so the two
    // cannot cover different fields.
    pair(dialog.m_title, stored.Title);
    pair(dialog.m_author, stored.Author);
    pair(dialog.m_location, stored.Location);
    pair(dialog.m_includePosition, stored.bPos);
}

} // namespace

void CSailblogs::OnInitDialog(wxInitDialogEvent&)
{
    CRegistry& reg = GetRegistry();
    // The dialog works on a copy of the blog settings; the shared values are written only in
    // SendPost.
    t_Sailblogs blog = reg.CopyOf(reg.m_Sailblogs);
    Remembered(*this, blog, LoadField);
    LoadPostOptions();
    // A stored "12 30.5'S" fills degrees 12, minutes 30.5 and selects S.
    const BlogPosition lat = ReadPositionText(blog.Lat, true);
    const BlogPosition lon = ReadPositionText(blog.Lon, false);
    m_latDegrees = lat.degrees;
    m_latMinutes = lat.minutes;
    m_latSouth = lat.southOrWest ? 1 : 0;
    m_lonDegrees = lon.degrees;
    m_lonMinutes = lon.minutes;
    m_lonWest = lon.southOrWest ? 1 : 0;
    // Disables the position controls when the remembered flag is off, before they are filled.
    EnablePosition(m_includePosition);
    TransferDataToWindow();
    // Shown modally from the init handler, so it must be closed before this handler returns.
    if (blog.InfoDlg) {
        BlogInfo info(this, BlogInfo::ID_BLOGINFO, _("Blog Info"), wxDefaultPosition, wxSize(400, 300),
                      wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER);
        info.ShowModal();
    }
}

// Uses the event's check state, because m_includePosition is only updated by the transfer on OK.
void CSailblogs::OnIncludePositionClick(wxCommandEvent& event) { EnablePosition(event.IsChecked()); }

void CSailblogs::SendPost(wxCommandEvent&)
{
    // Copies every validated control into its member before the checks and saves below.
    TransferDataFromWindow();
    const wxString picture = m_picturePicker->GetPath();
    // Only an empty body is refused; a body of blanks passes.
    if (m_body.empty()) {
        ShowMessageBox("Posting contains no body");
        return;
    }
    BlogEntry entry;
    // Both position texts are built and saved even when Include Position is off; the post then
    // leaves them out.
    entry.lat = PositionText({m_latDegrees, m_latMinutes, m_latSouth != 0}, true);
    entry.lon = PositionText({m_lonDegrees, m_lonMinutes, m_lonWest != 0}, false);
    {
        CRegistry& reg = GetRegistry();
        // The settings are written and saved under the lock before posting, so they are kept even
        // if the post cannot be queued.
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        reg.m_Sailblogs.Lat = entry.lat;
        reg.m_Sailblogs.Lon = entry.lon;
        Remembered(*this, reg.m_Sailblogs, SaveField);
        StorePostOptions(reg.m_SocialMedia);
        reg.SaveSocialMedia();
        reg.SaveSailblogs();
    }
    entry.title = m_title;
    entry.location = m_location;
    entry.author = m_author;
    entry.includePosition = m_includePosition;
    entry.body = m_body;
    CMailBot bot;
    // A post that could not be queued (its message has been shown) keeps
    // the dialog open with everything typed.
    if (bot.PostToSailblogs(BlogPostText(entry, BlogClockNow()), picture))
        EndModal(wxID_OK);
}

wxBitmap CSailblogs::GetBitmapResource(const wxString& name)
{
    // Only the blog service logo is served; any other name gives wxNullBitmap.
    return name == "Icons/Icon32x32/sailblogs40x40.xpm" ? ReportLogo(name) : wxNullBitmap;
}
