// "File Transfer Edit": the form for one file-transfer account. The
// account list puts an account's fields in before ShowModal and reads them
// after OK; the form itself stores nothing.
#pragma once

#include "gui/formdialog.h"

class wxCheckBox;
class wxChoice;
class wxStaticText;
class wxTextCtrl;

class CFileTransferEditDlg : public CFormDialog<wxDialog> {
    wxDECLARE_DYNAMIC_CLASS(CFileTransferEditDlg);
    wxDECLARE_EVENT_TABLE();

public:
    // Ids count up from 11000 in declaration order, so ID_ENABLE is 11001 and ID_ARCHIVE_BROWSE is
    // 11014; inserting an id renumbers every id after it.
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

    // A captioned, resizable dialog with a system menu and close box; it is the default for the
    // constructor's style argument.
    static constexpr long kStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER;

    // wxDECLARE_DYNAMIC_CLASS needs a default constructor; this one makes no window.
    CFileTransferEditDlg() = default;
    CFileTransferEditDlg(wxWindow* parent, wxWindowID id = ID_CFILETRANSFEREDITDLG,
                         const wxString& caption = "File Transfer Edit", const wxPoint& pos = wxDefaultPosition,
                         const wxSize& size = wxSize(400, 300), long style = kStyle);

    void CreateControls() override;
    void UpdateControls();

    void OnInitDialog(wxInitDialogEvent& event);
    void OnDirectionSelected(wxCommandEvent& event);
    void OnFolderBrowseClick(wxCommandEvent& event);
    void OnArchiveBrowseClick(wxCommandEvent& event);
    void OnArchiveClick(wxCommandEvent& event);
    void OnOkClick(wxCommandEvent& event);

    wxStaticText* m_identityLabel = nullptr;
    wxChoice* m_directionChoice = nullptr;
    wxCheckBox* m_immediateCheck = nullptr;
    wxStaticText* m_domainLabel = nullptr;
    wxTextCtrl* m_maskCtrl = nullptr;
    wxTextCtrl* m_remoteEmailCtrl = nullptr;
    wxTextCtrl* m_subjectCtrl = nullptr;
    wxCheckBox* m_archiveCheck = nullptr;
    wxTextCtrl* m_archivePathCtrl = nullptr;
    wxWindow* m_archiveBrowseButton = nullptr;
    wxString m_archivePath;
    bool m_archive = false;
    bool m_enabled = false;
    int m_direction = 0;
    wxString m_remoteEmail;
    // Starts as "*.*" rather than empty, so an account whose mask is never filled in still holds a
    // pattern.
    wxString m_mask = "*.*";
    wxString m_folder;
    bool m_transferImmediately = false;
    wxString m_name;
    wxString m_subject;

private:
    // Takes the field by non-const reference, so it can write a chosen path back into whichever
    // string member it is handed, such as m_folder or m_archivePath.
    void ChooseFolder(wxString& field);
};
