#include "dialogs/mail/broadcastdlg.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

wxIMPLEMENT_DYNAMIC_CLASS(CBroadcastDlg, wxDialog);

wxBEGIN_EVENT_TABLE(CBroadcastDlg, CPersistentDialog)
wxEND_EVENT_TABLE()

CBroadcastDlg::CBroadcastDlg() { Init(); }

CBroadcastDlg::CBroadcastDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                             const wxSize& size, long style)
{
    Init();
    Create(parent, id, caption, pos, size, style);
}

bool CBroadcastDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                           const wxSize& size, long style)
{
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    CPersistentDialog::Create(parent, id, wxGetTranslation(caption), pos, size, style);
    CreateControls();
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre();
    RestoreGeometry();
    return true;
}

CBroadcastDlg::~CBroadcastDlg() = default;

void CBroadcastDlg::Init()
{
    m_body.clear();
    m_subject.clear();
}

void CBroadcastDlg::CreateControls()
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(this, wxID_STATIC, _("Subject:")), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    auto* subject = new wxTextCtrl(this, ID_SUBJECT);
    subject->SetValidator(wxTextValidator(wxFILTER_NONE, &m_subject));
    row->Add(subject, 1, wxALIGN_CENTER_VERTICAL);
    top->Add(row, 0, wxEXPAND | wxALL, 8);

    top->Add(new wxStaticText(this, wxID_STATIC, _("Message Body:")), 0, wxLEFT | wxRIGHT, 8);
    auto* body = new wxTextCtrl(this, ID_BODY, wxEmptyString, wxDefaultPosition, wxSize(500, 300), wxTE_MULTILINE);
    body->SetValidator(wxTextValidator(wxFILTER_NONE, &m_body));
    top->Add(body, 1, wxEXPAND | wxALL, 8);

    auto* buttons = new wxStdDialogButtonSizer;
    auto* ok = new wxButton(this, wxID_OK, _("&OK"));
    ok->SetDefault();
    buttons->AddButton(ok);
    buttons->AddButton(new wxButton(this, wxID_CANCEL, _("&Cancel")));
    buttons->Realize();
    top->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxBOTTOM, 8);
}

wxBitmap CBroadcastDlg::GetBitmapResource(const wxString&) { return wxNullBitmap; }
wxIcon CBroadcastDlg::GetIconResource(const wxString&) { return wxNullIcon; }
