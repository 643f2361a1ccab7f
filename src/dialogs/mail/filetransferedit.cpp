#include "dialogs/mail/filetransferedit.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dirdlg.h>
#include <wx/gbsizer.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>
#include <wx/valtext.h>

#include "dialogs/mail/filetransfer_core.h"
#include "gui/dialogframe.h"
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

CFileTransferEditDlg::CFileTransferEditDlg() { Init(); }

CFileTransferEditDlg::CFileTransferEditDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                           const wxSize& size, long style)
{
    Init();
    Create(parent, id, caption, pos, size, style);
}

bool CFileTransferEditDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                  const wxSize& size, long style)
{
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    wxDialog::Create(parent, id, wxGetTranslation(caption), pos, size, style, "dialog");
    CreateControls();
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre();
    return true;
}

CFileTransferEditDlg::~CFileTransferEditDlg() = default;

void CFileTransferEditDlg::Init()
{
    m_identityLabel = nullptr;
    m_directionChoice = nullptr;
    m_immediateCheck = nullptr;
    m_domainLabel = nullptr;
    m_maskCtrl = nullptr;
    m_remoteEmailCtrl = nullptr;
    m_subjectCtrl = nullptr;
    m_archiveCheck = nullptr;
    m_archivePathCtrl = nullptr;
    m_archiveBrowseButton = nullptr;
    m_archivePath.clear();
    m_archive = false;
    m_enabled = false;
    m_direction = 0;
    m_remoteEmail.clear();
    m_mask = "*.*";
    m_folder.clear();
    m_transferImmediately = false;
    m_name.clear();
    m_subject.clear();
}

void CFileTransferEditDlg::CreateControls()
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);
    auto* grid = new wxGridBagSizer(0, 0);
    top->Add(grid, 1, wxEXPAND | wxALL, 5);
    const int labelFlags = wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL;
    auto label = [&](const char* text, int row) {
        grid->Add(new wxStaticText(this, wxID_STATIC, wxGetTranslation(text)), wxGBPosition(row, 0), wxGBSpan(1, 1),
                  labelFlags, 5);
    };
    auto field = [&](int id, wxString* value, long filter) {
        auto* text = new wxTextCtrl(this, id, wxEmptyString, wxDefaultPosition, wxSize(220, -1));
        text->SetValidator(wxTextValidator(filter, value));
        return text;
    };

    auto* enable = new wxCheckBox(this, ID_ENABLE, _("Enable"));
    enable->SetValidator(wxGenericValidator(&m_enabled));
    grid->Add(enable, wxGBPosition(0, 1), wxGBSpan(1, 1), wxALL, 5);

    label("Local EMail Address:", 1);
    auto* address = new wxBoxSizer(wxHORIZONTAL);
    m_identityLabel = new wxStaticText(this, ID_IDENTITY, wxEmptyString);
    m_identityLabel->SetToolTip(_("Primary email account bound to transfer"));
    m_identityLabel->SetHelpText(_("Primary email account bound to transfer"));
    address->Add(m_identityLabel, 0, wxALIGN_CENTER_VERTICAL);
    address->Add(new wxStaticText(this, wxID_STATIC, "+"), 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 2);
    auto* name = field(ID_NAME, &m_name, wxFILTER_ALPHANUMERIC);
    name->SetToolTip(_("unit subaccount name which identifies transfer"));
    name->SetHelpText(_("unit subaccount name which identifies transfer"));
    address->Add(name, 1, wxALIGN_CENTER_VERTICAL);
    grid->Add(address, wxGBPosition(1, 1), wxGBSpan(1, 1), wxEXPAND | wxALL, 5);
    m_domainLabel = new wxStaticText(this, ID_DOMAIN, "@domain");
    grid->Add(m_domainLabel, wxGBPosition(1, 2), wxGBSpan(1, 1), wxALIGN_CENTER_VERTICAL | wxALL, 5);

    label("Direction:", 2);
    auto* directionRow = new wxBoxSizer(wxHORIZONTAL);
    m_directionChoice = new wxChoice(this, ID_DIRECTION);
    m_directionChoice->Append(_("Mail Server to PC Client"));
    m_directionChoice->Append(_("PC Client to Mail Server"));
    m_directionChoice->SetValidator(wxGenericValidator(&m_direction));
    directionRow->Add(m_directionChoice, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
    m_immediateCheck = new wxCheckBox(this, ID_IMMEDIATE, _("Start transfer when files appear in folder"));
    m_immediateCheck->SetValidator(wxGenericValidator(&m_transferImmediately));
    directionRow->Add(m_immediateCheck, 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(directionRow, wxGBPosition(2, 1), wxGBSpan(1, 2), wxALL, 5);

    label("Folder:", 3);
    auto* folder = field(ID_FOLDER, &m_folder, wxFILTER_ASCII);
    folder->SetToolTip(_("Folder to monitor for files to transfer"));
    folder->SetHelpText(_("Folder to monitor for files to transfer"));
    grid->Add(folder, wxGBPosition(3, 1), wxGBSpan(1, 2), wxEXPAND | wxALL, 5);
    grid->Add(new wxButton(this, ID_FOLDER_BROWSE, "...", wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT),
              wxGBPosition(3, 3), wxGBSpan(1, 1), wxALIGN_CENTER_VERTICAL | wxALL, 5);

    label("File Mask:", 4);
    m_maskCtrl = field(ID_MASK, &m_mask, wxFILTER_NONE);
    grid->Add(m_maskCtrl, wxGBPosition(4, 1), wxGBSpan(1, 2), wxEXPAND | wxALL, 5);
    label("Remote EMail Address:", 5);
    m_remoteEmailCtrl = field(ID_REMOTE_EMAIL, &m_remoteEmail, wxFILTER_NONE);
    grid->Add(m_remoteEmailCtrl, wxGBPosition(5, 1), wxGBSpan(1, 2), wxEXPAND | wxALL, 5);
    label("Subject:", 6);
    m_subjectCtrl = field(ID_SUBJECT, &m_subject, wxFILTER_NONE);
    grid->Add(m_subjectCtrl, wxGBPosition(6, 1), wxGBSpan(1, 2), wxEXPAND | wxALL, 5);

    m_archiveCheck = new wxCheckBox(this, ID_ARCHIVE, _("Archive to Folder:"));
    m_archiveCheck->SetValidator(wxGenericValidator(&m_archive));
    grid->Add(m_archiveCheck, wxGBPosition(7, 0), wxGBSpan(1, 1), labelFlags, 5);
    m_archivePathCtrl = field(ID_ARCHIVE_PATH, &m_archivePath, wxFILTER_NONE);
    grid->Add(m_archivePathCtrl, wxGBPosition(7, 1), wxGBSpan(1, 2), wxEXPAND | wxALL, 5);
    m_archiveBrowseButton =
        new wxButton(this, ID_ARCHIVE_BROWSE, "...", wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT);
    grid->Add(m_archiveBrowseButton, wxGBPosition(7, 3), wxGBSpan(1, 1), wxALIGN_CENTER_VERTICAL | wxALL, 5);
    grid->AddGrowableCol(1);

    auto* buttons = new wxStdDialogButtonSizer;
    auto* ok = new wxButton(this, wxID_OK, _("&OK"));
    ok->SetDefault();
    buttons->AddButton(ok);
    buttons->AddButton(new wxButton(this, wxID_CANCEL, _("&Cancel")));
    buttons->Realize();
    grid->Add(buttons, wxGBPosition(8, 1), wxGBSpan(1, 2), wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
}

void CFileTransferEditDlg::OnInitDialog(wxInitDialogEvent&)
{
    CRegistry& reg = GetRegistry();
    m_identityLabel->SetLabel(reg.CopyOf(reg.m_GatewayInfo.username));
    m_domainLabel->SetLabel(wxString::Format("@%s", reg.CopyOf(reg.domain)));
    m_directionChoice->SetSelection(0);
    TransferDataToWindow();
    UpdateControls();
    Layout();
}

void CFileTransferEditDlg::UpdateControls()
{
    const bool toServer = m_directionChoice->GetSelection() == 1;
    for (wxWindow* w : std::initializer_list<wxWindow*>{m_remoteEmailCtrl, m_subjectCtrl, m_immediateCheck, m_maskCtrl,
                                                        m_archiveCheck})
        w->Enable(toServer);
    m_archivePathCtrl->Enable(toServer && m_archive);
    m_archiveBrowseButton->Enable(toServer && m_archive);
}

void CFileTransferEditDlg::OnDirectionSelected(wxCommandEvent&) { UpdateControls(); }

void CFileTransferEditDlg::OnArchiveClick(wxCommandEvent&)
{
    TransferDataFromWindow();
    UpdateControls();
}

void CFileTransferEditDlg::ChooseFolder(wxString& target)
{
    TransferDataFromWindow();
    wxDirDialog chooser(this, _("Choose a directory"), m_folder, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER,
                        wxDefaultPosition, wxDefaultSize, "wxDirCtrl");
    if (chooser.ShowModal() != wxID_OK)
        return;
    target = chooser.GetPath();
    TransferDataToWindow();
}

void CFileTransferEditDlg::OnFolderBrowseClick(wxCommandEvent&) { ChooseFolder(m_folder); }
void CFileTransferEditDlg::OnArchiveBrowseClick(wxCommandEvent&) { ChooseFolder(m_archivePath); }

void CFileTransferEditDlg::OnOkClick(wxCommandEvent&)
{
    if (!Validate() || !TransferDataFromWindow())
        return;
    t_CFileTransferInfo form;
    form.Account = m_name;
    form.Folder = m_folder;
    form.Direction = m_directionChoice->GetSelection() == 1 ? 1 : 0;
    form.RemoteEmail = m_remoteEmail;
    form.Subject = m_subject;
    const wxString problem = filetransfer::CheckForm(form);
    if (!problem.empty()) {
        ShowMessageBox(problem);
        return;
    }
    EndModal(wxID_OK);
}

wxBitmap CFileTransferEditDlg::GetBitmapResource(const wxString&) { return wxNullBitmap; }
wxIcon CFileTransferEditDlg::GetIconResource(const wxString&) { return wxNullIcon; }
