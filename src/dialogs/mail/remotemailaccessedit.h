// "Remote Mail Access Edit": one remote mailbox (local user, type, remote
// user name and password, server, port, SSL, enabled). The remote mailbox
// list puts a record's fields in before ShowModal and reads them after OK.
#pragma once

#include <wx/dialog.h>

class wxChoice;

class CRemoteMailAccessEdit : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(CRemoteMailAccessEdit);
    wxDECLARE_EVENT_TABLE();

public:
    enum {
        ID_CREMOTEMAILACCESSEDIT = 10800,
        ID_ENABLE,
        ID_LOCAL_USER,
        ID_TYPE,
        ID_USERNAME,
        ID_PASSWORD,
        ID_SERVER,
        ID_PORT,
        ID_SSL
    };

    static constexpr long kStyle = wxCAPTION | wxRESIZE_BORDER | wxCLOSE_BOX | wxTAB_TRAVERSAL;

    CRemoteMailAccessEdit();
    CRemoteMailAccessEdit(wxWindow* parent, wxWindowID id = ID_CREMOTEMAILACCESSEDIT,
                          const wxString& caption = "Remote Mail Access Edit", const wxPoint& pos = wxDefaultPosition,
                          const wxSize& size = wxSize(400, 300), long style = kStyle);
    bool Create(wxWindow* parent, wxWindowID id = ID_CREMOTEMAILACCESSEDIT,
                const wxString& caption = "Remote Mail Access Edit", const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxSize(400, 300), long style = kStyle);
    ~CRemoteMailAccessEdit() override;

    void Init();
    void CreateControls();

    void OnInitDialog(wxInitDialogEvent& event);
    void OnMailboxTypeSelected(wxCommandEvent& event);
    void OnOkClick(wxCommandEvent& event);

    static bool ShowToolTips() { return true; }
    wxBitmap GetBitmapResource(const wxString& name);
    wxIcon GetIconResource(const wxString& name);

    wxChoice* m_localUserChoice;
    wxChoice* m_typeChoice;
    wxString m_localUser;
    wxString m_serverType;
    wxString m_password;
    wxString m_username;
    wxString m_server;
    int m_port;
    bool m_enabled;
    bool m_ssl;
};
