// Settings snapshots by mail: the whole settings exported into a file of
// the settings' own format, kept locally, mailed to the support desk or to
// the mail robot, and imported again (from a file or from a received mail).
#include "mailrobot/mailbot.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <wx/event.h>
#include <wx/filename.h>
#include <wx/fileconf.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/thread.h>

#include "base/fileutil.h"
#include "base/textutil.h"
#include "mailrobot/filetransferaccounts.h"
#include "mailrobot/snapshotrequests.h"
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

// A name read from a received file, its control characters and backslash
// escaped for a log line.
wxString Shown(const wxString& name)
{
    wxString shown;
    for (const wxUniChar c : name) {
        const auto u = static_cast<unsigned long>(c.GetValue());
        if (u < 0x20 || (u >= 0x7F && u < 0xA0) || c == '\\')
            shown += wxString::Format("\\x%02lX", u);
        else
            shown += c;
    }
    return shown;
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

const std::vector<std::pair<const char*, std::vector<const char*>>>& CMailBot::KeysAMailMaySet()
{
    // What a restore brings back costs the owner nothing: his name, texts,
    // the windows and list columns, logs and units. Never here: where the
    // program connects, logs in, dials, listens or relays; when or how often
    // it calls by itself, and how long a call or a link stays up; what goes
    // out by itself or at what size; what holds or refuses his mail; how
    // the program runs and what it starts; an address, account or key it
    // mails or posts with; who may open the settings; the transfer's own
    // state. A key added to the settings later is not taken from a mail
    // until it is named here.
    static const std::vector<std::pair<const char*, std::vector<const char*>>> keys = {
        {"Mail", {"poplog", "smtplog", "hidewhendone"}},
        {"Gateway", {"realname"}},
        {"GPSRepeater", {"NMEADebug", "LogVsp"}},
        {"WxObs", {"TempUnit", "HeightUnit", "PresUnit"}},
        {"ColumnSize", {"mm_Splitter",   "cv_From",        "cv_To",          "cv_Subject",
                        "cv_Size",       "cv_Date",        "cv_Path",        "bm_Size",
                        "bm_To",         "bm_From",        "bm_Date",        "bm_Subject",
                        "xf_Account",    "xf_Enabled",     "xf_Direction",   "xf_XFerImmediately",
                        "xf_Folder",     "xf_Mask",        "xf_RemoteEmail", "xf_Subject",
                        "xf_Archive",    "xf_ArchivePath", "fm_Enabled",     "fm_LocalUser",
                        "fm_ServerType", "fm_Server",      "fm_TCPPort",     "fm_SSL",
                        "fm_Username",   "fm_Password"}},
        {"Frame", {"x", "y", "width", "height"}},
        {"Lumo", {"browser"}},
        {"Sailblogs", {"Title", "Location", "Author", "Lat", "Lon", "InfoDlg"}},
    };
    return keys;
}

namespace {

// Pixels across the widest screen a window or a list column is placed on
// (several displays side by side included): a width or a place beyond it
// shows nothing.
constexpr std::int64_t kScreenPixels = 16384;

// Pixels across the largest single screen (8K's 7680, with room): a main
// window larger than its screen has its menus and buttons off it.
constexpr std::int64_t kOneScreenPixels = 8192;

// Pixels of the narrowest list column that shows anything: a narrower one
// is hidden behind its divider, and the list saves it back so.
constexpr std::int64_t kLeastColumnPixels = 8;

// The numbers among the keys a mail may set, with the rule their page or
// dialog holds each to: a switch, one of a page's choices, a list column's
// width (-1 leaves it to the list) or a window's place within a screen. A
// key a mail may set that is not here is text.
struct NumberBounds {
    const char* group;
    const char* key; // "" for every key of the group not named before it
    std::int64_t min, max;
    std::optional<std::int64_t> also = std::nullopt; // one more value taken outside min..max
};

const std::vector<NumberBounds>& MailNumberBounds()
{
    static const std::vector<NumberBounds> bounds = {
        {"Mail", "poplog", 0, 1},
        {"Mail", "smtplog", 0, 1},
        {"Mail", "hidewhendone", 0, 1},
        {"GPSRepeater", "NMEADebug", 0, 1},
        {"GPSRepeater", "LogVsp", 0, 1},
        // Each unit is one of the weather dialog's two.
        {"WxObs", "TempUnit", 0, 1},
        {"WxObs", "HeightUnit", 0, 1},
        {"WxObs", "PresUnit", 0, 1},
        {"ColumnSize", "mm_Splitter", 0, kScreenPixels},
        {"ColumnSize", "", kLeastColumnPixels, kScreenPixels, -1},
        {"Frame", "x", -kScreenPixels, kScreenPixels},
        {"Frame", "y", -kScreenPixels, kScreenPixels},
        {"Frame", "width", 0, kOneScreenPixels},
        {"Frame", "height", 0, kOneScreenPixels},
        {"Lumo", "browser", 0, 1},
        {"Sailblogs", "InfoDlg", 0, 1},
    };
    return bounds;
}

// The texts among the keys a mail may set, with the most characters their
// field takes: a longer one would go into every mail or post.
struct TextBound {
    const char* group;
    const char* key;
    size_t chars;
};

const std::vector<TextBound>& MailTextBounds()
{
    static const std::vector<TextBound> bounds = {
        {"Gateway", "realname", kFullNameChars},     {"Sailblogs", "Title", kBlogLineChars},
        {"Sailblogs", "Location", kBlogLineChars},   {"Sailblogs", "Author", kBlogLineChars},
        {"Sailblogs", "Lat", kBlogPositionChars},    {"Sailblogs", "Lon", kBlogPositionChars},
    };
    return bounds;
}

// Whether `name` is `allowed`, A-Z in any case (the settings find their
// groups and keys so; no other letter folds into one of those).
bool SameName(const wxString& name, const char* allowed)
{
    return textutil::Lower(name) == textutil::Lower(wxString(allowed));
}

// Whether group/key is one KeysAMailMaySet names.
bool OnTheList(const wxString& group, const wxString& key)
{
    if (group.Contains("/") || key.Contains("/"))
        return false;
    for (const auto& [allowedGroup, allowedKeys] : CMailBot::KeysAMailMaySet()) {
        if (!SameName(group, allowedGroup))
            continue;
        for (const char* allowed : allowedKeys)
            if (SameName(key, allowed))
                return true;
    }
    return false;
}

// A value as the settings file's reader gives it back (its quotes and
// escapes read), so that it compares with what the settings hold.
wxString AsTheSettingsReadIt(const wxString& value)
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    wxLogNull quiet;
    const std::string text = "[g]\nk=" + fileutil::ToUtf8(value) + "\n";
    wxMemoryInputStream in(text.data(), text.size());
    wxFileConfig config(in, wxConvUTF8);
    config.SetExpandEnvVars(false);
    wxString read;
    return config.Read("/g/k", &read) ? read : value;
}

// Whether `value` is a text of a key a mail may set that is longer than a
// mail brings back (its page may have taken it: the owner's own).
bool LongText(const wxString& group, const wxString& key, const wxString& value)
{
    for (const TextBound& b : MailTextBounds())
        if (SameName(group, b.group) && SameName(key, b.key))
            return AsTheSettingsReadIt(value).length() > b.chars;
    return false;
}

// Whether a value read from a mail is one the settings take for the key.
bool ValueTaken(const wxString& group, const wxString& key, const wxString& value)
{
    // No field holds a control character, nor the escape the settings read
    // as one (a backslash before "n", "r" or "t").
    for (size_t i = 0; i < value.length(); ++i) {
        const auto u = static_cast<unsigned long>(value[i].GetValue());
        if (u < 0x20 || (u >= 0x7F && u < 0xA0))
            return false;
        if (value[i] == '\\' && i + 1 < value.length()) {
            const wxUniChar next = value[++i];
            if (next == 'n' || next == 'r' || next == 't')
                return false;
        }
    }
    for (const NumberBounds& b : MailNumberBounds()) {
        if (!SameName(group, b.group) || (*b.key && !SameName(key, b.key)))
            continue;
        const std::optional<std::int64_t> number = textutil::WholeInteger(value);
        return number && ((*number >= b.min && *number <= b.max) || number == b.also);
    }
    return !LongText(group, key, value);
}

// What a key left out of a mail's snapshot decides, in the words the
// "Left out" line gives the owner, in the order it gives them.
enum class LeftOutKind {
    kConnects,
    kCalls,
    kSends,
    kHolds,
    kRuns,
    kAddresses,
    kGuard,
    kState,
    kValue,
    kLong,
    kUnknown,
};

const char* Words(LeftOutKind kind)
{
    switch (kind) {
    case LeftOutKind::kConnects: return "where the program connects, logs in, dials or listens";
    case LeftOutKind::kCalls: return "when it calls by itself and how long a call or a link stays up";
    case LeftOutKind::kSends: return "what goes out by itself and at what size";
    case LeftOutKind::kHolds: return "what holds or refuses your mail";
    case LeftOutKind::kRuns: return "how the program runs and what it starts";
    case LeftOutKind::kAddresses: return "the addresses, accounts and keys it mails and posts with";
    case LeftOutKind::kGuard: return "who may open the settings";
    case LeftOutKind::kState: return "the transfer's own state";
    case LeftOutKind::kValue: return "values their settings pages do not take";
    case LeftOutKind::kLong: return "texts longer than a mail brings back";
    case LeftOutKind::kUnknown: return "names these settings do not have";
    }
    return "";
}

// Which kind a key left out of a mail's snapshot is: the first row naming
// its group and key, else its group's row without a key.
LeftOutKind KindOf(const wxString& group, const wxString& key)
{
    if (OnTheList(group, key))
        return LeftOutKind::kValue;
    if (group.Contains("/") || key.Contains("/"))
        return LeftOutKind::kUnknown;
    using K = LeftOutKind;
    struct Row {
        const char* group;
        std::vector<const char*> keys; // empty: the rest of the group
        LeftOutKind kind;
    };
    static const std::vector<Row> rows = {
        {"Gateway", {"connection_timeout", "xfer_timeout", "bTimeOutOverride"}, K::kCalls},
        {"Gateway", {"is_password", "is_password_spool", "is_password_accounts", "set_password"}, K::kGuard},
        {"Gateway", {}, K::kConnects},
        {"Connection", {"persist", "attempts", "secs", "comtimeout", "useifopen", "leaveopen"}, K::kCalls},
        {"Connection", {}, K::kConnects},
        {"Mail", {"concurrency", "transwrite", "transread", "transsilent", "autorestart"}, K::kCalls},
        {"Mail", {"pop3port", "smtpport"}, K::kConnects},
        {"Mail", {}, K::kRuns},
        {"Agent", {}, K::kAddresses},
        {"Sat", {}, K::kConnects},
        {"simplemailer", {}, K::kAddresses},
        {"SubAccounts", {}, K::kAddresses},
        {"MailFilter", {"outcutoffsize", "cutoffsize"}, K::kHolds},
        {"MailFilter", {}, K::kAddresses},
        {"Misc", {"usewhitelistonsend", "allowplusbigmailonsend", "bigmailnotifyenum"}, K::kHolds},
        {"Misc", {"hiprioritymsg", "version"}, K::kState},
        {"Misc", {"scramblekey"}, K::kGuard},
        {"Misc", {}, K::kRuns},
        {"GPSRepeater", {"GPSOnTCPPort", "GPSTCPHost", "GPSTCPPort", "EnableNetRepeater", "NetPort"}, K::kConnects},
        {"GPSRepeater", {}, K::kRuns},
        {"Tracking",
         {"AutomaticUpdates", "PauseAutomaticUpdates", "UpdateInterval", "PauseKeepAlive", "PauseKeepAliaveInterval",
          "PauseTerminate", "PauseTerminateInterval"},
         K::kCalls},
        {"Tracking", {"FleetName", "FleetPassword"}, K::kAddresses},
        {"Tracking", {"RunTrack", "TrackAppPath"}, K::kRuns},
        {"Tracking", {}, K::kSends},
        {"MailPro", {}, K::kState},
        {"FileTransfer", {}, K::kSends},
        {"Lumo", {"proxy"}, K::kConnects},
        {"Lumo", {"persist"}, K::kCalls},
        {"Lumo", {"compression", "images"}, K::kSends},
        {"Lumo", {}, K::kRuns},
        {"IriWifi", {"reconnect", "idle", "signal"}, K::kCalls},
        {"IriWifi", {}, K::kConnects},
        {"zib", {"idle", "signal"}, K::kCalls},
        {"zib", {}, K::kConnects},
        {"SocialMedia", {"bBypassBigMail"}, K::kHolds},
        {"SocialMedia", {"ImageWidth", "ImageQuality", "ImageMax", "bResample"}, K::kSends},
        {"SocialMedia", {}, K::kAddresses},
        {"Sailblogs", {"bPos"}, K::kSends},
        {"Sailblogs", {}, K::kAddresses},
    };
    for (const Row& row : rows) {
        if (!SameName(group, row.group))
            continue;
        if (row.keys.empty())
            return row.kind;
        for (const char* k : row.keys)
            if (SameName(key, k))
                return row.kind;
    }
    return LeftOutKind::kUnknown;
}

// Where the owner sees a setting: its page (or window) and its field, as
// they read on the screen. A setting no page shows has none.
wxString FieldOf(const wxString& group, const wxString& key)
{
    struct Row {
        const char* group;
        const char* key;
        const char* field;
    };
    static const std::vector<Row> rows = {
        {"Gateway", "realname", "Gateway: Real Full Name"},
        {"Gateway", "username", "Gateway: Assigned User Name"},
        {"Gateway", "password", "Gateway: Password"},
        {"Gateway", "gateway", "Gateway: Gateway"},
        {"Gateway", "xport", "Gateway: TCP/IP Port #"},
        {"Gateway", "bTimeOutOverride", "Gateway: Override default network timeouts"},
        {"Gateway", "connection_timeout", "Gateway: Seconds before connection timeout"},
        {"Gateway", "xfer_timeout", "Gateway: Seconds before send/receive timeout"},
        {"Gateway", "is_password", "Gateway: Protect settings"},
        {"Gateway", "is_password_spool", "Gateway: Protect spool folder"},
        {"Gateway", "is_password_accounts", "Gateway: Protect account management"},
        {"Gateway", "set_password", "Gateway: Enter Password"},
        {"Connection", "profile", "Connection: Active Profile"},
        {"Connection", "username", "Connection: User Name"},
        {"Connection", "password", "Connection: Password"},
        {"Connection", "dialoveride", "Connection: Dial Override"},
        {"Connection", "phonenum", "Connection: Dial Override"},
        {"Connection", "ipdevpassword", "Connection: Device Password"},
        {"Connection", "ipdialoverride", "Connection: IP Host:Port Override"},
        {"Connection", "ipdialaddr", "Connection: IP Host:Port Override"},
        {"Connection", "ipdialport", "Connection: IP Host:Port Override"},
        {"Connection", "connection", "Connection: Default Connection"},
        {"Connection", "type", "Connection: Type"},
        {"Connection", "leaveopen", "Connection: Leave network connection active when done"},
        {"Connection", "useifopen", "Connection: Use another connection if already open"},
        {"Connection", "persist", "Connection: Persist with connections until transfer completes or num times"},
        {"Connection", "attempts", "Connection: Number of times to attempt connection"},
        {"Connection", "secs", "Connection: Seconds to wait between connections"},
        {"Mail", "mailapp", "E-Mail Settings: App Path"},
        {"Mail", "concurrency", "E-Mail Settings: Send and Receive mail concurrently"},
        {"Mail", "poplog", "E-Mail Settings: Enable POP Log"},
        {"Mail", "smtplog", "E-Mail Settings: Enable SMTP Log"},
        {"Mail", "runapptype", "E-Mail Settings: After Download Launch Options"},
        {"Mail", "toolbarmailapp", "E-Mail Settings: Preferred Mail Client"},
        {"Mail", "hidewhendone", "E-Mail Settings: Hide application to system tray when done transfering mail"},
        {"Mail", "pop3port", "E-Mail Settings: POP3 Port #"},
        {"Mail", "smtpport", "E-Mail Settings: SMTP Port #"},
        {"Mail", "transread", "E-Mail Settings: Transparent mode"},
        {"Mail", "transwrite", "E-Mail Settings: Send only when checking mail"},
        {"Mail", "transsilent", "E-Mail Settings: Do work silently"},
        {"Mail", "autorestart", "Miscellaneous: Automatically restart downloads on reconnect"},
        {"Sat", "MailRelayAddr", "Miscellaneous: Network Address"},
        {"Sat", "domain", "Miscellaneous: Domain"},
        {"Sat", "relayflag", "Miscellaneous: Relay by domain"},
        {"Tracking", "AutomaticUpdates", "Miscellaneous: Enable automatic transfers"},
        {"Tracking", "UpdateInterval", "Miscellaneous: Update interval(min)"},
        {"Tracking", "PauseKeepAlive", "Miscellaneous: While paused send net keep alive ping every(sec)"},
        {"Tracking", "PauseKeepAliaveInterval", "Miscellaneous: While paused send net keep alive ping every(sec)"},
        {"Tracking", "PauseTerminate", "Miscellaneous: Pause should auto-terminate after(min)"},
        {"Tracking", "PauseTerminateInterval", "Miscellaneous: Pause should auto-terminate after(min)"},
        {"Misc", "bigmailnotifyenum", "Mail Filtering: BigMail Notifications"},
        {"Misc", "allowplusbigmailonsend",
         "Mail Filtering: Allow users to bypass outgoing size filter by appending +bigmail to address"},
        {"Misc", "usewhitelistonsend", "Mail Filtering: Restrict outgoing e-mail to the following addresses"},
        {"MailFilter", "cutoffsize", "Server Side Mail Filtering: Set In Bound E-Mail Cutoff Size To"},
        {"MailFilter", "outcutoffsize", "Server Side Mail Filtering: Set Out Bound E-Mail Cutoff Size To"},
        {"MailFilter", "smssatnum", "Server Side Mail Filtering: Phone #"},
        {"MailFilter", "smssattype", "Server Side Mail Filtering: Type"},
        {"SocialMedia", "bResample", "Images: Resample images before sending"},
        {"SocialMedia", "ImageWidth", "Images: Image width in pixels"},
        {"SocialMedia", "ImageMax", "Images: Max image size in KBytes"},
        {"SocialMedia", "ImageQuality", "Images: image quality"},
        {"SocialMedia", "dbEmail", "Social Media: Facebook Secret Email"},
        {"SocialMedia", "twitterToken", "Social Media: Twitter Token"},
        {"SocialMedia", "twitterSecret", "Social Media: Twitter Secret"},
        {"SocialMedia", "linkedInToken", "Social Media: LinkedIn Token"},
        {"SocialMedia", "linkedInSecret", "Social Media: LinkedIn Secret"},
        {"SocialMedia", "bBypassBigMail", "Social Media: Ignore BigMail cutoff size when posting"},
        {"Sailblogs", "bPro", "Social Media: Sailblogs Subscription Type"},
        {"Sailblogs", "RemoteEmail", "Social Media: Remote e-mail address"},
        {"Sailblogs", "Secret", "Social Media: Sailblogs secret key"},
        {"Sailblogs", "Title", "Sailblogs: Title"},
        {"Sailblogs", "Location", "Sailblogs: Location"},
        {"Sailblogs", "Author", "Sailblogs: Author"},
        {"Sailblogs", "Lat", "Sailblogs: Position"},
        {"Sailblogs", "Lon", "Sailblogs: Position"},
        {"Sailblogs", "bPos", "Sailblogs: Include Position"},
        {"Sailblogs", "InfoDlg", "Blog Info: Do not display this dialog when creating blogs."},
        {"Lumo", "browser", "Lumo: Preferred Browser"},
        {"Lumo", "compression", "Lumo: Compression Level"},
        {"Lumo", "persist", "Lumo: Persistent Connections"},
        {"Lumo", "images", "Lumo: Disable Images"},
        {"Lumo", "proxy", "Lumo: Proxy Server"},
        {"zib", "idle", "Torvane, zIb, & Dunvay: Maximum Idle Time"},
        {"zib", "signal", "Torvane, zIb, & Dunvay: Signal level cutoff"},
        {"zib", "ipdial", "Torvane, zIb, & Dunvay: Update firewall settings when using broadband connections"},
        {"zib", "remote", "Torvane, zIb, & Dunvay: Enable remote management"},
        {"zib", "firewall", "Torvane, zIb, & Dunvay: Firewall Options"},
        {"zib", "host", "Torvane, zIb, & Dunvay: IP Host:Port"},
        {"zib", "port", "Torvane, zIb, & Dunvay: IP Host:Port"},
        {"zib", "SSID", "Torvane, zIb, & Dunvay: WiFi SSID"},
        {"zib", "PSK", "Torvane, zIb, & Dunvay: WPA Pre Shared Key"},
        {"zib", "admin", "Torvane, zIb, & Dunvay: Admin Password"},
    };
    for (const Row& row : rows)
        if (SameName(group, row.group) && SameName(key, row.key))
            return row.field;
    return {};
}

// What a restore by mail brought back, by group, in the owner's words.
wxString RestoredWords(const wxString& group)
{
    static const std::vector<std::pair<const char*, const char*>> words = {
        {"Gateway", "your full name"},
        {"Mail", "the mail logs and the window after a transfer"},
        {"GPSRepeater", "the GPS logs"},
        {"WxObs", "the weather units"},
        {"ColumnSize", "the list columns"},
        {"Frame", "the main window's place and size"},
        {"Lumo", "the browser choice"},
        {"Sailblogs", "the blog texts"},
    };
    for (const auto& [g, w] : words)
        if (SameName(group, g))
            return w;
    return group;
}

// Whether the settings hold `value` for group/key already: an entry a
// snapshot names so changes nothing.
bool HeldAlready(const wxString& group, const wxString& key, const wxString& value)
{
    if (group.empty() || key.empty() || group.Contains("/") || key.Contains("/"))
        return false;
    CRegistry& reg = GetRegistry();
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    wxString held;
    return reg.Read("/" + group + "/" + key, &held) && held == AsTheSettingsReadIt(value);
}

} // namespace

wxString CMailBot::SeenAs(const wxString& group, const wxString& key) { return FieldOf(group, key); }

bool CMailBot::TakenFromMail(const wxString& group, const wxString& key, const wxString& value)
{
    // A name with a separator could name an entry of another group.
    return OnTheList(group, key) && ValueTaken(group, key, value);
}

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

wxString CMailBot::KeptSnapshotFile(snapshotrequests::Request answered)
{
    return fileutil::FromUtf8(fileutil::JoinPath(
        fileutil::ToUtf8(GetAppContext().DataDir()),
        answered == snapshotrequests::Request::kSupport ? "snapshot-from-support.ini" : "snapshot-from-mail.ini"));
}

bool CMailBot::DoImport(const wxString& path, const EntryFilter& taken, const LineSink& say, const wxString& shown,
                        const wxString& keepAs)
{
    const wxString name = shown.empty() ? path : shown;
    auto tell = [&](const wxString& line) {
        if (say)
            say(line);
        else
            wxLogMessage("%s", line);
    };
    CRegistry& reg = GetRegistry();
    const wxString oldUser = reg.CopyOf(reg.m_GatewayInfo.username);
    // Each entry is asked twice (as the file writes it, then as the copy
    // reads it back); the first time, before anything is written, says
    // whether it changes what the settings hold.
    std::set<std::pair<wxString, wxString>> asked;
    struct LeftOutNames {
        std::vector<wxString> fields; // "Page: Field"
        int unshown = 0;              // settings no page shows
    };
    std::map<LeftOutKind, LeftOutNames> leftOut;
    std::vector<wxString> restored;
    const CRegistryBase::EntryFilter filter = [&](const wxString& group, const wxString& key, const wxString& value) {
        if (!taken)
            return true;
        const bool first = asked.emplace(group, key).second;
        const bool take = taken(group, key, value);
        if (!first || HeldAlready(group, key, value))
            return take;
        if (take) {
            const wxString field = FieldOf(group, key);
            const wxString words = field.empty() ? RestoredWords(group) : field;
            if (std::find(restored.begin(), restored.end(), words) == restored.end())
                restored.push_back(words);
        } else {
            // Named as the owner sees it: a page's field once, the
            // settings no page shows by their number; a name the settings
            // do not have, as the snapshot spells it.
            const LeftOutKind kind = LongText(group, key, value) ? LeftOutKind::kLong : KindOf(group, key);
            const wxString field = FieldOf(group, key);
            LeftOutNames& names = leftOut[kind];
            if (kind == LeftOutKind::kUnknown)
                names.fields.push_back(Shown(group + "/" + key));
            else if (field.empty())
                ++names.unshown;
            else if (std::find(names.fields.begin(), names.fields.end(), field) == names.fields.end())
                names.fields.push_back(field);
        }
        return take;
    };
    if (const wxString why = reg.Import(path, filter); !why.empty()) {
        tell(wxString::Format("ERROR: Import of settings from %s failed: %s", name, why));
        return false;
    }
    tell(wxString::Format("Imported settings from %s\nAn application restart may be "
                          "required for new settings to take effect",
                          name));
    if (!leftOut.empty()) {
        // Only what the snapshot would have changed is named, by what it
        // decides.
        wxString kinds;
        for (const auto& [kind, names] : leftOut) {
            wxString listed;
            for (const wxString& field : names.fields)
                listed += (listed.empty() ? "" : ", ") + field;
            if (names.unshown > 0)
                listed += wxString(listed.empty() ? "" : ", and ") +
                    (names.unshown == 1 ? wxString("one setting no page shows")
                                        : wxString::Format("%d settings no page shows", names.unshown));
            kinds += wxString(kinds.empty() ? "" : "; ") + Words(kind) + " (" + listed + ")";
        }
        wxString brought;
        for (size_t i = 0; i < restored.size(); ++i)
            brought += (i == 0 ? "" : i + 1 == restored.size() ? " and " : ", ") + restored[i];
        // The rest stays the owner's to take: the file is kept whole.
        wxString rest = "Set the rest on their pages of the settings.";
        if (!keepAs.empty()) {
            int error = 0;
            const std::optional<std::string> whole = fileutil::ReadFile(fileutil::ToUtf8(path), &error);
            if (!whole)
                errno = error;
            if (whole && fileutil::WriteFileAtomic(fileutil::ToUtf8(keepAs), *whole, 0600))
                rest = wxString::Format("Set the rest on their pages of the settings, or take the whole snapshot "
                                        "with Import Snapshot > From File: it is kept as %s.",
                                        keepAs);
            else
                rest += wxString::Format(" The whole snapshot could not be kept as %s: %s.", keepAs,
                                         fileutil::FromUtf8(std::strerror(errno)));
        }
        tell(wxString::Format("Left out of the import of %s (a settings snapshot from a mail brings back only what "
                              "costs nothing, each to a value its page takes): %s. %s %s",
                              name, kinds,
                              brought.empty() ? wxString("Nothing else in it changed your settings.")
                                              : "Restored: " + brought + ".",
                              rest));
    }
    // The import changed the settings file only. Its whole Gateway group
    // (the account, and the server and port it names) becomes the running
    // one before the account change saves that group, so that the change
    // applies the imported group instead of saving the old one over it.
    const t_GatewayInfo imported = reg.StoredGateway();
    // A name of the data folder's own entries would make that folder the
    // main identity's mailbox.
    const bool ownEntry = !imported.username.empty() && IsDataFolderEntry(imported.username);
    RunOnGuiThread([oldUser, imported, ownEntry] {
        CRegistry& settings = GetRegistry();
        {
            std::lock_guard<std::recursive_mutex> lock(SettingsLock());
            settings.m_GatewayInfo = imported;
        }
        if (ownEntry)
            wxLogMessage("%s",
                         wxString::Format("The main identity %s is the name of one of the program's own files "
                                          "or folders in the data folder: the local user %s keeps his own, and "
                                          "the main identity's mail cannot be collected under that name. Give "
                                          "the main identity another name in the settings (Gateway).",
                                          imported.username, oldUser));
        if (const wxString clash = ApplyGatewayAccount(oldUser, imported.username, imported.password,
                                                       imported.realname, !ownEntry);
            !clash.empty())
            wxLogMessage("%s", clash);
    });
    return true;
}

bool CMailBot::SnapshotToSupport()
{
    if (!SendSnapshotTo(Mailbox::kSupport))
        return false;
    // The desk may send corrected settings back.
    NoteAsked(snapshotrequests::Request::kSupport);
    return true;
}

bool CMailBot::SnapshotToServer() { return SendSnapshotTo(Mailbox::kRobot); }

bool CMailBot::SendSnapshotTo(Mailbox mailbox)
{
    CRegistry& reg = GetRegistry();
    const bool support = mailbox == Mailbox::kSupport;
    BuildHeader(reg.CopyOf(reg.m_GatewayInfo.username), true, support ? "support" : "mailbot");
    return ExportAndSendSnapshot(support ? "Pelmo Settings" : "snapshot", support);
}

void CMailBot::NoteAsked(snapshotrequests::Request request)
{
    if (const wxString why = snapshotrequests::Asked(request); !why.empty())
        wxLogMessage("%s",
                     wxString::Format("The settings that answer this request will not be imported from the "
                                      "mail: %s. Import them from the mail's attachment (Import Snapshot > "
                                      "From File).",
                                      why));
}

void CMailBot::UploadAskedByMail(Mailbox mailbox, const wxString& mailFile, const LineSink& say)
{
    auto tell = [&](const wxString& line) {
        if (say)
            say(line);
        else
            wxLogMessage("%s", line);
    };
    // Anyone can write the robot's sender line: one such upload at a time.
    if (const wxString waiting = snapshotrequests::WaitingUpload(); !waiting.empty()) {
        tell(wxString::Format("The mail %s asks for a settings snapshot upload while the one asked for before "
                              "still waits in the outbox (%s): nothing more is queued.",
                              mailFile, waiting));
        return;
    }
    if (!SendSnapshotTo(mailbox))
        return;
    if (const wxString why = snapshotrequests::UploadWaits(m_init.GetLastMailFile()); !why.empty())
        tell(wxString::Format("The settings snapshot upload asked for by the mail %s is not remembered: %s.", mailFile,
                              why));
}

bool CMailBot::ExportAndSendSnapshot(const wxString& subject, bool withoutSecrets)
{
    if (RefusedOnDefaults())
        return false;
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

int CMailBot::ReceivedSnapshot::Verdict() const { return refusal.empty() ? kConsumed : kDeliverToReceiver; }

wxString CMailBot::SnapshotRefusal(const wxString& path)
{
    const std::string p = fileutil::ToUtf8(path);
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(p, ec);
    if (ec)
        return wxString::Format("it cannot be read: %s", fileutil::FromUtf8(ec.message()));
    if (size > kMaxSnapshotKB * 1024)
        return wxString::Format("it is larger than a settings file can be (%d KB)", static_cast<int>(kMaxSnapshotKB));
    int error = 0;
    const std::optional<std::string> text = fileutil::ReadFile(p, &error);
    if (!text)
        return wxString::Format("it cannot be read: %s", fileutil::FromUtf8(std::strerror(error)));
    const bool controls = std::any_of(text->begin(), text->end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t' && c != '\r' && c != '\n') || u == 0x7F;
    });
    if (controls || (!text->empty() && wxString::FromUTF8(text->data(), text->size()).empty()))
        return "it is not a settings file: it is not text";
    int entries = 0, number = 0;
    for (std::string line : textutil::SplitLines(*text)) {
        ++number;
        line = std::string(textutil::Trim(line));
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[' && line.find(']') != std::string::npos)
            continue;
        const size_t equals = line.find('=');
        if (line[0] == '[' || equals == std::string::npos || textutil::Trim(line.substr(0, equals)).empty())
            return wxString::Format("it is not a settings file: line %d is neither a group, an entry nor a comment",
                                    number);
        ++entries;
    }
    return entries == 0 ? wxString("it is not a settings file: it holds no setting") : wxString();
}

CMailBot::ReceivedSnapshot CMailBot::TakeAttachedSnapshot(const wxString& mailFile, const LineSink& say,
                                                           const wxString& shown)
{
    const wxString mailName = shown.empty() ? mailFile : shown;
    auto tell = [&](const wxString& line) {
        if (say)
            say(line);
        else
            wxLogMessage("%s", line);
    };
    ReceivedSnapshot taken;
    // Not decoded is not judged: the snapshot may be good, so the mail
    // keeps it in the mailbox.
    auto undecoded = [&](const wxString& why) {
        taken.refusal = "its attachment cannot be decoded: " + why;
        tell(wxString::Format("The settings snapshot mail %s is not imported: %s. The mail goes to the mailbox.",
                              mailName, taken.refusal));
        return taken;
    };
    // A folder of this import's own, so that nothing decoded mixes with the
    // restart files of the transfer or with another import.
    const std::string tmpDir = fileutil::ToUtf8(m_init.GetTmpDir());
    std::string tmpl = tmpDir + "/snapshot-XXXXXX";
    if (!::mkdtemp(tmpl.data()))
        return undecoded(wxString::Format("cannot make a folder in %s: %s", fileutil::FromUtf8(tmpDir),
                                          fileutil::FromUtf8(std::strerror(errno))));
    taken.folder = fileutil::FromUtf8(tmpl);
    wxString message;
    std::vector<wxString> names;
    const bool decoded = CFileTransferAccounts::DecodeAttachments(mailFile, taken.folder + "/", message, names);
    // This import's own folder is gone once it is done: a line names the
    // temporary folder the user knows in its place.
    message.Replace(taken.folder, fileutil::FromUtf8(tmpDir));
    if (names.empty() && !decoded)
        return undecoded(message);
    if (names.empty()) {
        taken.refusal = "it holds no file to import";
        tell(wxString::Format("The settings snapshot mail %s is not imported: %s. The mail goes to the mailbox.",
                              mailName, taken.refusal));
        return taken;
    }
    taken.file = taken.folder + "/" + names.front();
    taken.refusal = SnapshotRefusal(taken.file);
    if (!taken.refusal.empty())
        tell(wxString::Format("The settings snapshot %s of the mail %s is not imported: %s. The mail "
                              "goes to the mailbox.",
                              names.front(), mailName, taken.refusal));
    return taken;
}

CMailBot::ReceivedSnapshot CMailBot::UnaskedSnapshot(const wxString& mailFile, const LineSink& say,
                                                      const wxString& shown)
{
    ReceivedSnapshot unasked;
    unasked.refusal = "it answers no restore asked of the server and no snapshot sent to support";
    const wxString line = wxString::Format(
        "The settings snapshot mail %s is not imported: %s. The mail goes to the mailbox.",
        shown.empty() ? mailFile : shown, unasked.refusal);
    if (say)
        say(line);
    else
        wxLogMessage("%s", line);
    return unasked;
}

bool CMailBot::ImportTakenSnapshot(const ReceivedSnapshot& snapshot, const LineSink& say)
{
    bool imported = false;
    if (snapshot.refusal.empty() && !snapshot.file.empty() && wxFileName::FileExists(snapshot.file))
        imported =
            DoImport(snapshot.file, &CMailBot::TakenFromMail, say,
                     wxString::Format("the settings snapshot %s of a mail", wxFileName(snapshot.file).GetFullName()),
                     snapshot.keepAs.empty() ? KeptSnapshotFile() : snapshot.keepAs);
    std::error_code ec;
    if (!snapshot.folder.empty())
        std::filesystem::remove_all(fileutil::ToUtf8(snapshot.folder), ec);
    return imported;
}

void CMailBot::ForgetAnswered(const std::optional<snapshotrequests::Request>& answered, const LineSink& say)
{
    if (!answered)
        return;
    if (const wxString why = snapshotrequests::Answered(*answered); !why.empty()) {
        const wxString line = wxString::Format("The request a settings snapshot answered is not forgotten: %s", why);
        if (say)
            say(line);
        else
            wxLogMessage("%s", line);
    }
}

int CMailBot::ImportAttachedSnapshot(const wxString& mailFile, const wxString& senderMailbox)
{
    const std::optional<snapshotrequests::Request> answered =
        snapshotrequests::AnsweredBy(senderMailbox, snapshotrequests::Read());
    ReceivedSnapshot snapshot = answered ? TakeAttachedSnapshot(mailFile) : UnaskedSnapshot(mailFile);
    if (answered)
        snapshot.keepAs = KeptSnapshotFile(*answered);
    // An answer that could not be taken leaves the request waiting.
    if (ImportTakenSnapshot(snapshot))
        ForgetAnswered(answered);
    return snapshot.Verdict();
}
