/*
 * Builds and runs the wall post dialog: an options row with the logo, the bypass and resize check
 * boxes and the picture size label, then a picture file picker and the multiline wall text. On
 * init the shared post options are loaded and every validator fills its control. OK transfers the
 * controls back, rejects a text over kWallPostMax UTF-8 bytes, stores and saves the post options
 * under the settings lock, and only then hands the text and the picture path to the mail robot.
 * The dialog closes only when that call returns true.
 */
#include "dialogs/reports/facebook.h"

#include <mutex>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filepicker.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>
#include <wx/valtext.h>

#include "dialogs/reports/reportlogos.h"
#include "dialogs/reports/reports_core.h"
#include "gui/dialogframe.h"
#include "gui/formdialog.h"
#include "gui/formrows.h"
#include "mailrobot/mailbot.h"
#include "settings/registry.h"

wxIMPLEMENT_DYNAMIC_CLASS(CFacebook, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(CFacebook, CSocialMediaBase)
    EVT_INIT_DIALOG(CFacebook::OnInitDialog)
    EVT_BUTTON(wxID_OK, CFacebook::OnOkClick)
wxEND_EVENT_TABLE()
// clang-format on

CFacebook::CFacebook(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
                     long style)
{
    Create(parent, id, caption, pos, size, style);
}

void CFacebook::CreateControls()
{
    auto* top = SetColumn(this);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    top->Add(row, 0, wxEXPAND | wxALL, 5);
    row->Add(new wxStaticBitmap(this, wxID_STATIC, GetBitmapResource("Icons/facebookLogo48x48.xpm")), 0,
             wxALIGN_CENTER_VERTICAL | wxALL, 5);
    auto* bypass = new wxCheckBox(this, ID_BYPASS, _("Bypass Mail Filter"));
    bypass->SetValidator(wxGenericValidator(&m_bypassMailFilter));
    row->Add(bypass, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    auto* resize = new wxCheckBox(this, ID_RESIZE, _("Resize Picture"));
    resize->SetValidator(wxGenericValidator(&m_resizePicture));
    row->Add(resize, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    row->Add(new wxStaticText(this, wxID_STATIC, _("Size (kb):")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_pictureSizeLabel = new wxStaticText(this, ID_SIZE_LABEL, "0");
    row->Add(m_pictureSizeLabel, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    auto* pictureRow = new wxBoxSizer(wxHORIZONTAL);
    top->Add(pictureRow, 1, wxEXPAND | wxALL, 5);
    pictureRow->Add(new wxStaticText(this, wxID_STATIC, _("Picture: ")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // The "*" wildcard offers any file type; the must-exist flag applies to browsing, while the
    // text field still lets a path be typed.
    m_picturePicker = new wxFilePickerCtrl(this, ID_PICTURE, wxEmptyString, wxEmptyString, "*", wxDefaultPosition,
                                           wxDefaultSize, wxFLP_OPEN | wxFLP_FILE_MUST_EXIST | wxFLP_USE_TEXTCTRL);
    pictureRow->Add(m_picturePicker, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    top->Add(new wxStaticText(this, wxID_STATIC,
                              _("Type or paste wall text into space provided (max length 255 characters)")),
             0, wxALIGN_LEFT | wxALL, 5);
    auto* text = new wxTextCtrl(this, ID_TEXT, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE);
    // wxFILTER_NONE accepts any character; the length is checked only when OK is pressed, not
    // while typing.
    text->SetValidator(wxTextValidator(wxFILTER_NONE, &m_text));
    top->Add(text, 0, wxEXPAND | wxALL, 5);

    AddOkCancel(this, top);
}

void CFacebook::OnInitDialog(wxInitDialogEvent&)
{
    // Runs before the transfer so the controls show the members as LoadPostOptions leaves them.
    LoadPostOptions();
    TransferDataToWindow();
}

void CFacebook::OnOkClick(wxCommandEvent&)
{
    // Copies the controls into m_text and the option members; the length check below reads m_text,
    // so this must come first.
    TransferDataFromWindow();
    // The limit is in UTF-8 bytes: 200 copies of "é" are 400 bytes and are rejected, though only
    // 200 characters long.
    if (!FitsPostLimit(m_text, kWallPostMax)) {
        ShowMessageBox("Wall post exceeded the maximum allowed length of 255 characters");
        return;
    }
    // Read straight from the picker, since it has no validator; empty when no picture is chosen.
    const wxString picture = m_picturePicker->GetPath();
    {
        CRegistry& reg = GetRegistry();
        // Held across both the store and the save so they write the same SocialMedia values.
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        // The options are kept even when the post below cannot be queued.
        StorePostOptions(reg.m_SocialMedia);
        reg.SaveSocialMedia();
    }
    CMailBot bot;
    // Not queued (the reason has been shown): the dialog stays open.
    if (bot.PostToFacebook(m_text, picture))
        EndModal(wxID_OK);
}

wxBitmap CFacebook::GetBitmapResource(const wxString& name)
{
    // Only the wall logo is served; any other name gives wxNullBitmap.
    return name == "Icons/facebookLogo48x48.xpm" ? ReportLogo(name) : wxNullBitmap;
}
