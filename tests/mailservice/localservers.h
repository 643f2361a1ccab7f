// Shared set-up of the local SMTP and POP3 server tests: a mail-server
// configuration in the test's data folder, free ports, and a small raw
// client that speaks bytes and reads reply lines.
#pragma once

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/fileutil.h"
#include "mailservice/pop3server.h"
#include "mailservice/smtpserver.h"
#include "mailservice/subaccounts.h"
#include "settings/registry.h"
#include "support/testenv.h"

namespace mailtest {

inline const std::string kDomain = "ship.example";

using testenv::FreePort;

inline std::string Data() { return testenv::DataDir(); }
inline std::string MailDir(const std::string& name) { return Data() + "/" + name; }
inline std::string OutBox() { return Data() + "/OutBox"; }

// Mail files ("*.Mail") of a folder.
inline std::vector<std::string> MailFiles(const std::string& folder)
{
    std::vector<std::string> out;
    for (const std::string& f : testenv::ListFiles(folder))
        if (f.size() > 5 && f.ends_with(".Mail"))
            out.push_back(f);
    return out;
}

// Writes Pelmo.Ini, the users, passwords, alias and mailing-list files
// (users anna and bob; bob's password "secret", anna's "pw-anna"), makes
// the outbox and sets free ports for both services.
inline void WriteIni(const std::string& extraIni = "")
{
    const std::string d = Data();
    testenv::WriteText(d + "/Pelmo.Ini",
                       "[All]\nMailPath=" + d + "/\nDomain0=" + kDomain +
                           "\nUsers=users.ini\nInboxName=OutBox\nTmpDir=tmp\nAlias=alias.ini\n"
                           "MailingList=lists.ini\n[POP3]\nPasswords=passwords.ini\nPopLog=pop3.log\n"
                           "[SMTP]\nSMTPLog=smtp.log\n" +
                           extraIni);
}

inline void SeedConfig(const std::string& extraIni = "")
{
    const std::string d = Data();
    WriteIni(extraIni);
    testenv::WriteText(d + "/users.ini", "[User]\nCount=2\nUser0=anna\nUser1=Bob\n");
    testenv::WriteText(d + "/passwords.ini", "[Passwords]\nanna=pw-anna\nbob=secret\n");
    testenv::WriteText(d + "/alias.ini", "[Alias]\ninfo=anna\n");
    testenv::WriteText(d + "/lists.ini", "[MailingList]\ncrew=1\n");
    std::filesystem::create_directories(OutBox());
    std::filesystem::create_directories(d + "/tmp");
    GetRegistry().Assign(GetRegistry().smtpport, FreePort());
    GetRegistry().Assign(GetRegistry().pop3port, FreePort());
    GetRegistry().Assign(GetRegistry().smtplog, true);
    GetRegistry().Assign(GetRegistry().poplog, true);
}

// Adds a sub-account to the store and saves it.
inline void AddSubAccount(const wxString& primary, const wxString& sub, const wxString& password)
{
    CSubAccounts store;
    ASSERT_TRUE(store.Load() || !testenv::Exists(fileutil::ToUtf8(CSubAccounts::DataFilePath())));
    ASSERT_TRUE(store.Add(primary, sub, password));
    ASSERT_TRUE(store.Save());
}

inline int SmtpPort() { return GetRegistry().CopyOf(GetRegistry().smtpport); }
inline int Pop3Port() { return GetRegistry().CopyOf(GetRegistry().pop3port); }

inline wxString IniPath() { return wxString::FromUTF8(Data() + "/Pelmo.Ini"); }

using Client = testenv::LineClient;

// The servers' tests answer a refused login after a short wait, not the
// program's second; a test that needs another wait sets it, and the
// program's own comes back after every test.
class ServerTest : public ::testing::Test {
protected:
    static constexpr int kShortLoginDelayMs = 10;
    void SetUp() override { CServiceSession::SetFailedLoginDelayMs(kShortLoginDelayMs); }
    void TearDown() override { CServiceSession::SetFailedLoginDelayMs(CServiceSession::kFailedLoginDelayMs); }
};

// Runs `work` in a child process that has lost the powers by which root
// passes file modes (testenv::InChildWithoutFilePowers), so that a mode
// shuts it out as any other user, and gives back the text `work` returned:
// what the child saw, for the test to check. Nothing when the child could
// not run it.
inline std::optional<std::string> WithoutFilePowers(const std::function<std::string()>& work)
{
    const std::string out = testenv::Home() + "/child-saw";
    std::filesystem::remove(out);
    const int code = testenv::InChildWithoutFilePowers([&] {
        testenv::WriteText(out, work());
        return 0;
    });
    if (code != 0)
        return std::nullopt;
    return testenv::ReadText(out);
}

// What `talk` saw of a server of its own (a CSMTPServer or CPop3Server)
// while `file`, of the configuration or a store, cannot be read: both run
// without those powers, and the file is shut once the server runs (it
// reads its log's name at its start). The file is open again after.
template <class Server>
std::optional<std::string> TalkWhileUnreadable(const std::string& file, const std::function<std::string()>& talk)
{
    const std::optional<std::string> seen = WithoutFilePowers([&] {
        Server server(IniPath());
        std::filesystem::permissions(file, std::filesystem::perms::none);
        return talk();
    });
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return seen;
}

// A mail file in a user's mailbox folder.
inline std::string PutMail(const std::string& user, const std::string& name, const std::string& text)
{
    return testenv::WriteText(MailDir(user) + "/" + name, text);
}

} // namespace mailtest
