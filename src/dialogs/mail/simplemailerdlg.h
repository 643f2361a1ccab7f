// "Simple Mailer": a form for one plain-text message. Send checks the two
// addresses, remembers the sender and composes the mail text into m_text;
// the opener writes it into the outbox.
#pragma once

#include "gui/formdialog.h"

class CSimpleMailerDlg : public CFormDialog<CPersistentDialog> {
    wxDECLARE_DYNAMIC_CLASS(CSimpleMailerDlg);
    wxDECLARE_EVENT_TABLE();

public:
    enum { ID_CSIMPLEMAILERDLG = 10400, ID_FROM, ID_TO, ID_SUBJECT, ID_BODY };

    static constexpr long kStyle = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX | wxMAXIMIZE_BOX;

    CSimpleMailerDlg() = default;
    CSimpleMailerDlg(wxWindow* parent, wxWindowID id = ID_CSIMPLEMAILERDLG, const wxString& caption = "Simple Mailer",
                     const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                     long style = kStyle);
    void CreateControls() override;

    void OnInitDialog(wxInitDialogEvent& event);
    void OnSendClick(wxCommandEvent& event);

    wxString m_body;
    wxString m_text;
    wxString m_from;
    wxString m_subject;
    wxString m_to;

    // When set, OnInitDialog shows these fields instead of an empty form
    // with the remembered sender (the opener gives a message back after
    // its outbox file could not be written).
    bool m_keepFields = false;
};
