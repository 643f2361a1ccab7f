/*
 * Implements the short-post dialog shared by CTwitter and CLinkedIn, which differ only in the
 * constant ShortPostKind they pass in (kTweet or kShare). That kind supplies the logo, the
 * instruction text, the byte limit, the too-long message, the top-row layout and the function that
 * queues the post. CreateControls binds the multiline text to m_text. OnOkClick copies the text
 * out and checks it against maxBytes; it either shows the kind's message and keeps the dialog
 * open, or posts through the kind and ends with wxID_OK.
 */
#include "dialogs/reports/shortposts.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

#include "dialogs/reports/reportlogos.h"
#include "dialogs/reports/reports_core.h"
#include "gui/dialogframe.h"
#include "gui/formrows.h"
#include "mailrobot/mailbot.h"

namespace {

// Each post builds its own temporary CMailBot just for the one request.
void Tweet(const wxString& text) { CMailBot().PostToTwitter(text); }
void Share(const wxString& text) { CMailBot().PostToLinkedIn(text); }

// The kinds live at namespace scope with static storage, so the reference each dialog keeps in
// m_kind stays valid for the dialog's whole life.
const ShortPostKind kTweet = {"Icons/twitterLogo48x48.xpm",
                              "Type or paste text to tweet into space below (max length 140 characters)",
                              kTweetMax,
                              "Tweet exceeded the maximum allowed length of 140 characters",
                              false,
                              Tweet};
// stretchTopRow is true here, so the logo row expands to the dialog's width; the tweet row is
// centred instead.
const ShortPostKind kShare = {"Icons/LinkedinLogo48x48.xpm",
                              "Type or paste text to share into space below (max length 700 characters)",
                              kShareMax,
                              "Wall post exceeded the maximum allowed length of 700 characters",
                              true,
                              Share};

} // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(CShortPostDialog, CPersistentDialog)
    EVT_BUTTON(wxID_OK, CShortPostDialog::OnOkClick)
wxEND_EVENT_TABLE()
// clang-format on

CShortPostDialog::CShortPostDialog(const ShortPostKind& kind, wxWindow* parent, wxWindowID id, const wxString& caption,
                                   const wxPoint& pos, const wxSize& size, long style)
    : m_kind(kind)
{
    Create(parent, id, caption, pos, size, style);
}

void CShortPostDialog::CreateControls()
{
    auto* top = SetColumn(this);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    // The two flags come from different enum types, so both branches are cast to int to give the
    // conditional one type before the OR with wxALL.
    top->Add(row, 0, (m_kind.stretchTopRow ? int(wxEXPAND) : int(wxALIGN_CENTER_HORIZONTAL)) | wxALL, 5);
    row->Add(new wxStaticBitmap(this, wxID_STATIC, GetBitmapResource(m_kind.logo)), 0, wxALIGN_CENTER_VERTICAL | wxALL,
             5);
    row->Add(new wxStaticText(this, wxID_STATIC, wxGetTranslation(m_kind.instruction)), 0,
             wxALIGN_CENTER_VERTICAL | wxALL, 5);
    auto* text = new wxTextCtrl(this, ID_TEXT, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE);
    text->SetValidator(wxTextValidator(wxFILTER_NONE, &m_text));
    top->Add(text, 0, wxEXPAND | wxALL, 5);
    AddOkCancel(this, top);
}

void CShortPostDialog::OnOkClick(wxCommandEvent&)
{
    TransferDataFromWindow();
    // On a text that is too long, the early return leaves the dialog open with the text still in
    // the field.
    if (!FitsPostLimit(m_text, m_kind.maxBytes)) {
        ShowMessageBox(m_kind.tooLong);
        return;
    }
    m_kind.post(m_text);
    EndModal(wxID_OK);
}

wxBitmap CShortPostDialog::GetBitmapResource(const wxString& name)
{
    // Only the kind's own logo name resolves; any other name yields wxNullBitmap.
    return name == m_kind.logo ? ReportLogo(name) : wxNullBitmap;
}

// ---- Tweet and LinkedIn share ------------------------------------------------

wxIMPLEMENT_DYNAMIC_CLASS(CTwitter, wxDialog);
wxIMPLEMENT_DYNAMIC_CLASS(CLinkedIn, wxDialog);

// The default constructors only record the kind and create no window, as needed for dynamic
// creation.
CTwitter::CTwitter() : CShortPostDialog(kTweet) {}

CTwitter::CTwitter(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
                   long style)
    : CShortPostDialog(kTweet, parent, id, caption, pos, size, style)
{}

CLinkedIn::CLinkedIn() : CShortPostDialog(kShare) {}

CLinkedIn::CLinkedIn(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
                     long style)
    : CShortPostDialog(kShare, parent, id, caption, pos, size, style)
{}
