/*
 * Lays out the broadcast form: a one-line subject over a multi-line body. Each is bound by a
 * validator to m_subject or m_body, so their text reaches those members when the dialog's data are
 * transferred.
 */
#include "dialogs/mail/broadcastdlg.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>
#include "gui/formrows.h"

wxIMPLEMENT_DYNAMIC_CLASS(CBroadcastDlg, wxDialog);

CBroadcastDlg::CBroadcastDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                             const wxSize& size, long style)
{
    Create(parent, id, caption, pos, size, style);
}

void CBroadcastDlg::CreateControls()
{
    auto* top = SetColumn(this);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(this, wxID_STATIC, _("Subject:")), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    auto* subject = new wxTextCtrl(this, ID_SUBJECT);
    // wxFILTER_NONE accepts any text, empty included.
    subject->SetValidator(wxTextValidator(wxFILTER_NONE, &m_subject));
    row->Add(subject, 1, wxALIGN_CENTER_VERTICAL);
    top->Add(row, 0, wxEXPAND | wxALL, 8);

    top->Add(new wxStaticText(this, wxID_STATIC, _("Message Body:")), 0, wxLEFT | wxRIGHT, 8);
    auto* body = new wxTextCtrl(this, ID_BODY, wxEmptyString, wxDefaultPosition, wxSize(500, 300), wxTE_MULTILINE);
    body->SetValidator(wxTextValidator(wxFILTER_NONE, &m_body));
    // Proportion 1 and wxEXPAND let the body take the space gained when the dialog is resized.
    top->Add(body, 1, wxEXPAND | wxALL, 8);

    AddOkCancel(this, top, wxALIGN_CENTER_HORIZONTAL | wxBOTTOM, 8);
}
