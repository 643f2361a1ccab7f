/*
 * Records in "xsnapshot.ini" in the data folder which settings-snapshot requests await an answer
 * (a restore asked of the server, a snapshot sent to support), when each was asked, and which
 * outbox file waits for upload. Every function opens the file fresh under the recursive settings
 * lock, so the window's thread and the transfer's thread see each other's changes, and nested
 * calls under the lock do not deadlock. Asked sets a flag and the current time. Read reports what
 * is still awaited and expires requests older than kWaitSeconds. Answered clears both keys, and
 * AnsweredBy maps the sending mailbox to the request it answers.
 */
#include "mailrobot/snapshotrequests.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <wx/filename.h>
#include <wx/log.h>

#include "base/fileutil.h"
#include "base/textutil.h"
#include "platform/appcontext.h"
#include "settings/configlock.h"
#include "settings/inibase.h"

namespace snapshotrequests {

namespace {

// "[Asked] restore=1" as every build writes it, and when it was asked
// beside it, which an earlier build neither reads nor writes.
const char* const kAsked = "Asked";
// The time lives in its own section so the "Asked" flag stays as older builds wrote it.
const char* const kAskedAt = "AskedAt";
const char* const kUpload = "Upload";
const char* const kWaiting = "waiting";

// Every request other than kRestore maps to "support".
const char* KeyOf(Request request) { return request == Request::kRestore ? "restore" : "support"; }

// Changes the file under the settings lock (the menu on the window's
// thread and the transfer's thread both change it); "" when written.
wxString Change(const std::function<void(CIniBase&)>& change)
{
    // The change and the Flush both run inside the lock, so the read, change and write cannot
    // interleave with another thread's.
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

Outstanding Read(const std::function<void(const wxString& line)>& say)
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    CIniBase file(FileName(), CIniBase::NoExpansion, 0600);
    const std::time_t now = std::time(nullptr);
    bool changed = false;
    auto tell = [&](const wxString& line) {
        if (say)
            say(line);
        else
            wxLogMessage("%s", line);
    };
    // Returns whether the request still waits. It may rewrite or delete the request's keys, and
    // sets changed when it does.
    auto waits = [&](Request request) {
        const char* key = KeyOf(request);
        if (file.ReadIniInt(kAsked, key, 0) == 0)
            return false;
        const std::optional<std::int64_t> at =
            textutil::WholeInteger(file.ReadIniValue(kAskedAt, key).value_or(wxString()));
        // A missing, non-numeric, zero or negative time, or one later than now (the clock went
        // back), is restamped to now. The wait then restarts instead of expiring at once or never.
        if (!at || *at <= 0 || *at > now) {
            // Noted without a time (or a time the clock has not reached):
            // it waits from now.
            file.WriteIniString(kAskedAt, key, wxString::Format("%lld", static_cast<long long>(now)));
            changed = true;
            return true;
        }
        // Example: a request asked kWaitSeconds - 1 seconds ago still waits, and one asked exactly
        // kWaitSeconds ago expires.
        if (now - *at < kWaitSeconds)
            return true;
        // Both keys are removed, so a later Read treats the request as never asked.
        file.DeleteIniKey(kAsked, key);
        file.DeleteIniKey(kAskedAt, key);
        changed = true;
        tell(wxString::Format("%s has waited %lld days without an answer: it is no longer awaited, and a "
                              "settings snapshot that comes from a mail now is not imported.",
                              request == Request::kRestore ? "The restore asked of the server"
                                                           : "The settings snapshot sent to support",
                              static_cast<long long>(kWaitSeconds / (24 * 60 * 60))));
        return false;
    };
    Outstanding outstanding;
    outstanding.restore = waits(Request::kRestore);
    outstanding.support = waits(Request::kSupport);
    // The file is written only when a key changed. A failed write is reported, but the result is
    // still returned.
    if (changed && !file.Flush())
        tell(wxString::Format("%s could not be written", FileName()));
    return outstanding;
}

wxString Asked(Request request)
{
    return Change([&](CIniBase& file) {
        // Both keys are written in one Change, so the flag never stands without its time.
        file.WriteIniString(kAsked, KeyOf(request), "1");
        file.WriteIniString(kAskedAt, KeyOf(request),
                            wxString::Format("%lld", static_cast<long long>(std::time(nullptr))));
    });
}

wxString Answered(Request request)
{
    return Change([&](CIniBase& file) {
        file.DeleteIniKey(kAsked, KeyOf(request));
        file.DeleteIniKey(kAskedAt, KeyOf(request));
    });
}

std::optional<Request> AnsweredBy(const wxString& mailbox, const Outstanding& outstanding)
{
    // Names are compared without regard to case, so "MailBot" matches. A mail counts as an answer
    // only while its request is outstanding.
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
    // A path whose file no longer exists gives "", though the entry stays in the file.
    return !path.empty() && wxFileName::FileExists(path) ? path : wxString();
}

wxString UploadWaits(const wxString& outboxFile)
{
    // Only one path is kept, and a new one replaces the previous.
    return Change([&](CIniBase& file) { file.WriteIniString(kUpload, kWaiting, outboxFile); });
}

} // namespace snapshotrequests
