// "Remote Mail Access Edit": one remote mailbox (local user, type, remote
// user name and password, server, port, SSL, enabled). The remote mailbox
// list puts a record's fields in before ShowModal and reads them after OK.
#pragma once

#include "base/numbertext.h"
#include "gui/formdialog.h"

class wxChoice;

class CRemoteMailAccessEdit : public CFormDialog<wxDialog> {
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

    CRemoteMailAccessEdit() = default;
    CRemoteMailAccessEdit(wxWindow* parent, wxWindowID id = ID_CREMOTEMAILACCESSEDIT,
                          const wxString& caption = "Remote Mail Access Edit", const wxPoint& pos = wxDefaultPosition,
                          const wxSize& size = wxSize(400, 300), long style = kStyle);
    void CreateControls() override;

    void OnInitDialog(wxInitDialogEvent& event);
    void OnMailboxTypeSelected(wxCommandEvent& event);
    void OnOkClick(wxCommandEvent& event);

    wxChoice* m_localUserChoice = nullptr;
    wxChoice* m_typeChoice = nullptr;
    wxString m_localUser;
    wxString m_serverType;
    wxString m_password;
    wxString m_username;
    wxString m_server;
    NumberText m_port = 0;
    bool m_enabled = false;
    bool m_ssl = false;
};
