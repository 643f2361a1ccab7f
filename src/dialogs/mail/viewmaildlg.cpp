/*
 * Lists the mail files of one folder in a report list and acts on them. The choice holds "OutBox"
 * at index 0 and the local users after it; GetFolder turns the selection into a folder path for
 * the CMailListBase helpers (InitColumns, Fill, DeleteSelected, ViewSelected). Delete, Backspace
 * and double-click reuse the button handlers. New loops on the plain composer until its text is
 * written to the outbox or it is cancelled, and Manage opens the spool folder manager. Column
 * widths are saved from the destructor.
 */
#include "dialogs/mail/viewmaildlg.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "base/fileutil.h"
#include "dialogs/mail/manageemailspooldlg.h"
#include "dialogs/mail/simplemailerdlg.h"
#include "gui/dialogframe.h"
#include "gui/formrows.h"
#include "settings/init.h"

wxIMPLEMENT_DYNAMIC_CLASS(CViewMailDlg, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(CViewMailDlg, CPersistentDialog)
    EVT_INIT_DIALOG(CViewMailDlg::OnInitDialog)
    EVT_CHOICE(ID_USER_CHOICE, CViewMailDlg::OnUserChoice)
    EVT_BUTTON(ID_DELETE, CViewMailDlg::OnDeleteClick)
    EVT_BUTTON(ID_NEW, CViewMailDlg::OnNewClick)
    EVT_BUTTON(ID_VIEW, CViewMailDlg::OnViewClick)
    EVT_BUTTON(ID_MANAGE, CViewMailDlg::OnManageClick)
    EVT_LIST_KEY_DOWN(ID_LIST, CViewMailDlg::OnListKeyDown)
    EVT_LIST_COL_CLICK(ID_LIST, CViewMailDlg::OnListColumnClick)
wxEND_EVENT_TABLE()
// clang-format on

CViewMailDlg::CViewMailDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                           const wxSize& size, long style)
{
    Create(parent, id, caption, pos, size, style);
    // Hands the list to the CMailListBase helpers; m_listCtrl is assigned in CreateControls, so
    // this must come after Create.
    SetListCtrl(m_listCtrl);
}

// The widths are stored while the list still exists; its window goes with
// the dialog's children after this.
CViewMailDlg::~CViewMailDlg() { SaveColumnWidths(); }

void CViewMailDlg::CreateControls()
{
    auto* top = SetColumn(this);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    top->Add(row, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    row->Add(new wxStaticText(this, wxID_STATIC, _("User:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_userChoice = new wxChoice(this, ID_USER_CHOICE);
    row->Add(m_userChoice, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    struct Button {
        int id;
        const char* label;
    } buttons[] = {{ID_DELETE, "Delete"}, {ID_NEW, "New"}, {ID_VIEW, "View"}, {ID_MANAGE, "Manage"}, {wxID_OK, "Done"}};
    for (const Button& b : buttons)
        row->Add(new wxButton(this, b.id, wxGetTranslation(b.label)), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    m_listCtrl = new wxListCtrl(this, ID_LIST, wxDefaultPosition, wxSize(100, 300), wxLC_REPORT);
    top->Add(m_listCtrl, 1, wxEXPAND | wxALL, 5);
    // Double-click is bound on the list itself because mouse events, unlike command events, do not
    // travel up to the dialog's event table.
    m_listCtrl->Bind(wxEVT_LEFT_DCLICK, &CViewMailDlg::OnListDoubleClick, this);
}

wxString CViewMailDlg::GetFolder()
{
    CInit init;
    // The first entry is the outbox, the others are users.
    return maillist::ShownFolder(init.GetMailPath(), m_userChoice->GetStringSelection(),
                                 m_userChoice->GetSelection() == 0);
}

void CViewMailDlg::OnInitDialog(wxInitDialogEvent&)
{
    {
        CInit init;
        init.FillUserChoice(m_userChoice);
    }
    // "OutBox" is inserted after the users are filled, so the users move down one place (for
    // example "alice" and "bob" end at 1 and 2) and index 0 matches the outbox test in GetFolder.
    m_userChoice->Insert("OutBox", 0);
    m_userChoice->SetSelection(0);
    InitColumns(GetFolder());
}

void CViewMailDlg::OnUserChoice(wxCommandEvent&) { Fill(GetFolder()); }

void CViewMailDlg::OnDeleteClick(wxCommandEvent&)
{
    // A result of -1 means no row was selected, so the user is told to select one.
    if (DeleteSelected(GetFolder()) == -1)
        ShowMessageBox(kSelectForDelete);
}

void CViewMailDlg::OnViewClick(wxCommandEvent&)
{
    if (ViewSelected() == -1)
        ShowMessageBox(kSelectForView);
}

void CViewMailDlg::OnListKeyDown(wxListEvent& event)
{
    const int key = event.GetKeyCode();
    // Backspace and both Delete keys act as the Delete button, including its message when nothing
    // is selected.
    if (key == WXK_BACK || key == WXK_DELETE || key == WXK_NUMPAD_DELETE) {
        // The handler ignores its event, so a default-constructed one is enough.
        wxCommandEvent click;
        OnDeleteClick(click);
    }
}

void CViewMailDlg::OnListColumnClick(wxListEvent& event) { OnColumnClick(event); }

void CViewMailDlg::OnListDoubleClick(wxMouseEvent&)
{
    wxCommandEvent click;
    OnViewClick(click);
}

void CViewMailDlg::OnNewClick(wxCommandEvent&)
{
    CSimpleMailerDlg composer(this, wxID_ANY, _("Simple Mailer"), wxDefaultPosition, wxSize(400, 300),
                              CSimpleMailerDlg::kStyle);
    // When the outbox file cannot be written (CreateMailFile says so), the
    // composer comes back with what was typed rather than losing it.
    while (composer.ShowModal() == wxID_OK) {
        CInit init;
        const bool written = init.CreateMailFile(fileutil::ToUtf8(composer.m_text), 0);
        // The shown folder is reloaded after every attempt, whether or not the mail was written.
        Fill(GetFolder());
        if (written)
            break;
        // With m_keepFields set, the next ShowModal keeps what was typed; the loop ends on a
        // written mail or on Cancel.
        composer.m_keepFields = true;
    }
}

void CViewMailDlg::OnManageClick(wxCommandEvent&)
{
    // Called only for its effect; the returned path is discarded.
    GetFolder();
    CManageEmailSpoolDlg manager(this, wxID_ANY, _("Manage Email Spool Folder"), wxDefaultPosition, wxSize(600, 300),
                                 CManageEmailSpoolDlg::kStyle);
    manager.ShowModal();
}
