/*
 * Writes the account, the names and the ports into the private Thunderbird profile's prefs.js
 * through the preference editor of CThunderbird, and writes a signature file once. Each constant
 * below is the start of a preference line up to and including the comma after the quoted name, the
 * form SetPref looks for and appends. The keys name one fixed identity (id1), POP3 server
 * (server2) and SMTP server (smtp1). Every write holds ProfileWriteLock, and the lock is
 * recursive, so SetPref locking it again inside is allowed.
 */
#include "integration/mailclientbasethunderbird.h"

#include <wx/filefn.h>

#include "base/fileutil.h"
#include "integration/profiletools.h"
#include "platform/notifier.h"
#include "settings/registry.h"

namespace {
const char* const kFullName = "user_pref(\"mail.identity.id1.fullName\",";
const char* const kServerName = "user_pref(\"mail.server.server2.name\",";
const char* const kSmtpDescription = "user_pref(\"mail.smtpserver.smtp1.description\",";
const char* const kSmtpPort = "user_pref(\"mail.smtpserver.smtp1.port\",";
const char* const kPopPort = "user_pref(\"mail.server.server2.port\",";
const char* const kUserName = "user_pref(\"mail.server.server2.userName\",";
const char* const kReplyTo = "user_pref(\"mail.identity.id1.reply_to\",";
const char* const kUserEmail = "user_pref(\"mail.identity.id1.useremail\",";
} // namespace

// appPath and user are not used here, because the account name is written by SetAccount; the
// server name and the SMTP description both take the application name.
void CMailClientBaseThunderbird::InitProfile(const char*, const wxString&, const wxString& fullName,
                                             const wxString& appName)
{
    std::lock_guard<std::recursive_mutex> lock(ProfileWriteLock());
    m_thunderbird.SetStringPref(kFullName, fullName);
    m_thunderbird.SetStringPref(kServerName, appName);
    m_thunderbird.SetStringPref(kSmtpDescription, appName);
}

void CMailClientBaseThunderbird::SetPorts(int pop3Port, int smtpPort)
{
    std::lock_guard<std::recursive_mutex> lock(ProfileWriteLock());
    m_thunderbird.SetIntPref(kSmtpPort, smtpPort);
    m_thunderbird.SetIntPref(kPopPort, pop3Port);
}

void CMailClientBaseThunderbird::Launch()
{
    wxString message;
    if (!m_thunderbird.Launch(message))
        GetNotifier().Message(message, "Message");
}

void CMailClientBaseThunderbird::Stop() { m_thunderbird.StopRunning(); }

// The password is not written into this profile.
void CMailClientBaseThunderbird::SetAccount(wxString user, wxString)
{
    CRegistry& reg = GetRegistry();
    const wxString address = user + "@" + reg.CopyOf(reg.domain);
    const t_Agent agent = reg.CopyOf(reg.m_Agent);

    std::lock_guard<std::recursive_mutex> lock(ProfileWriteLock());
    m_thunderbird.SetStringPref(kUserName, user);
    m_thunderbird.SetStringPref(kReplyTo, address);
    m_thunderbird.SetStringPref(kUserEmail, address);

    // GetProfileDir may make the profile from the factory copy; an empty result means that failed,
    // and no signature is written.
    const wxString folder = m_thunderbird.GetProfileDir();
    if (folder.empty())
        return;
    const std::string path = fileutil::JoinPath(fileutil::ToUtf8(folder), "signature");
    if (wxFileExists(fileutil::FromUtf8(path)))
        return; // an existing signature is the user's
    wxString text = kDefaultSignatureText;
    text.Replace("%agent%", agent.Tier1Dealer);
    text.Replace("%application%", agent.AppName);
    // The file is created owner-only; when the create fails, nothing is written.
    const int fd = fileutil::CreateExclusive(path, 0600);
    if (fd < 0)
        return;
    const std::string bytes = fileutil::ToUtf8(text) + "\n";
    // A short write counts as a failure, and the partial file is removed; otherwise the existence
    // check above would skip the signature on every later call.
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    if (!ok)
        ::unlink(path.c_str());
}

void CMailClientBaseThunderbird::FactoryDefaults()
{
    // The program is stopped first, so that it is not running on the profile while its prefs.js is
    // replaced.
    Stop();
    m_thunderbird.MozillaFactoryDefaults();
}
