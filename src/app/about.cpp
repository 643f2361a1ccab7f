/*
 * Builds the About dialog: a picture and a version label side by side above an OK button, sized to
 * its contents and centred. The label starts with placeholder text. TransferDataToWindow, which
 * the toolkit runs as the dialog is shown, formats the real version line, keeps it for
 * GetVersionText and puts it on the label.
 */
#include "app/about.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "app/core/appids.h"
#include "app/pictures.h"
#include "gui/formdialog.h"

namespace {
constexpr const char* kVersion = "4.09";
}

CAbout::CAbout(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
               long style)
    : wxDialog(parent, id, caption, pos, size, style)
{
    // Stops command events from travelling on from the dialog to its parent window.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    auto* column = new wxBoxSizer(wxVERTICAL);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    wxBitmap picture;
    picture.CopyFromIcon(pictures::Icon("Icons/qov32x32.xpm"));
    row->Add(new wxStaticBitmap(this, wxID_STATIC, picture), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_versionLabel = new wxStaticText(this, ID_ABOUT_VERSION, "Pelmo version 1.0");
    row->Add(m_versionLabel, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    column->Add(row, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    column->Add(new wxButton(this, wxID_OK, "&OK"), 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    SetSizer(column);
    form::FitToContent(*this); // its title shows whole too
    Centre(wxBOTH);
}

bool CAbout::TransferDataToWindow()
{
    m_version = wxString::Format("Pelmo Version %s", kVersion);
    m_versionLabel->SetLabel(m_version);
    // The new label text can change the width, so the dialog is fitted and centred again.
    form::FitToContent(*this);
    Centre(wxBOTH);
    return wxDialog::TransferDataToWindow();
}
