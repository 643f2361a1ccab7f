// "Remote Mail Access": the remote mailboxes that the provider's server
// fetches for local users, and the fetch options. The store is loaded when
// the dialog opens, changed in memory, and written to "fetchmail.dat" only
// at OK.
//
// The main window's "Fetch &Remote Mail Control..." command opens it (no
// settings-password condition):
//   CRemoteMailAccess dlg(this, wxID_ANY, _("Remote Mail Access"), wxDefaultPosition,
//                         wxSize(400, 300), CRemoteMailAccess::kStyle);
//   dlg.ShowModal();
#pragma once

#include "base/numbertext.h"
#include "dialogs/mail/accountlistdlg.h"
#include "mailrobot/remotemailaccounts.h"

class CRemoteMailAccessEdit;

// The list, its buttons and its sorting come from CAccountListDialog.
class CRemoteMailAccess : public CAccountListDialog {
    wxDECLARE_DYNAMIC_CLASS(CRemoteMailAccess);

public:
    enum {
        ID_CREMOTEMAILACCESS = 10900,
        ID_ENABLE_FETCHING,
        ID_FETCH_ASYNC,
        ID_DEBUG_LOGGING,
        ID_MAX_MESSAGES,
        ID_LIST,
        ID_ADD,
        ID_EDIT,
        ID_DELETE,
        ID_DELETE_ALL
    };

    static constexpr long kStyle = wxCAPTION | wxRESIZE_BORDER | wxCLOSE_BOX | wxTAB_TRAVERSAL;

    CRemoteMailAccess();
    CRemoteMailAccess(wxWindow* parent, wxWindowID id = ID_CREMOTEMAILACCESS,
                      const wxString& caption = "Remote Mail Access", const wxPoint& pos = wxDefaultPosition,
                      const wxSize& size = wxSize(400, 300), long style = kStyle);
    void CreateControls() override;

    static void EditorToRecord(const CRemoteMailAccessEdit& editor, t_CRemoteMailInfo& record);
    static void RecordToEditor(const t_CRemoteMailInfo& record, CRemoteMailAccessEdit& editor);

    NumberText m_maxMessages = 10;
    bool m_debugLogging = false;
    bool m_enableFetching = true;
    bool m_fetchAsync = false;
    CRemoteMailAccounts m_accounts;
    t_CRemoteMailInfoArray m_rows;

protected:
    void LoadAccounts() override;
    void ListAccounts() override;
    int CompareRows(long a, long b) const override;
    bool AddAccount() override;
    bool EditAccount(long row) override;
    void DeleteAccount(long row) override;
    void DeleteAllAccounts() override;
    bool SaveAccounts() override;
};
