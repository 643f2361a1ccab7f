// "Server Side Mail Filtering": for one local user, what the provider's
// mail robot does with that user's mail on the server. OK saves the
// MailFilter settings and queues the request mails in the outbox.
//
// Opened from the main window's Filters > Configure command (and from the
// BigMail list's Configure button):
//   CMailFilterDlg dlg(this, wxID_ANY, _("Server Side Mail Filtering"), wxDefaultPosition,
//                      wxSize(400, 300), CMailFilterDlg::kStyle);
//   if (VerifySettingsPassword())
//       dlg.ShowModal();
#pragma once

#include "gui/formdialog.h"

#include "mailrobot/mailbot.h"

class wxCheckBox;
class wxChoice;
class wxComboBox;
class wxRadioBox;
class wxTextCtrl;

class CMailFilterDlg : public CFormDialog<wxDialog> {
    wxDECLARE_DYNAMIC_CLASS(CMailFilterDlg);
    wxDECLARE_EVENT_TABLE();

public:
    enum {
        ID_CMAILFILTERDLG = 10700,
        ID_USER,
        ID_SET_INBOUND,
        ID_INBOUND_SIZE,
        ID_SET_OUTBOUND,
        ID_OUTBOUND_SIZE,
        ID_SMS_MODE,
        ID_PHONE,
        ID_SAT_TYPE,
        ID_MOVE,
        ID_SYNC,
        ID_PURGE_INBOX,
        ID_PURGE_BIGMAIL,
        ID_PURGE_LARGER,
        ID_PURGE_SIZE
    };

    static constexpr long kStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER;

    CMailFilterDlg() = default;
    CMailFilterDlg(wxWindow* parent, wxWindowID id = ID_CMAILFILTERDLG,
                   const wxString& caption = "Server Side Mail Filtering", const wxPoint& pos = wxDefaultPosition,
                   const wxSize& size = wxSize(400, 300), long style = kStyle);
    void CreateControls() override;

    void OnInitDialog(wxInitDialogEvent& event);
    void OnInboundSizeChanged(wxCommandEvent& event);
    void OnOutboundSizeChanged(wxCommandEvent& event);
    void OnPurgeSizeChanged(wxCommandEvent& event);
    void OnSmsModeSelected(wxCommandEvent& event);
    void OnOkClick(wxCommandEvent& event);

    // Cleans `phone` in place; shows the failure message itself.
    static bool ValidatePhoneNumber(wxString& phone, const wxString& code);

    wxChoice* m_userChoice = nullptr;
    wxCheckBox* m_inboundCheck = nullptr;
    wxCheckBox* m_outboundCheck = nullptr;
    wxRadioBox* m_smsModeBox = nullptr;
    wxTextCtrl* m_phoneCtrl = nullptr;
    wxChoice* m_satTypeChoice = nullptr;
    wxCheckBox* m_purgeLargerCheck = nullptr;
    wxString m_user;
    bool m_move = false;
    bool m_setOutbound = false;
    bool m_purgeBigMail = false;
    bool m_purgeLarger = false;
    bool m_purgeInbox = false;
    int m_smsMode = 2;
    bool m_setInbound = false;
    bool m_sync = false;
    wxString m_inboundSize;
    wxString m_outboundSize;
    wxString m_purgeSize;
    wxString m_phone;
    int m_satType = -1;
    CMailBot m_mailBot;
    int m_inboundChanges = 0;
    int m_outboundChanges = 0;
    int m_purgeSizeChanges = 0;

private:
    void SizeChanged(int& counter, wxCheckBox* check);
    bool m_loading = false;
};
