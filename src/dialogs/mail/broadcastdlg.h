// Collects the subject and text of one message for every sub-account of a
// primary user; the sub-account manager delivers it after OK.
#pragma once

#include "gui/persistentdialog.h"

class CBroadcastDlg : public CPersistentDialog {
    wxDECLARE_DYNAMIC_CLASS(CBroadcastDlg);
    wxDECLARE_EVENT_TABLE();

public:
    enum { ID_CBROADCASTDLG = 10300, ID_SUBJECT, ID_BODY };

    CBroadcastDlg();
    CBroadcastDlg(wxWindow* parent, wxWindowID id = ID_CBROADCASTDLG,
                  const wxString& caption = "Broadcast a Message to All Sub Accounts",
                  const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                  long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxMAXIMIZE_BOX);
    bool Create(wxWindow* parent, wxWindowID id = ID_CBROADCASTDLG,
                const wxString& caption = "Broadcast a Message to All Sub Accounts",
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxMAXIMIZE_BOX);
    ~CBroadcastDlg() override;

    void Init();
    void CreateControls();

    static bool ShowToolTips() { return true; }
    wxBitmap GetBitmapResource(const wxString& name);
    wxIcon GetIconResource(const wxString& name);

    wxString m_body;
    wxString m_subject;
};
