// "File Transfer Edit": the form for one file-transfer account. The
// account list puts an account's fields in before ShowModal and reads them
// after OK; the form itself stores nothing.
#pragma once

#include <wx/dialog.h>

class wxButton;
class wxCheckBox;
class wxChoice;
class wxStaticText;
class wxTextCtrl;

class CFileTransferEditDlg : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(CFileTransferEditDlg);
    wxDECLARE_EVENT_TABLE();

public:
    enum {
        ID_CFILETRANSFEREDITDLG = 11000,
        ID_ENABLE,
        ID_IDENTITY,
        ID_NAME,
        ID_DOMAIN,
        ID_DIRECTION,
        ID_IMMEDIATE,
        ID_FOLDER,
        ID_FOLDER_BROWSE,
        ID_MASK,
        ID_REMOTE_EMAIL,
        ID_SUBJECT,
        ID_ARCHIVE,
        ID_ARCHIVE_PATH,
        ID_ARCHIVE_BROWSE
    };

    static constexpr long kStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER;

    CFileTransferEditDlg();
    CFileTransferEditDlg(wxWindow* parent, wxWindowID id = ID_CFILETRANSFEREDITDLG,
                         const wxString& caption = "File Transfer Edit", const wxPoint& pos = wxDefaultPosition,
                         const wxSize& size = wxSize(400, 300), long style = kStyle);
    bool Create(wxWindow* parent, wxWindowID id = ID_CFILETRANSFEREDITDLG,
                const wxString& caption = "File Transfer Edit", const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxSize(400, 300), long style = kStyle);
    ~CFileTransferEditDlg() override;

    void Init();
    void CreateControls();
    void UpdateControls();

    void OnInitDialog(wxInitDialogEvent& event);
    void OnDirectionSelected(wxCommandEvent& event);
    void OnFolderBrowseClick(wxCommandEvent& event);
    void OnArchiveBrowseClick(wxCommandEvent& event);
    void OnArchiveClick(wxCommandEvent& event);
    void OnOkClick(wxCommandEvent& event);

    static bool ShowToolTips() { return true; }
    wxBitmap GetBitmapResource(const wxString& name);
    wxIcon GetIconResource(const wxString& name);

    wxStaticText* m_identityLabel;
    wxChoice* m_directionChoice;
    wxCheckBox* m_immediateCheck;
    wxStaticText* m_domainLabel;
    wxTextCtrl* m_maskCtrl;
    wxTextCtrl* m_remoteEmailCtrl;
    wxTextCtrl* m_subjectCtrl;
    wxCheckBox* m_archiveCheck;
    wxTextCtrl* m_archivePathCtrl;
    wxButton* m_archiveBrowseButton;
    wxString m_archivePath;
    bool m_archive;
    bool m_enabled;
    int m_direction;
    wxString m_remoteEmail;
    wxString m_mask;
    wxString m_folder;
    bool m_transferImmediately;
    wxString m_name;
    wxString m_subject;

private:
    void ChooseFolder(wxString& field);
};
