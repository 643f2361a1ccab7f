// "View Mail Box": the mail files waiting in the outbox or held in one
// local user's mailbox folder (and its sub-account folders), with Delete,
// View, New (the plain composer, written into the outbox) and Manage (the
// spool folder manager).
//
// The main window opens it from its mailbox command: when the Gateway
// options is_password and is_password_spool are both set, only after
// VerifySettingsPassword() returned true; then
//   CViewMailDlg dlg(this, wxID_ANY, _("View Mail Box"), wxDefaultPosition,
//                    wxSize(400, 300), CViewMailDlg::kStyle);
//   dlg.ShowModal();
#pragma once

#include "dialogs/mail/maillistbase.h"
#include "gui/formdialog.h"

class wxChoice;
class wxListCtrl;
class wxListEvent;

class CViewMailDlg : public CFormDialog<CPersistentDialog>, private CMailListBase {
    wxDECLARE_DYNAMIC_CLASS(CViewMailDlg);
    wxDECLARE_EVENT_TABLE();

public:
    enum { ID_CVIEWMAILDLG = 10500, ID_USER_CHOICE, ID_DELETE, ID_NEW, ID_VIEW, ID_MANAGE, ID_LIST };

    static constexpr long kStyle = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX | wxMAXIMIZE_BOX;

    CViewMailDlg() = default;
    CViewMailDlg(wxWindow* parent, wxWindowID id = ID_CVIEWMAILDLG, const wxString& caption = "View Mail Box",
                 const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300), long style = kStyle);
    ~CViewMailDlg() override;
    void CreateControls() override;

    // The shown folder (the mail path and the choice's text), created when
    // missing; empty for a choice that is not a safe folder name.
    wxString GetFolder();

    void OnInitDialog(wxInitDialogEvent& event);
    void OnUserChoice(wxCommandEvent& event);
    void OnDeleteClick(wxCommandEvent& event);
    void OnNewClick(wxCommandEvent& event);
    void OnViewClick(wxCommandEvent& event);
    void OnManageClick(wxCommandEvent& event);
    void OnListKeyDown(wxListEvent& event);
    void OnListColumnClick(wxListEvent& event);
    void OnListDoubleClick(wxMouseEvent& event);

private:
    wxChoice* m_userChoice = nullptr;
    wxListCtrl* m_listCtrl = nullptr;
};
