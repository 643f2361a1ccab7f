// Collects the subject and text of one message for every sub-account of a
// primary user; the sub-account manager delivers it after OK.
#pragma once

#include "gui/formdialog.h"

class CBroadcastDlg : public CFormDialog<CPersistentDialog> {
    wxDECLARE_DYNAMIC_CLASS(CBroadcastDlg);

public:
    enum { ID_CBROADCASTDLG = 10300, ID_SUBJECT, ID_BODY };

    CBroadcastDlg() = default;
    CBroadcastDlg(wxWindow* parent, wxWindowID id = ID_CBROADCASTDLG,
                  const wxString& caption = "Broadcast a Message to All Sub Accounts",
                  const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                  long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxMAXIMIZE_BOX);
    void CreateControls() override;

    wxString m_body;
    wxString m_subject;
};
