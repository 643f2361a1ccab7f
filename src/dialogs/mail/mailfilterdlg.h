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

#include <wx/dialog.h>

#include "mailrobot/mailbot.h"

class wxCheckBox;
class wxChoice;
class wxComboBox;
class wxRadioBox;
class wxTextCtrl;

class CMailFilterDlg : public wxDialog {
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

    CMailFilterDlg();
    CMailFilterDlg(wxWindow* parent, wxWindowID id = ID_CMAILFILTERDLG,
                   const wxString& caption = "Server Side Mail Filtering", const wxPoint& pos = wxDefaultPosition,
                   const wxSize& size = wxSize(400, 300), long style = kStyle);
    bool Create(wxWindow* parent, wxWindowID id = ID_CMAILFILTERDLG,
                const wxString& caption = "Server Side Mail Filtering", const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxSize(400, 300), long style = kStyle);
    ~CMailFilterDlg() override;

    void Init();
    void CreateControls();

    void OnInitDialog(wxInitDialogEvent& event);
    void OnInboundSizeChanged(wxCommandEvent& event);
    void OnOutboundSizeChanged(wxCommandEvent& event);
    void OnPurgeSizeChanged(wxCommandEvent& event);
    void OnSmsModeSelected(wxCommandEvent& event);
    void OnOkClick(wxCommandEvent& event);

    // Cleans `phone` in place; shows the failure message itself.
    static bool ValidatePhoneNumber(wxString& phone, const wxString& code);

    static bool ShowToolTips() { return true; }
    wxBitmap GetBitmapResource(const wxString& name);
    wxIcon GetIconResource(const wxString& name);

    wxChoice* m_userChoice;
    wxCheckBox* m_inboundCheck;
    wxCheckBox* m_outboundCheck;
    wxRadioBox* m_smsModeBox;
    wxTextCtrl* m_phoneCtrl;
    wxChoice* m_satTypeChoice;
    wxCheckBox* m_purgeLargerCheck;
    wxString m_user;
    bool m_move;
    bool m_setOutbound;
    bool m_purgeBigMail;
    bool m_purgeLarger;
    bool m_purgeInbox;
    int m_smsMode;
    bool m_setInbound;
    bool m_sync;
    wxString m_inboundSize;
    wxString m_outboundSize;
    wxString m_purgeSize;
    wxString m_phone;
    int m_satType;
    CMailBot m_mailBot;
    int m_inboundChanges;
    int m_outboundChanges;
    int m_purgeSizeChanges;

private:
    void SizeChanged(int& counter, wxCheckBox* check);
    bool m_loading = false;
};
