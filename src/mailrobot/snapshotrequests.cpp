#include "mailrobot/snapshotrequests.h"

#include <functional>
#include <mutex>
#include <wx/filename.h>

#include "base/fileutil.h"
#include "platform/appcontext.h"
#include "settings/configlock.h"
#include "settings/inibase.h"

namespace snapshotrequests {

namespace {

const char* const kAsked = "Asked";
const char* const kUpload = "Upload";
const char* const kWaiting = "waiting";

const char* KeyOf(Request request) { return request == Request::kRestore ? "restore" : "support"; }

// Changes the file under the settings lock (the menu on the window's
// thread and the transfer's thread both change it); "" when written.
wxString Change(const std::function<void(CIniBase&)>& change)
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    CIniBase file(FileName(), CIniBase::NoExpansion, 0600);
    change(file);
    return file.Flush() ? wxString() : wxString::Format("%s could not be written", FileName());
}

} // namespace

wxString FileName()
{
    return fileutil::FromUtf8(fileutil::JoinPath(fileutil::ToUtf8(GetAppContext().DataDir()), "xsnapshot.ini"));
}

Outstanding Read()
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    CIniBase file(FileName(), CIniBase::NoExpansion, 0600);
    Outstanding outstanding;
    outstanding.restore = file.ReadIniInt(kAsked, KeyOf(Request::kRestore), 0) != 0;
    outstanding.support = file.ReadIniInt(kAsked, KeyOf(Request::kSupport), 0) != 0;
    return outstanding;
}

wxString Asked(Request request)
{
    return Change([&](CIniBase& file) { file.WriteIniString(kAsked, KeyOf(request), "1"); });
}

wxString Answered(Request request)
{
    return Change([&](CIniBase& file) { file.DeleteIniKey(kAsked, KeyOf(request)); });
}

std::optional<Request> AnsweredBy(const wxString& mailbox, const Outstanding& outstanding)
{
    if (mailbox.IsSameAs("mailbot", false) && outstanding.restore)
        return Request::kRestore;
    if (mailbox.IsSameAs("support", false) && outstanding.support)
        return Request::kSupport;
    return std::nullopt;
}

wxString WaitingUpload()
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    CIniBase file(FileName(), CIniBase::NoExpansion, 0600);
    const wxString path = file.ReadIniValue(kUpload, kWaiting).value_or(wxString());
    return !path.empty() && wxFileName::FileExists(path) ? path : wxString();
}

wxString UploadWaits(const wxString& outboxFile)
{
    return Change([&](CIniBase& file) { file.WriteIniString(kUpload, kWaiting, outboxFile); });
}

} // namespace snapshotrequests
