// A fresh data folder for the mail-management dialogs: the users bob and
// alice (with "Postmaster" first, as a reset leaves it), their passwords,
// the gateway account bob and the mail domain, and no sub-accounts.
#pragma once

#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "settings/registry.h"
#include "support/testenv.h"

namespace mailseed {

inline const char* kDomain = "boat.example";

inline void Reset(const std::string& users = "[User]\nCount=3\nUser0=Postmaster\nUser1=bob\nUser2=alice\n",
                  const std::string& passwords = "[Passwords]\nbob=bobpass1\nalice=alicepw1\n")
{
    namespace fs = std::filesystem;
    for (const auto& entry : fs::directory_iterator(testenv::DataDir()))
        fs::remove_all(entry.path());
    testenv::SeedPelmoIni();
    if (!users.empty())
        testenv::WriteText(testenv::DataDir() + "/users.ini", users);
    if (!passwords.empty())
        testenv::WriteText(testenv::DataDir() + "/passwords.ini", passwords);
    CRegistry& reg = GetRegistry();
    reg.Assign(reg.m_GatewayInfo.username, wxString("bob"));
    reg.Assign(reg.domain, wxString(kDomain));
    reg.Assign(reg.welcome, wxString());
}

inline std::string Mailbox(const std::string& primary, const std::string& sub)
{
    return testenv::DataDir() + "/" + primary + "/" + sub;
}

inline bool IsFolder(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

inline int ModeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

} // namespace mailseed
