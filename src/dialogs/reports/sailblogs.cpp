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
#include "gui/dialogframe.h"
#include "gui/formdialog.h"
#include "gui/formrows.h"
#include "mailrobot/mailbot.h"
#include "settings/registry.h"

wxIMPLEMENT_DYNAMIC_CLASS(CSailblogs, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(CSailblogs, wxDialog)
    EVT_INIT_DIALOG(CSailblogs::OnInitDialog)
    EVT_FILEPICKER_CHANGED(ID_PICTURE, CSailblogs::OnPictureChanged)
    EVT_CHECKBOX(ID_INCLUDE_POSITION, CSailblogs::OnIncludePositionClick)
    EVT_CHECKBOX(ID_RESIZE, CSailblogs::OnResizePictureClick)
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
    auto* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);
    auto* upper = new wxBoxSizer(wxHORIZONTAL);
    top->Add(upper, 0, wxEXPAND | wxALL, 5);

    auto* grid = new wxFlexGridSizer(0, 2, 0, 0);
    grid->AddGrowableCol(1);
    upper->Add(grid, 1, wxEXPAND | wxALL, 5);
    auto label = [&](const char* text) {
        grid->Add(new wxStaticText(this, wxID_STATIC, wxGetTranslation(text)), 0,
                  wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    };
    auto field = [&](int id, wxString* value, int width) {
        auto* text = new wxTextCtrl(this, id, wxEmptyString, wxDefaultPosition, wxSize(width, -1));
        text->SetValidator(wxGenericValidator(value));
        return text;
    };
    label("Title:");
    grid->Add(field(ID_TITLE, &m_title, 400), 1, wxEXPAND | wxALL, 5);
    label("Location:");
    grid->Add(field(ID_LOCATION, &m_location, -1), 1, wxEXPAND | wxALL, 5);
    label("Author:");
    grid->Add(field(ID_AUTHOR, &m_author, -1), 1, wxEXPAND | wxALL, 5);

    label("Position:");
    auto* position = new wxBoxSizer(wxHORIZONTAL);
    grid->Add(position, 1, wxEXPAND | wxALL, 5);
    auto numeric = [&](int id, wxString* value, int chars) {
        auto* text = new wxTextCtrl(this, id, wxEmptyString, wxDefaultPosition, FieldSize(this, chars));
        text->SetValidator(wxTextValidator(wxFILTER_NUMERIC, value));
        position->Add(text, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
        return text;
    };
    auto hemisphere = [&](int id, int* value, const char* first, const char* second) {
        wxArrayString items;
        items.Add(wxGetTranslation(first));
        items.Add(wxGetTranslation(second));
        auto* choice = new wxChoice(this, id, wxDefaultPosition, wxSize(50, -1), items);
        choice->SetValidator(wxGenericValidator(value));
        position->Add(choice, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
        return choice;
    };
    // Degrees up to 180, minutes with hundredths.
    m_latDegreesCtrl = numeric(ID_LAT_DEGREES, &m_latDegrees, 3);
    m_latMinutesCtrl = numeric(ID_LAT_MINUTES, &m_latMinutes, 5);
    m_latHemisphereChoice = hemisphere(ID_LAT_HEMISPHERE, &m_latSouth, "N", "S");
    position->Add(5, 5, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_lonDegreesCtrl = numeric(ID_LON_DEGREES, &m_lonDegrees, 3);
    m_lonMinutesCtrl = numeric(ID_LON_MINUTES, &m_lonMinutes, 5);
    m_lonHemisphereChoice = hemisphere(ID_LON_HEMISPHERE, &m_lonWest, "E", "W");

    label("Picture:");
    m_picturePicker = new wxFilePickerCtrl(
        this, ID_PICTURE, wxEmptyString, _("Browse for PNG, JPG, or GIF image to attach to blog"),
        "Image Files (*.png;*.gif;*jpg)|*.png;*.gif;*.jpg|PNG Files (*.png)|*.png|GIF Files (*.gif)|*.gif|JPG Files "
        "(*.jpg)|*.jpg",
        wxDefaultPosition, wxDefaultSize, wxFLP_OPEN | wxFLP_FILE_MUST_EXIST | wxFLP_USE_TEXTCTRL);
    grid->Add(m_picturePicker, 1, wxEXPAND | wxALL, 5);

    auto* side = new wxBoxSizer(wxVERTICAL);
    upper->Add(side, 0, wxALIGN_TOP | wxALL, 5);
    side->Add(new wxStaticBitmap(this, wxID_STATIC, GetBitmapResource("Icons/Icon32x32/sailblogs40x40.xpm")), 0,
              wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    auto check = [&](int id, const char* text, bool* value) {
        auto* box = new wxCheckBox(this, id, wxGetTranslation(text));
        box->SetValue(false);
        box->SetValidator(wxGenericValidator(value));
        side->Add(box, 0, wxALIGN_LEFT | wxALL, 5);
    };
    check(ID_INCLUDE_POSITION, "Include Position", &m_includePosition);
    check(ID_BYPASS, "Bypass Mail Filter", &m_bypassMailFilter);
    check(ID_RESIZE, "Resize Picture", &m_resizePicture);
    auto* sizeRow = new wxBoxSizer(wxHORIZONTAL);
    side->Add(sizeRow, 0, wxALIGN_LEFT | wxALL, 5);
    sizeRow->Add(new wxStaticText(this, wxID_STATIC, _("Size (kb):")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_pictureSizeLabel = new wxStaticText(this, ID_SIZE_LABEL, "0", wxDefaultPosition, wxSize(50, -1));
    sizeRow->Add(m_pictureSizeLabel, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    top->Add(new wxStaticText(this, wxID_STATIC, _("Type or paste blog text into space provided below")), 0,
             wxALIGN_LEFT | wxALL, 5);
    m_bodyCtrl = new wxTextCtrl(this, ID_BODY, wxEmptyString, wxDefaultPosition, wxSize(500, 200), wxTE_MULTILINE);
    m_bodyCtrl->SetValidator(wxTextValidator(wxFILTER_NONE, &m_body));
    top->Add(m_bodyCtrl, 1, wxEXPAND | wxALL, 5);

    AddOkCancel(this, top);
}

void CSailblogs::EnablePosition(bool enable)
{
    for (wxWindow* w : std::initializer_list<wxWindow*>{m_latDegreesCtrl, m_latMinutesCtrl, m_latHemisphereChoice,
                                                        m_lonDegreesCtrl, m_lonMinutesCtrl, m_lonHemisphereChoice})
        w->Enable(enable);
}

void CSailblogs::OnInitDialog(wxInitDialogEvent&)
{
    CRegistry& reg = GetRegistry();
    const t_Sailblogs blog = reg.CopyOf(reg.m_Sailblogs);
    const t_SocialMedia social = reg.CopyOf(reg.m_SocialMedia);
    const BlogPosition lat = ReadPositionText(blog.Lat, true);
    const BlogPosition lon = ReadPositionText(blog.Lon, false);
    m_latDegrees = lat.degrees;
    m_latMinutes = lat.minutes;
    m_latSouth = lat.southOrWest ? 1 : 0;
    m_lonDegrees = lon.degrees;
    m_lonMinutes = lon.minutes;
    m_lonWest = lon.southOrWest ? 1 : 0;
    m_title = blog.Title;
    m_author = blog.Author;
    m_location = blog.Location;
    m_includePosition = blog.bPos;
    m_bypassMailFilter = social.bBypassBigMail;
    m_resizePicture = social.bResample;
    EnablePosition(m_includePosition);
    TransferDataToWindow();
    if (blog.InfoDlg) {
        BlogInfo info(this, BlogInfo::ID_BLOGINFO, _("Blog Info"), wxDefaultPosition, wxSize(400, 300),
                      wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER);
        info.ShowModal();
    }
}

void CSailblogs::OnIncludePositionClick(wxCommandEvent& event) { EnablePosition(event.IsChecked()); }

void CSailblogs::OnPictureChanged(wxFileDirPickerEvent&)
{
    TransferDataFromWindow();
    m_pictureSizeLabel->SetLabel(PictureSizeText(m_picturePicker->GetPath(), m_resizePicture));
    form::WidenFieldsToText(*this); // the path shows whole
}

void CSailblogs::OnResizePictureClick(wxCommandEvent&)
{
    if (m_picturePicker->GetPath().empty())
        return;
    wxFileDirPickerEvent changed(wxEVT_FILEPICKER_CHANGED, m_picturePicker, ID_PICTURE, m_picturePicker->GetPath());
    OnPictureChanged(changed);
}

void CSailblogs::SendPost(wxCommandEvent&)
{
    TransferDataFromWindow();
    const wxString picture = m_picturePicker->GetPath();
    if (m_body.empty()) {
        ShowMessageBox("Posting contains no body");
        return;
    }
    BlogEntry entry;
    entry.lat = PositionText({m_latDegrees, m_latMinutes, m_latSouth != 0}, true);
    entry.lon = PositionText({m_lonDegrees, m_lonMinutes, m_lonWest != 0}, false);
    {
        CRegistry& reg = GetRegistry();
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        reg.m_Sailblogs.Lat = entry.lat;
        reg.m_Sailblogs.Lon = entry.lon;
        reg.m_Sailblogs.bPos = m_includePosition;
        reg.m_Sailblogs.Title = m_title;
        reg.m_Sailblogs.Author = m_author;
        reg.m_Sailblogs.Location = m_location;
        reg.m_SocialMedia.bBypassBigMail = m_bypassMailFilter;
        reg.m_SocialMedia.bResample = m_resizePicture;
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
    return name == "Icons/Icon32x32/sailblogs40x40.xpm" ? ReportLogo(name) : wxNullBitmap;
}
