// A file-transfer account that mails out the files of its folder, as the
// transfer tests set it up.
#pragma once

#include <string>
#include <wx/string.h>

#include "mailrobot/filetransferaccounts.h"

namespace testenv {

// An enabled account "PC Client to Mail Server" of `folder` that mails the
// files matching `mask` to office@far.example under `subject`; the caller
// sets what else it needs (immediate transfer, archive) and adds it.
inline t_CFileTransferInfo SendAccount(const std::string& folder, const wxString& account, const wxString& mask,
                                       const wxString& subject)
{
    t_CFileTransferInfo info;
    info.Enabled = true;
    info.Account = account;
    info.Folder = wxString::FromUTF8(folder);
    info.Mask = mask;
    info.RemoteEmail = "office@far.example";
    info.Subject = subject;
    info.Direction = CFileTransferAccounts::ToServer;
    return info;
}

} // namespace testenv
