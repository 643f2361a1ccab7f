// The windowless side of the file-transfer account list and its editor:
// the cells and sort order of the list, the editor's completeness and
// header-safety checks, the place of the archive folder, and the rename
// rule of Edit.
#pragma once

#include <wx/string.h>

#include "mailrobot/filetransferaccounts.h"

namespace filetransfer {

// The text of column 0..9 as the list shows it.
wxString CellText(const t_CFileTransferInfo& info, int column);
// Byte-wise comparison of the cell texts; `ascending` 1 sorts up, 0 down.
int CompareRows(const t_CFileTransferInfo& a, const t_CFileTransferInfo& b, int column, int ascending);

// The editor's OK check on the form: empty when it can be stored, else the
// message. Subject and remote address become header lines of the mail
// that carries the files, so no control character may stand in them. The
// archive folder of a send account that archives is never its folder nor
// inside it (archivecopy::WithinFolder), where its copies would go again.
wxString CheckForm(const t_CFileTransferInfo& form);

// The editor's OK check of the form's folder against the other accounts of
// `store` (the account `oldName` is the one being edited): empty when it
// can be stored, else the message. A receiving account's folder is never a
// folder a send account sends from nor inside one, and a send account's
// folder never holds a receiving account's folder (archivecopy::
// WithinFolder): the files received there would be mailed out and removed.
wxString CheckFolders(const CFileTransferAccounts& store, const wxString& oldName, const t_CFileTransferInfo& form);

// Edit of the account `oldName` into one named `newName`: the message when
// another account already holds that name (nothing may be removed then),
// else empty.
wxString CheckRename(const CFileTransferAccounts& store, const wxString& oldName, const wxString& newName);

} // namespace filetransfer
