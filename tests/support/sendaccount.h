// The file-transfer accounts the transfer tests set up: one that mails out
// the files of its folder, one that places the files it receives there.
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

// An enabled account "Mail Server to PC Client" named `account` that
// places the files it receives in `folder`; the caller adds it.
inline t_CFileTransferInfo ReceiveAccount(const std::string& folder, const wxString& account)
{
    t_CFileTransferInfo info;
    info.Enabled = true;
    info.Account = account;
    info.Folder = wxString::FromUTF8(folder);
    info.Direction = CFileTransferAccounts::ToClient;
    return info;
}

} // namespace testenv
