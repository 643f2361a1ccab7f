// The main window's commands that open the post dialogs, the three
// server-account requests (the password requests run in the transfer
// control) and the lists of file-transfer accounts and remote mailboxes,
// and the purge of the restart files.
#include <wx/msgdlg.h>

#include "app/core/appids.h"
#include "app/pelmoframe.h"
#include "dialogs/mail/filetransfercontroldlg.h"
#include "dialogs/mail/remotemailaccess.h"
#include "dialogs/reports/accountdlgs.h"
#include "dialogs/reports/facebook.h"
#include "dialogs/reports/sailblogs.h"
#include "dialogs/reports/shortposts.h"
#include "mailrobot/mailbot.h"
#include "platform/appcontext.h"
#include "platform/notifier.h"
#include "settings/machelper.h"

namespace {

// Style shared by every dialog opened here with an explicit style except the blog dialog:
// resizable, with a border and with tab traversal between fields.
constexpr long kPostStyle = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxTAB_TRAVERSAL;
// Starting size for each dialog built here with a size argument; the two transfer-list dialogs
// take only their parent.
const wxSize kDialogSize(400, 300);

} // namespace

// Connects each menu id to its handler. The post, account and transfer-list handlers switch on the
// event id, so an id added to one of these lists also needs a case in its handler, or the command
// falls to the default case and does nothing.
void CPelmoFrame::BindRequestCommands()
{
    for (int id : {ID_MENU_BLOG, ID_MENU_FACEBOOK, ID_MENU_TWEET, ID_MENU_LINKEDIN})
        Bind(wxEVT_MENU, &CPelmoFrame::OnPost, this, id);
    for (int id : {ID_MENU_CHANGE_PASSWORD, ID_MENU_RECOVER_PASSWORD, ID_MENU_CHANGE_EMAIL_OF_RECORD})
        Bind(wxEVT_MENU, &CPelmoFrame::OnAccountRequest, this, id);
    for (int id : {ID_MENU_FILE_TRANSFER, ID_MENU_REMOTE_MAIL})
        Bind(wxEVT_MENU, &CPelmoFrame::OnTransferLists, this, id);
    Bind(wxEVT_MENU, &CPelmoFrame::OnPurgeRestartFiles, this, ID_MENU_PURGE_RESTART);
    Bind(wxEVT_MENU, &CPelmoFrame::OnRestartHelper, this, ID_MENU_RESTART_BONJOUR);
    Bind(wxEVT_MENU, &CPelmoFrame::OnHelp, this, wxID_HELP);
}

// Stops the helper tool, waits a second and starts it again.
void CPelmoFrame::OnRestartHelper(wxCommandEvent&) { CMacHelper::Restart(); }

// A missing application context and a help call that returns false both end in the same notice.
void CPelmoFrame::OnHelp(wxCommandEvent&)
{
    AppContext* app = FindAppContext();
    if (!app || !app->ShowHelpContents())
        GetNotifier().Message("The help could not be opened.", "Message");
}

void CPelmoFrame::OnPurgeRestartFiles(wxCommandEvent&) { PurgeRestartFiles(); }

// A false result from the transfer control is shown as a transfer still running; the purge is not
// retried.
void CPelmoFrame::PurgeRestartFiles()
{
    if (!m_transfer->PurgeRestartFiles())
        wxMessageBox("Previous transfer in progress. Try again later", "Message", wxOK, this);
}

// Each dialog lives only inside its case: it is built, shown modally and destroyed when the block
// ends, and its end code is not read.
void CPelmoFrame::OnPost(wxCommandEvent& event)
{
    switch (event.GetId()) {
    case ID_MENU_BLOG: {
        // The blog dialog has its own flags: it adds a maximise box and has no tab traversal.
        CSailblogs dialog(this, wxID_ANY, "Post a Blog Entry", wxDefaultPosition, kDialogSize,
                          wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMAXIMIZE_BOX | wxRESIZE_BORDER);
        dialog.ShowModal();
        break;
    }
    case ID_MENU_FACEBOOK: {
        CFacebook dialog(this, wxID_ANY, "Post to Facebook Wall", wxDefaultPosition, kDialogSize, kPostStyle);
        dialog.ShowModal();
        break;
    }
    case ID_MENU_TWEET: {
        CTwitter dialog(this, wxID_ANY, "Post a Tweet", wxDefaultPosition, kDialogSize, kPostStyle);
        dialog.ShowModal();
        break;
    }
    case ID_MENU_LINKEDIN: {
        CLinkedIn dialog(this, wxID_ANY, "Post to LinkedIn Share and Update", wxDefaultPosition, kDialogSize,
                         kPostStyle);
        dialog.ShowModal();
        break;
    }
    default: break;
    }
}

// The two password requests keep a fixed order: the dialog, the cancel check, the
// forced-disconnect check, then the start call on the transfer control. The e-mail change skips
// the disconnect check and goes straight to a mail robot.
void CPelmoFrame::OnAccountRequest(wxCommandEvent& event)
{
    switch (event.GetId()) {
    case ID_MENU_CHANGE_PASSWORD: {
        CChangePasswordDlg dialog(this, wxID_ANY, "Change Password", wxDefaultPosition, kDialogSize, kPostStyle);
        // Only a cancel ends the request; any other end code goes on with the fields the dialog
        // filled in.
        if (dialog.ShowModal() == wxID_CANCEL)
            return;
        // Checked after the dialog has closed, so a refusal here drops what was typed.
        if (RefusedForForceDisconnect())
            return;
        // On refusal the reason comes from a static of the transfer control, not from this call.
        if (!m_transfer->StartPasswordChange(dialog.m_account, dialog.m_currentPassword, dialog.m_newPassword))
            wxMessageBox(CTransferControl::WhyPasswordRequestNotStarted(), "Message", wxOK, this);
        break;
    }
    case ID_MENU_RECOVER_PASSWORD: {
        CRecoverLostPasswordDlg dialog(this, wxID_ANY, "Recover Lost Password", wxDefaultPosition, kDialogSize,
                                       kPostStyle);
        if (dialog.ShowModal() == wxID_CANCEL)
            return;
        if (RefusedForForceDisconnect())
            return;
        if (!m_transfer->StartPasswordRecovery(dialog.m_account))
            wxMessageBox(CTransferControl::WhyPasswordRequestNotStarted(), "Message", wxOK, this);
        break;
    }
    case ID_MENU_CHANGE_EMAIL_OF_RECORD: {
        CChangeEmailofRecordonServerDlg dialog(this, wxID_ANY, "Change Email of Record on Server", wxDefaultPosition,
                                               kDialogSize, kPostStyle);
        if (dialog.ShowModal() == wxID_CANCEL)
            return;
        // A temporary mail robot sends the request; its result is not read and no message follows
        // here.
        CMailBot().RequestChangeEmail(dialog.m_account, dialog.m_currentPassword, dialog.m_newAddress);
        break;
    }
    default: break;
    }
}

// Any id other than the file-transfer one opens the remote-mailbox list; only these two ids are
// bound to this handler.
void CPelmoFrame::OnTransferLists(wxCommandEvent& event)
{
    if (event.GetId() == ID_MENU_FILE_TRANSFER) {
        CFileTransferControlDlg dialog(this);
        dialog.ShowModal();
    } else {
        CRemoteMailAccess dialog(this);
        dialog.ShowModal();
    }
}
