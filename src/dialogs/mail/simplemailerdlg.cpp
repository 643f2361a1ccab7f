/*
 * Shows a one-message mail form: From, To and Subject rows beside Send and Cancel, with a
 * multi-line body below, each bound to a wxString member by a validator. OnInitDialog puts the
 * remembered sender into From unless m_keepFields is set. Send checks the addresses, saves the
 * sender in the registry, composes the whole mail into m_text with the current time, and ends the
 * modal loop with wxID_OK. A failed check shows the problem and leaves the dialog open.
 */
#include "dialogs/mail/simplemailerdlg.h"

#include <ctime>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

#include "base/fileutil.h"
#include "dialogs/mail/maillist_core.h"
#include "gui/dialogframe.h"
#include "gui/formrows.h"
#include "settings/registry.h"

wxIMPLEMENT_DYNAMIC_CLASS(CSimpleMailerDlg, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(CSimpleMailerDlg, CPersistentDialog)
    EVT_INIT_DIALOG(CSimpleMailerDlg::OnInitDialog)
    EVT_BUTTON(wxID_OK, CSimpleMailerDlg::OnSendClick)
wxEND_EVENT_TABLE()
// clang-format on

CSimpleMailerDlg::CSimpleMailerDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                   const wxSize& size, long style)
{
    Create(parent, id, caption, pos, size, style);
}

void CSimpleMailerDlg::CreateControls()
{
    auto* top = SetColumn(this);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    top->Add(row, 0, wxEXPAND | wxALL, 5);
    // Two columns, caption and field; only the field column grows.
    auto* grid = new wxFlexGridSizer(2, 5, 10);
    grid->AddGrowableCol(1);
    row->Add(grid, 1, wxEXPAND | wxALL, 5);
    AddTextRows(this, grid, {{"From:", ID_FROM, &m_from}, {"To:", ID_TO, &m_to}, {"Subject:", ID_SUBJECT, &m_subject}});
    // Created before the buttons, so that Tab goes from the subject into
    // the body (a space typed there would otherwise press Send).
    auto* body = new wxTextCtrl(this, ID_BODY, wxEmptyString, wxDefaultPosition, wxSize(500, 300), wxTE_MULTILINE);
    body->SetValidator(wxTextValidator(wxFILTER_NONE, &m_body));

    auto* buttons = new wxBoxSizer(wxVERTICAL);
    row->Add(buttons, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    auto* send = new wxButton(this, wxID_OK, _("Send"));
    send->SetDefault();
    buttons->Add(send, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    buttons->Add(new wxButton(this, wxID_CANCEL, _("&Cancel")), 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    // The body is added to the sizer last, so it sits below the fields and buttons, while its
    // earlier creation still sets the tab order.
    top->Add(body, 1, wxEXPAND | wxALL, 5);
}

void CSimpleMailerDlg::OnInitDialog(wxInitDialogEvent&)
{
    // With m_keepFields, all fields keep the values the opener set; otherwise only From is reset,
    // to the registry's sender address.
    if (!m_keepFields) {
        CRegistry& reg = GetRegistry();
        m_from = reg.CopyOf(reg.eaddr);
    }
    TransferDataToWindow();
}

void CSimpleMailerDlg::OnSendClick(wxCommandEvent&)
{
    TransferDataFromWindow();
    const wxString problem = maillist::CheckAddresses(m_to, m_from);
    if (!problem.empty()) {
        ShowMessageBox(problem);
        return;
    }
    // The sender is remembered only after the addresses pass the check.
    CRegistry& reg = GetRegistry();
    reg.Assign(reg.eaddr, m_from);
    reg.SaveSimpleMailer();
    // Multi-line text controls hand back single line feeds on this toolkit.
    m_text = fileutil::FromUtf8(maillist::ComposeText(fileutil::ToUtf8(m_to), fileutil::ToUtf8(m_from),
                                                      fileutil::ToUtf8(m_subject), fileutil::ToUtf8(m_body),
                                                      std::time(nullptr)));
    // Ends the modal loop directly rather than skipping, so the default OK validation and transfer
    // do not run a second time.
    EndModal(wxID_OK);
}
