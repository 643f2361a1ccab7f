// "File Transfer Control": the file-transfer accounts and the global
// file-transfer switch. The store is loaded when the dialog opens, changed
// in memory, and written to "xfile.dat" (with the switch) only at OK.
//
// The main window's "File &Transfer Control..." command opens it (no
// settings-password condition):
//   CFileTransferControlDlg dlg(this, wxID_ANY, _("File Transfer Control"), wxDefaultPosition,
//                               wxSize(400, 300), CFileTransferControlDlg::kStyle);
//   dlg.ShowModal();
#pragma once

#include "dialogs/mail/accountlistdlg.h"
#include "mailrobot/filetransferaccounts.h"

class CFileTransferEditDlg;

// The list, its buttons and its sorting come from CAccountListDialog.
class CFileTransferControlDlg : public CAccountListDialog {
    wxDECLARE_DYNAMIC_CLASS(CFileTransferControlDlg);

public:
    enum { ID_CFILETRANSFERCONTROLDLG = 11100, ID_ENABLE_TRANSFER, ID_LIST, ID_ADD, ID_EDIT, ID_DELETE, ID_DELETE_ALL };

    static constexpr long kStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMAXIMIZE_BOX | wxRESIZE_BORDER;

    CFileTransferControlDlg();
    CFileTransferControlDlg(wxWindow* parent, wxWindowID id = ID_CFILETRANSFERCONTROLDLG,
                            const wxString& caption = "File Transfer Control", const wxPoint& pos = wxDefaultPosition,
                            const wxSize& size = wxSize(400, 300), long style = kStyle);
    void CreateControls() override;

    static void EditorToRecord(const CFileTransferEditDlg& editor, t_CFileTransferInfo& record);
    static void RecordToEditor(const t_CFileTransferInfo& record, CFileTransferEditDlg& editor);

    bool m_enableTransfer = true;
    CFileTransferAccounts m_accounts;
    CMapLongToFileInfo m_rows;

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
