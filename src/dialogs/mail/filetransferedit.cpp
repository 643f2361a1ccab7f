/*
 * Edits one file-transfer account. Its controls are bound by validators to public members, which
 * CFileTransferControlDlg copies to and from a record. The direction decides which controls are
 * live: UpdateControls enables remote address, subject, immediate start, mask and the archive
 * checkbox only for sending. The archive path and its browse button are live only when archiving
 * is checked as well. OK validates the form, copies it into a record and runs
 * filetransfer::CheckForm, closing only when that passes.
 */
#include "dialogs/mail/filetransferedit.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dirdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>
#include <wx/valtext.h>

#include "dialogs/mail/filetransfer_core.h"
#include "gui/dialogframe.h"
#include "gui/formrows.h"
#include "settings/registry.h"

wxIMPLEMENT_DYNAMIC_CLASS(CFileTransferEditDlg, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(CFileTransferEditDlg, wxDialog)
    EVT_INIT_DIALOG(CFileTransferEditDlg::OnInitDialog)
    EVT_CHOICE(ID_DIRECTION, CFileTransferEditDlg::OnDirectionSelected)
    EVT_BUTTON(ID_FOLDER_BROWSE, CFileTransferEditDlg::OnFolderBrowseClick)
    EVT_BUTTON(ID_ARCHIVE_BROWSE, CFileTransferEditDlg::OnArchiveBrowseClick)
    EVT_CHECKBOX(ID_ARCHIVE, CFileTransferEditDlg::OnArchiveClick)
    EVT_BUTTON(wxID_OK, CFileTransferEditDlg::OnOkClick)
wxEND_EVENT_TABLE()
// clang-format on

CFileTransferEditDlg::CFileTransferEditDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                           const wxSize& size, long style)
{
    Create(parent, id, caption, pos, size, style);
}

void CFileTransferEditDlg::CreateControls()
{
    auto* top = SetColumn(this);
    // Two columns, label then control; column 1 grows with the dialog.
    auto* grid = new wxFlexGridSizer(2, 6, 8);
    grid->AddGrowableCol(1);
    top->Add(grid, 1, wxEXPAND | wxALL, 10);

    // An empty cell in the label column puts the Enable checkbox under the controls.
    grid->AddSpacer(0);
    AddCheck(this, grid, ID_ENABLE, "Enable", &m_enabled);

    AddLabel(this, grid, "Local EMail Address:");
    auto* address = new wxBoxSizer(wxHORIZONTAL);
    grid->Add(address, 1, wxEXPAND);
    m_identityLabel = new wxStaticText(this, ID_IDENTITY, wxEmptyString);
    SetTip(m_identityLabel, "Primary email account bound to transfer");
    address->Add(m_identityLabel, 0, wxALIGN_CENTER_VERTICAL);
    address->Add(new wxStaticText(this, wxID_STATIC, "+"), 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 2);
    // The name is limited to letters and digits, and the tip shows it between the primary account
    // name and "+@domain".
    SetTip(AddText(this, address, ID_NAME, &m_name, 0, wxFILTER_ALPHANUMERIC),
           "unit subaccount name which identifies transfer");
    // A placeholder until OnInitDialog sets the configured domain.
    m_domainLabel = new wxStaticText(this, ID_DOMAIN, "@domain");
    address->Add(m_domainLabel, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 2);

    AddLabel(this, grid, "Direction:");
    auto* direction = new wxBoxSizer(wxHORIZONTAL);
    grid->Add(direction);
    // Index 0 receives from the server and index 1 sends to it, matching Direction 1 as sending
    // elsewhere.
    m_directionChoice = AddChoice(this, direction, ID_DIRECTION,
                                  {"Mail Server to PC Client", "PC Client to Mail Server"}, &m_direction);
    m_immediateCheck =
        AddCheck(this, direction, ID_IMMEDIATE, "Start transfer when files appear in folder", &m_transferImmediately);

    AddLabel(this, grid, "Folder:");
    auto* folder = AddBrowseRow(this, grid, ID_FOLDER, ID_FOLDER_BROWSE, &m_folder);
    // This validator replaces the one AddBrowseRow may set, restricting the folder to ASCII.
    folder->SetValidator(wxTextValidator(wxFILTER_ASCII, &m_folder));
    SetTip(folder, "Folder to monitor for files to transfer");
    AddLabel(this, grid, "File Mask:");
    m_maskCtrl = AddText(this, grid, ID_MASK, &m_mask);
    AddLabel(this, grid, "Remote EMail Address:");
    m_remoteEmailCtrl = AddText(this, grid, ID_REMOTE_EMAIL, &m_remoteEmail);
    AddLabel(this, grid, "Subject:");
    m_subjectCtrl = AddText(this, grid, ID_SUBJECT, &m_subject);

    m_archiveCheck = new wxCheckBox(this, ID_ARCHIVE, _("Archive to Folder:"));
    m_archiveCheck->SetValidator(wxGenericValidator(&m_archive));
    grid->Add(m_archiveCheck, 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL);
    m_archivePathCtrl = AddBrowseRow(this, grid, ID_ARCHIVE_PATH, ID_ARCHIVE_BROWSE, &m_archivePath);
    // The archive browse button is found by its id so UpdateControls can enable it together with
    // the path.
    m_archiveBrowseButton = FindWindow(ID_ARCHIVE_BROWSE);

    AddOkCancel(this, top);
}

void CFileTransferEditDlg::OnInitDialog(wxInitDialogEvent&)
{
    CRegistry& reg = GetRegistry();
    // The address row reads username+name@domain from the gateway settings.
    m_identityLabel->SetLabel(reg.CopyOf(reg.m_GatewayInfo.username));
    m_domainLabel->SetLabel(wxString::Format("@%s", reg.CopyOf(reg.domain)));
    // Selection 0 is set first, then the members are pushed into the controls.
    m_directionChoice->SetSelection(0);
    TransferDataToWindow();
    UpdateControls();
    Layout();
}

void CFileTransferEditDlg::UpdateControls()
{
    // The choice is read directly because OnDirectionSelected does not transfer data, so
    // m_direction may still hold the old value.
    const bool toServer = m_directionChoice->GetSelection() == 1;
    for (wxWindow* w : std::initializer_list<wxWindow*>{m_remoteEmailCtrl, m_subjectCtrl, m_immediateCheck, m_maskCtrl,
                                                        m_archiveCheck})
        w->Enable(toServer);
    // m_archive is the value last transferred, which OnArchiveClick keeps current.
    m_archivePathCtrl->Enable(toServer && m_archive);
    m_archiveBrowseButton->Enable(toServer && m_archive);
}

void CFileTransferEditDlg::OnDirectionSelected(wxCommandEvent&) { UpdateControls(); }

void CFileTransferEditDlg::OnArchiveClick(wxCommandEvent&)
{
    // Without this transfer, m_archive would still hold the checkbox's previous state.
    TransferDataFromWindow();
    UpdateControls();
}

void CFileTransferEditDlg::ChooseFolder(wxString& target)
{
    // Pulls every field in first so that pushing the data back below does not lose unsaved edits.
    // The chooser opens at m_folder for both browse buttons.
    TransferDataFromWindow();
    wxDirDialog chooser(this, _("Choose a directory"), m_folder, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER,
                        wxDefaultPosition, wxDefaultSize, "wxDirCtrl");
    if (chooser.ShowModal() != wxID_OK)
        return;
    // On Cancel nothing is written and the controls keep their text.
    target = chooser.GetPath();
    TransferDataToWindow();
}

void CFileTransferEditDlg::OnFolderBrowseClick(wxCommandEvent&) { ChooseFolder(m_folder); }
void CFileTransferEditDlg::OnArchiveBrowseClick(wxCommandEvent&) { ChooseFolder(m_archivePath); }

void CFileTransferEditDlg::OnOkClick(wxCommandEvent&)
{
    // A failing validator or transfer leaves the dialog open without a message from here.
    if (!Validate() || !TransferDataFromWindow())
        return;
    t_CFileTransferInfo form;
    form.Account = m_name;
    form.Folder = m_folder;
    // Any selection other than 1 is stored as 0, receiving.
    form.Direction = m_directionChoice->GetSelection() == 1 ? 1 : 0;
    form.RemoteEmail = m_remoteEmail;
    form.Subject = m_subject;
    form.Archive = m_archive;
    form.ArchivePath = m_archivePath;
    const wxString problem = filetransfer::CheckForm(form);
    if (!problem.empty()) {
        ShowMessageBox(problem);
        return;
    }
    // Closing here, without Skip, makes wxID_OK the result only after CheckForm passed.
    EndModal(wxID_OK);
}
