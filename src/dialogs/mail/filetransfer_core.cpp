/*
 * Holds the window-free rules of the file-transfer dialogs. CellText renders a record's fields as
 * list text, and CompareRows sorts by that text. The three Check functions return an empty string
 * when a form may be stored, or else the message to show. CheckForm looks at the form alone.
 * CheckFolders sets the form's folder against the outbox, the data folder and every stored account
 * of the other direction. CheckRename refuses a new name that another account already holds.
 */
#include "dialogs/mail/filetransfer_core.h"

#include "base/fileutil.h"
#include "platform/appcontext.h"
#include "settings/init.h"
#include "transfer/archivecopy.h"

namespace filetransfer {

wxString CellText(const t_CFileTransferInfo& info, int column)
{
    auto yes = [](bool flag) { return wxString(flag ? "YES" : "NO"); };
    switch (column) {
    case 0: return info.Account;
    case 1: return yes(info.Enabled);
    // Any nonzero Direction shows as "To Server", while CheckForm treats only 1 as sending.
    case 2: return info.Direction != 0 ? "To Server" : "To Client";
    case 3: return yes(info.XFerImmediately);
    case 4: return CFileTransferAccounts::FolderText(info.Folder);
    case 5: return info.Mask;
    case 6: return info.RemoteEmail;
    case 7: return info.Subject;
    case 8: return yes(info.Archive);
    case 9: return CFileTransferAccounts::FolderText(info.ArchivePath);
    default: return wxString();
    }
}

int CompareRows(const t_CFileTransferInfo& a, const t_CFileTransferInfo& b, int column, int ascending)
{
    // Rows are ordered by the text shown, not by the field values, so in the Enabled column "NO"
    // sorts before "YES" when ascending.
    const std::string x = fileutil::ToUtf8(CellText(a, column));
    const std::string y = fileutil::ToUtf8(CellText(b, column));
    const int c = ascending ? x.compare(y) : y.compare(x);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

namespace {

// Control characters are those below 0x20 plus DEL, so a subject holding "\r\n" is caught.
bool HasControl(const wxString& text)
{
    for (wxUniChar c : text)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

} // namespace

wxString CheckForm(const t_CFileTransferInfo& form)
{
    const bool toServer = form.Direction == 1;
    // A receiving account needs only its name and folder. A sending one also needs a remote
    // address and a subject.
    if (form.Account.empty() || form.Folder.empty() || (toServer && (form.RemoteEmail.empty() || form.Subject.empty())))
        return "All fields must have values";
    if (HasControl(form.RemoteEmail) || HasControl(form.Subject))
        return "The Remote EMail Address and the Subject may not hold line breaks or other control characters.";
    // The archive check applies only to a sending account with Archive set. The archive path is
    // tested as lying in the Folder, so an archive equal to the Folder fails too.
    if (toServer && form.Archive &&
        archivecopy::WithinFolder(fileutil::ToUtf8(form.ArchivePath), fileutil::ToUtf8(form.Folder)))
        return "The archive folder may not be the Folder nor lie inside it: the copies kept there would be sent "
               "again. Choose an archive folder outside it.";
    return wxString();
}

wxString CheckFolders(const CFileTransferAccounts& store, const wxString& oldName, const t_CFileTransferInfo& form)
{
    const bool toServer = form.Direction == CFileTransferAccounts::ToServer;
    // The outbox sends every mail in it and in its folders; the data
    // folder holds the program's own files.
    const std::string folder = fileutil::ToUtf8(form.Folder);
    const wxString outbox = CInit().GetOutBoxDir();
    const wxString dataDir = GetAppContext().DataDir();
    // Both orders are tested: a Folder that holds the outbox and a Folder inside the outbox are
    // both refused for sending.
    if (toServer &&
        (archivecopy::WithinFolder(fileutil::ToUtf8(outbox), folder) ||
         archivecopy::WithinFolder(folder, fileutil::ToUtf8(outbox))))
        return wxString::Format("The Folder is the outbox %s, lies inside it or holds it: each mail would go twice, "
                                "as mail and as a file. Choose a folder apart from it.",
                                outbox);
    // An empty data folder skips this test.
    if (toServer && !dataDir.empty() && archivecopy::WithinFolder(fileutil::ToUtf8(dataDir), folder))
        return wxString::Format("The Folder is the data folder %s or holds it: the program's own files would be "
                                "mailed out and removed. Choose a folder apart from it.",
                                dataDir);
    // For a receiving account only a Folder inside the outbox is refused; a Folder that holds the
    // outbox passes.
    if (!toServer && archivecopy::WithinFolder(folder, fileutil::ToUtf8(outbox)))
        return wxString::Format("The Folder is, or lies inside, the outbox %s: a file received there named as a "
                                "mail would be mailed out and removed. Choose a folder outside it.",
                                outbox);
    CMapStringToFileInfo all;
    store.CopyTo(all);
    for (const auto& [name, other] : all) {
        // The account being edited and the accounts of the same direction as the form are skipped;
        // only sender-receiver pairs can clash.
        if (name == oldName || (other.Direction == CFileTransferAccounts::ToServer) == toServer)
            continue;
        const t_CFileTransferInfo& sending = toServer ? form : other;
        const t_CFileTransferInfo& receiving = toServer ? other : form;
        // A clash is a receiving folder equal to or inside the sending folder. For example,
        // sending from C:\out and receiving into C:\out\in clash, while receiving into C:\in does
        // not. The first clashing account found decides the message.
        if (!archivecopy::WithinFolder(fileutil::ToUtf8(receiving.Folder), fileutil::ToUtf8(sending.Folder)))
            continue;
        if (toServer)
            return wxString::Format("The Folder is, or holds, the folder %s of the receiving account %s: the files "
                                    "received there would be mailed out and removed. Choose a folder apart from it.",
                                    CFileTransferAccounts::FolderText(other.Folder), name);
        return wxString::Format("The Folder is, or lies inside, the folder %s that the account %s sends from: the "
                                "files received here would be mailed out and removed. Choose a folder outside it.",
                                CFileTransferAccounts::FolderText(other.Folder), name);
    }
    return wxString();
}

wxString CheckRename(const CFileTransferAccounts& store, const wxString& oldName, const wxString& newName)
{
    // Keeping the old name is always allowed, even though the store holds it.
    if (newName == oldName)
        return wxString();
    CMapStringToFileInfo all;
    store.CopyTo(all);
    // The lookup is by exact key, so the result depends on how the store's map compares names.
    if (all.count(newName))
        return wxString::Format("An account named %s already exists.", newName);
    return wxString();
}

} // namespace filetransfer
