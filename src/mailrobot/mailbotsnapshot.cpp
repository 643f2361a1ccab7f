// Settings snapshots by mail: the whole settings exported into a file of
// the settings' own format, kept locally, mailed to the support desk or to
// the mail robot, and imported again (from a file or from a received mail).
#include "mailrobot/mailbot.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <wx/event.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/thread.h>

#include "base/fileutil.h"
#include "mailrobot/filetransferaccounts.h"
#include "mailservice/mailfile.h"
#include "mailservice/mime.h"
#include "platform/appcontext.h"
#include "platform/notifier.h"
#include "settings/gatewayaccount.h"
#include "settings/inibase.h"
#include "settings/registry.h"

namespace {


// Runs `work` on the GUI thread: at once when called there (or when no
// application is there to hand it to), else queued to the application's
// event handler.
void RunOnGuiThread(std::function<void()> work)
{
    AppContext* context = FindAppContext();
    wxEvtHandler* sink = context ? context->EventSink() : nullptr;
    if (wxThread::IsMain() || !sink) {
        work();
        return;
    }
    sink->CallAfter(work);
}

// Removes the secret keys from a snapshot file; false when the file could
// not be rewritten.
bool StripSecrets(const wxString& path)
{
    CIniBase file(path, CIniBase::NoExpansion, 0600);
    for (const auto& [group, key] : CMailBot::SecretSettingKeys())
        file.DeleteIniKey(group, key);
    return file.Flush();
}

} // namespace

const std::vector<std::pair<const char*, const char*>>& CMailBot::SecretSettingKeys()
{
    static const std::vector<std::pair<const char*, const char*>> keys = {
        {"Gateway", "password"},
        {"Gateway", "set_password"},
        {"Connection", "password"},
        {"Connection", "ipdevpassword"},
        {"Tracking", "FleetPassword"},
        {"zib", "PSK"},
        {"zib", "admin"},
        {"SocialMedia", "linkedInToken"},
        {"SocialMedia", "linkedInSecret"},
        {"SocialMedia", "twitterToken"},
        {"SocialMedia", "twitterSecret"},
        {"Sailblogs", "Secret"},
        {"Misc", "scramblekey"},
    };
    return keys;
}

std::string CMailBot::FormatDateHeader(std::time_t when)
{
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm t{};
    gmtime_r(&when, &t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "Date: %s, %02d %s %04d %02d:%02d:%02d +0000\n", days[t.tm_wday % 7], t.tm_mday,
                  months[t.tm_mon % 12], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

std::string CMailBot::FormatDateHeader() { return FormatDateHeader(std::time(nullptr)); }

bool CMailBot::DoExport(const wxString& path)
{
    if (const wxString why = GetRegistry().Export(path); !why.empty()) {
        wxLogMessage("%s", wxString::Format("ERROR: Export of settings to %s failed: %s", path, why));
        return false;
    }
    wxLogMessage("%s", wxString::Format("Exported settings to %s", path));
    return true;
}

void CMailBot::DoImport(const wxString& path)
{
    CRegistry& reg = GetRegistry();
    const wxString oldUser = reg.CopyOf(reg.m_GatewayInfo.username);
    if (const wxString why = reg.Import(path); !why.empty()) {
        wxLogMessage("%s", wxString::Format("ERROR: Import of settings from %s failed: %s", path, why));
        return;
    }
    wxLogMessage("%s",
                 wxString::Format("Imported settings from %s\nAn application restart may be "
                                  "required for new settings to take effect",
                                  path));
    // The import changed the settings file only; the account it brought is
    // taken from there (the running values are the fallback when the file
    // lacks a key), so that the account change applies the imported account
    // instead of saving the old one over it.
    wxString user, password, realName;
    {
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        user = reg.GetString("Gateway", "username", reg.m_GatewayInfo.username);
        password = reg.GetString("Gateway", "password", reg.m_GatewayInfo.password);
        realName = reg.GetString("Gateway", "realname", reg.m_GatewayInfo.realname);
    }
    // A name of the data folder's own entries would make that folder the
    // main identity's mailbox.
    const bool ownEntry = !user.empty() && IsDataFolderEntry(user);
    RunOnGuiThread([oldUser, user, password, realName, ownEntry] {
        if (ownEntry)
            wxLogMessage("%s",
                         wxString::Format("The main identity %s is the name of one of the program's own files "
                                          "or folders in the data folder: the local user %s keeps his own, and "
                                          "the main identity's mail cannot be collected under that name. Give "
                                          "the main identity another name in the settings (Gateway).",
                                          user, oldUser));
        if (const wxString clash = ApplyGatewayAccount(oldUser, user, password, realName, !ownEntry); !clash.empty())
            wxLogMessage("%s", clash);
    });
}

bool CMailBot::SnapshotToSupport()
{
    CRegistry& reg = GetRegistry();
    BuildHeader(reg.CopyOf(reg.m_GatewayInfo.username), true, "support");
    return ExportAndSendSnapshot("Pelmo Settings", true);
}

bool CMailBot::SnapshotToServer()
{
    CRegistry& reg = GetRegistry();
    BuildHeader(reg.CopyOf(reg.m_GatewayInfo.username), true, "mailbot");
    return ExportAndSendSnapshot("snapshot", false);
}

bool CMailBot::ExportAndSendSnapshot(const wxString& subject, bool withoutSecrets)
{
    // Each snapshot is exported into a folder of its own inside the
    // temporary folder: a snapshot to support and one to the server may be
    // made at the same moment (a received command on the transfer thread,
    // the menu on the GUI thread), and neither may send the other's file.
    const std::string tmpDir = fileutil::ToUtf8(m_init.GetTmpDir());
    std::string folder = tmpDir + "/snapshot-XXXXXX";
    if (!::mkdtemp(folder.data())) {
        const wxString why = wxString::Format("could not make a folder in %s: %s", fileutil::FromUtf8(tmpDir),
                                              fileutil::FromUtf8(std::strerror(errno)));
        const wxString file = fileutil::FromUtf8(tmpDir + "/snapshot.ini");
        wxLogMessage("%s", wxString::Format("ERROR: Export of settings to %s failed: %s", file, why));
        GetNotifier().Message("Export: could not open attachment", "Message");
        return false;
    }
    const wxString file = fileutil::FromUtf8(folder + "/snapshot.ini");
    std::error_code ec;
    // A failed export sends nothing, not even what it may have left.
    if (!DoExport(file)) {
        std::filesystem::remove_all(folder, ec);
        GetNotifier().Message("Export: could not open attachment", "Message");
        return false;
    }
    // Support sees the settings, never the secrets: without them nothing goes.
    if (withoutSecrets && wxFileName::FileExists(file) && !StripSecrets(file))
        std::filesystem::remove(fileutil::ToUtf8(file), ec);
    const bool sent = SendSnapshotMail(subject, file);
    std::filesystem::remove_all(folder, ec);
    return sent;
}

bool CMailBot::SendSnapshotMail(const wxString& subject, const wxString& file)
{
    CRegistry& reg = GetRegistry();
    const std::string realName = fileutil::ToUtf8(reg.CopyOf(reg.m_GatewayInfo.realname));
    const std::string subj = fileutil::ToUtf8(subject);
    CMIME mime;
    std::string text = m_header + "\n";
    text += "Subject: " + subj + "\n";
    text += FormatDateHeader();
    text += mime.GetMimeHeader();
    text += "\n\nThis is a multi-part message in MIME format.\n\n";
    text += mime.GetTextPartHeader();
    text += "\n\n" + subj + " for \"" + realName + "\"\n\n";
    try {
        text += mime.GetAttachmentHeader(fileutil::ToUtf8(wxFileName(file).GetFullName()));
        text += mime.EncodeFile(fileutil::ToUtf8(file));
    } catch (int code) {
        GetNotifier().Message(
            code == -1 ? "Export: could not open attachment" : "Export: out of memory could not send post", "Message");
        return false;
    }
    text += mime.GetEndBoundary();
    return WriteRequest(text, 0);
}

void CMailBot::ImportAttachedSnapshot(const wxString& mailFile)
{
    // A folder of this import's own, so that nothing decoded mixes with the
    // restart files of the transfer or with another import.
    std::string tmpl = fileutil::ToUtf8(m_init.GetTmpDir()) + "/snapshot-XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
        wxLogMessage("%s", wxString::Format("ERROR: Import of settings from %s failed", mailFile));
        return;
    }
    const wxString folder = fileutil::FromUtf8(tmpl);
    wxString message;
    std::vector<wxString> names;
    CFileTransferAccounts::DecodeAttachments(mailFile, folder + "/", message, names);
    if (!names.empty()) {
        const wxString candidate = folder + "/" + names.front();
        if (wxFileName::FileExists(candidate))
            DoImport(candidate);
    }
    std::error_code ec;
    std::filesystem::remove_all(tmpl, ec);
}
