/*
 * Creates, names and places mail files and mailbox folders, and answers the user and alias lookups
 * from the current configuration snapshot. New mail is written and synced under a held ".In" name,
 * then published without replacing any file, while a copy into a mailbox is written under a
 * temporary name and renamed over its target; both then sync the folder. Names draw on one
 * lock-guarded counter and the recorded "Pelmo.Ini" path sits behind its own lock, so callers on
 * different threads do not race on either. Mailbox folders are created level by level, refusing
 * links and non-folders.
 */
#include "mailservice/mailfile.h"
#include <algorithm>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/fileutil.h"
#include "base/textutil.h"
#include "mailservice/datafolders.h"
#include "mailservice/mailconfig.h"
#include "platform/appcontext.h"

namespace {

// Makes sure `path` is a real folder (not a symbolic link), creating it
// owner-only when missing. Otherwise "" and what is wrong with it.
bool EnsureRealFolder(const std::string& path, std::string& why)
{
    // lstat, not stat, so a symbolic link at the path is seen as a link and refused rather than
    // followed.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return true;
        why = S_ISLNK(st.st_mode) ? "it is a symbolic link" : "it is not a folder";
        return false;
    }
    // Only a missing path is created; any other lstat failure reports errno's text.
    if (errno == ENOENT) {
        // Another thread may make it meanwhile.
        const std::string refused = datafolders::Make(path);
        // The second lstat judges what is there after Make, so a folder another thread made counts
        // as success, while a link or file put there meanwhile is still refused.
        if (refused.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return true;
        why = "it cannot be made: " + (refused.empty() ? std::string("it is not a folder") : refused);
        return false;
    }
    why = std::string("it cannot be made: ") + std::strerror(errno);
    return false;
}

std::mutex& NameMutex()
{
    static std::mutex m;
    return m;
}

// Incremented before use, so the first name of a process carries counter 1.
uint32_t g_nameCounter = 0; // guarded by NameMutex

std::mutex& IniPathMutex()
{
    static std::mutex m;
    return m;
}

wxString& IniPath()
{
    static wxString path;
    return path;
}

// Copies `from` to `to` through a small buffer (a message can be larger
// than the memory the process may take): complete under a temporary name,
// synced, then renamed over `to`. Owner-only.
bool CopyFileReplacing(const std::string& from, const std::string& to)
{
    static std::atomic<unsigned> counter{0};
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    // The process id and the atomic counter keep the temporary names of concurrent copies apart;
    // CreateExclusive fails rather than open an existing file.
    const std::string temp =
        to + "." + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".tmp";
    const int out = fileutil::CreateExclusive(temp, 0600);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        // EINTR retries the read; any other negative result marks failure and a zero read ends the
        // copy.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        if (!fileutil::WriteAll(out, std::string_view(buffer, static_cast<size_t>(n)))) {
            ok = false;
            break;
        }
    }
    ::close(in);
    // The fsync comes before the rename so the data is on disk before the file has its final name.
    ok = ok && ::fsync(out) == 0;
    // close runs even when ok is already false, because it stands left of &&, so the descriptor is
    // always released.
    ok = ::close(out) == 0 && ok;
    // rename replaces an existing `to` in one step, so a reader sees either the old file or the
    // complete copy.
    if (ok && ::rename(temp.c_str(), to.c_str()) == 0) {
        fileutil::SyncFolderOf(to); // the file itself was synced before it got its name
        return true;
    }
    ::unlink(temp.c_str());
    return false;
}

// The mail-server configuration as the lookups see it at this moment.
std::shared_ptr<const CMailConfig> ReadMailConfig()
{
    // A recorded path wins; the application's own ini is used only when none is recorded.
    wxString ini = RecordedMailIniPath();
    if (ini.empty())
        if (AppContext* app = FindAppContext())
            ini = app->IniFile();
    return CMailConfig::Current(ini);
}

wxString BaseNameOf(const wxString& path)
{
    // "/data/bob/x.Mail" gives "x.Mail"; a path without '/' is returned whole.
    int cut = path.Find('/', true);
    return cut == wxNOT_FOUND ? path : path.Mid(static_cast<size_t>(cut) + 1);
}

} // namespace

wxString MakeMailFileName(const wxString& folder, int32_t seed)
{
    uint32_t counter;
    uint32_t seedValue = static_cast<uint32_t>(seed);
    // The time is read outside the lock; the counter alone keeps names of one process distinct
    // within the same second.
    const time_t now = ::time(nullptr);
    {
        std::lock_guard<std::mutex> lock(NameMutex());
        counter = ++g_nameCounter;
        if (seed == 0) {
            // Reseeded from the time at every call: names of one second
            // share the random part and differ by the counter.
            std::minstd_rand generator(static_cast<unsigned>(now));
            seedValue = static_cast<uint32_t>(generator() & 0x7fffffff);
        }
    }
    wxString dir = folder;
    if (!dir.EndsWith("/"))
        dir += "/";
    // Time 0x65000000, seed 5, counter 1 give "<folder>/65000000005000001.Mail"; a seed or counter
    // wider than its field simply lengthens the name.
    return wxString::Format("%s%08X%03X%06X.Mail", dir, static_cast<uint32_t>(now), seedValue, counter);
}

int32_t FreshMailSeed()
{
    std::random_device source;
    // The mask keeps the value positive, and 0 becomes 1 because MakeMailFileName treats 0 as
    // "derive from the time".
    const auto seed = static_cast<int32_t>(source() & 0x7fffffff);
    return seed == 0 ? 1 : seed;
}

bool IsMailWrittenAsideName(std::string_view name)
{
    constexpr std::string_view kSuffix = ".Mail.In";
    if (!name.ends_with(kSuffix))
        return false;
    // 8 time digits, 3 to 8 seed digits and at least 6 counter digits give 17 to 24;
    // "65000000005000001.Mail.In" passes, lower-case hex does not.
    const std::string_view digits = name.substr(0, name.size() - kSuffix.size());
    return digits.size() >= 17 && digits.size() <= 24 && std::all_of(digits.begin(), digits.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
           });
}

int SettleMailFolder(const std::string& folder)
{
    // The count is the sum of what both passes settled.
    return fileutil::SettlePlacings(folder, &IsMailBeingWritten) +
        fileutil::RemoveUnheld(folder, &IsMailWrittenAsideName);
}

bool SettlesInMailFolder(std::string_view name)
{
    return fileutil::SettlesPlacing(name) || IsMailWrittenAsideName(name);
}

void SettleMailFolders(const wxString& mailPath, const wxString& outboxPath)
{
    namespace fs = std::filesystem;
    if (!outboxPath.empty())
        SettleMailFolder(fileutil::ToUtf8(outboxPath));
    if (mailPath.empty())
        return;
    // Lists real subfolders only: is_directory follows links, so the is_symlink test keeps linked
    // folders out; an error ends the listing with what was found so far.
    const auto subFolders = [](const std::string& folder) {
        std::vector<std::string> found;
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_directory(ec) && !it->is_symlink(ec))
                found.push_back(it->path().string());
        return found;
    };
    // Two levels, matching the "user" and "user+sub" folders that MailboxFolder makes.
    for (const std::string& user : subFolders(fileutil::ToUtf8(mailPath))) {
        SettleMailFolder(user);
        for (const std::string& sub : subFolders(user))
            SettleMailFolder(sub);
    }
}

std::optional<wxString> WriteMailFileExclusive(const std::function<wxString()>& nextName, std::string_view data)
{
    // A clash can only come from another process or a leftover file; a few
    // hundred fresh names are more than enough.
    for (int attempt = 0; attempt < 256; ++attempt) {
        const wxString name = nextName();
        const std::string final = fileutil::ToUtf8(name);
        const std::string temp = final + ".In";
        // Held until it is placed or removed: a sweep removes only what no
        // writer holds.
        int hold = -1;
        // The held descriptor marks the ".In" file as in use, so RemoveUnheld leaves it alone
        // until it is placed or removed.
        int fd = fileutil::CreateExclusiveHeld(temp, 0600, hold);
        if (fd < 0) {
            // A taken temporary name only asks for another name; any other creation failure ends
            // the attempt.
            if (errno == EEXIST)
                continue;
            return std::nullopt;
        }
        bool ok = fileutil::WriteAll(fd, data) && ::fsync(fd) == 0;
        ok = (::close(fd) == 0) && ok;
        if (!ok) {
            ::unlink(temp.c_str());
            ::close(hold);
            return std::nullopt;
        }
        if (fileutil::PublishExclusive(temp, final)) {
            ::close(hold);
            fileutil::SyncFolderOf(final); // the file itself was synced before it got its name
            return name;
        }
        // errno is saved first because unlink and close may overwrite it.
        const int err = errno;
        ::unlink(temp.c_str());
        ::close(hold);
        // Only a taken final name leads to another attempt; after 256 of them nothing is returned.
        if (err != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<wxString> WriteNewMailFile(const wxString& folder, int32_t seed, std::string_view data)
{
    // With a fixed nonzero seed, successive names still differ through the counter.
    return WriteMailFileExclusive([&] { return MakeMailFileName(folder, seed); }, data);
}

void RecordMailIniPath(const wxString& path)
{
    std::lock_guard<std::mutex> lock(IniPathMutex());
    // Clone gives a copy that shares no buffer with the caller's string, so the value crossing
    // threads stands alone.
    IniPath() = path.Clone();
}

wxString RecordedMailIniPath()
{
    std::lock_guard<std::mutex> lock(IniPathMutex());
    return IniPath().Clone();
}

bool IsMailUser(const wxString& name) { return IsMailUser(*ReadMailConfig(), name); }

bool IsMailUser(const CMailConfig& config, const wxString& name) { return config.IsUser(name, true); }

wxString GetMailAlias(const wxString& name) { return GetMailAlias(*ReadMailConfig(), name); }

wxString GetMailAlias(const CMailConfig& config, const wxString& name)
{
    // An empty name returns empty text without consulting the configuration.
    return name.empty() ? wxString() : config.Alias(name);
}

bool CopyToMailbox(const wxString& localName, const wxString& mailFile)
{
    return CopyToMailbox(*ReadMailConfig(), localName, mailFile);
}

bool CopyToMailbox(const CMailConfig& config, const wxString& localName, const wxString& mailFile)
{
    // Without a mail path nothing is created and the copy is refused.
    if (config.mailPath.empty())
        return false;
    const wxString folder = MailboxFolder(config.mailPath, localName);
    if (folder.empty())
        return false;
    const wxString base = BaseNameOf(mailFile);
    // The base name is checked before the target is built, so the copy lands directly in the
    // mailbox folder.
    if (!fileutil::IsSafeBaseName(fileutil::ToUtf8(base)))
        return false;
    // The folder ends with "/", so joining by concatenation is enough.
    return CopyFileReplacing(fileutil::ToUtf8(mailFile), fileutil::ToUtf8(folder + base));
}

std::string MakeForwardPathLine(const std::vector<std::pair<std::string, std::string>>& recipients)
{
    std::string line = "Forward-Path: ";
    bool first = true;
    for (const auto& [local, domain] : recipients) {
        if (!first)
            line += ",";
        first = false;
        line += "<" + textutil::Lower(local) + "@" + textutil::Lower(domain) + ">";
    }
    return line + "\n";
}

wxString LogTimestamp()
{
    const time_t now = ::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    char buf[64];
    ::strftime(buf, sizeof buf, "%d/%m/%Y %H:%M:%S", &local);
    return wxString::FromAscii(buf);
}

wxString MailboxFolderName(const wxString& name) { return textutil::Lower(name); }

bool IsMailboxName(const wxString& name)
{
    // A leading '.' excludes ".", ".." and hidden names.
    if (name.empty() || name[0] == '.')
        return false;
    for (wxUniChar c : name) {
        const auto v = c.GetValue();
        // Only ASCII controls, DEL and the two separators are refused; '+' and non-ASCII letters
        // pass.
        if (v < 0x20 || v == 0x7f || v == '/' || v == '\\')
            return false;
    }
    return true;
}

bool IsDataFolderEntry(const wxString& name)
{
    static const char* const kEntries[] = {
        // folders
        "tmp", "OutBox", "Refused", "launchers", "ppp-private",
        // the mail programs' and the browser's folders
        "Folders.mail3", "profile.DEzaz", "profile.Lumo",
        // settings, tables and stores
        "Pelmo.Ini", "Net.Ini", "users.ini", "passwords.ini", "snapshot.ini", "xsubacc.dat", "xfile.dat",
        "fetchmail.dat", "xmailbot.dat", "xmailfilt.dat", "conprof.dat", "ScribeOptions.xml", "Report.trk",
        "xsnapshot.ini", "snapshot-from-mail.ini", "snapshot-from-support.ini",
        // logs
        "pelmo.log", "pop3.log", "smtp.log", "vsp.log", "usage.csv", "connection.csv"};
    wxString wanted = name;
    // Trimmed at both ends, so " tmp " matches "tmp".
    wanted.Trim(true).Trim(false);
    for (const char* entry : kEntries)
        if (wanted.IsSameAs(entry, false))
            return true;
    // The two folders "Pelmo.Ini" may name otherwise.
    const std::shared_ptr<const CMailConfig> config = ReadMailConfig();
    // The paths are copied, so trimming leaves the snapshot untouched; a tmpDir of "/data/tmp/"
    // yields "tmp", an outboxPath of "/data/OutBox" yields "OutBox".
    for (wxString path : {config->tmpDir, config->outboxPath}) {
        while (path.EndsWith("/"))
            path.RemoveLast();
        if (!path.empty() && BaseNameOf(path).IsSameAs(wanted, false))
            return true;
    }
    return false;
}

wxString DataFolderEntryRefusal(const wxString& name)
{
    return wxString::Format("The user name %s is the name of one of the program's own files or folders in the data "
                            "folder. Choose another user name.",
                            name);
}

wxString MailboxFolder(const wxString& base, const wxString& name, wxString* why)
{
    std::string reason;
    const auto refuse = [&](const std::string& path) {
        if (why)
            *why = fileutil::FromUtf8(path) + ": " + fileutil::FromUtf8(reason);
        return wxString();
    };
    std::string root = fileutil::ToUtf8(base);
    // A lone "/" is kept, so a root folder base stays nonempty.
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    if (root.empty()) {
        reason = "no data folder is set";
        return refuse(root);
    }

    // Mailbox folders are named in lower case, so a user addressed or
    // logging in with other capitals reaches the same folder.
    const wxString lower = MailboxFolderName(name);
    std::vector<wxString> levels;
    // Split at the first '+': "bob+home" gives "bob" and "home"; "a+b+c" gives "a" and "b+c".
    const int plus = lower.Find('+');
    if (plus == wxNOT_FOUND) {
        levels.push_back(lower);
    } else {
        levels.push_back(lower.Left(static_cast<size_t>(plus)));
        levels.push_back(lower.Mid(static_cast<size_t>(plus) + 1));
    }
    for (const wxString& level : levels)
        if (!IsMailboxName(level)) {
            reason = "the name \"" + fileutil::ToUtf8(lower) + "\" cannot be a folder name";
            return refuse(root);
        }

    // The base itself may be reached through a link (the data folder).
    struct stat st {};
    if (::stat(root.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            reason = "it is not a folder";
            return refuse(root);
        }
    } else if (errno != ENOENT) {
        reason = std::string("it cannot be made: ") + std::strerror(errno);
        return refuse(root);
    } else if (const std::string refused = datafolders::Make(root); !refused.empty()) {
        reason = "it cannot be made: " + refused;
        return refuse(root);
    }
    std::string path = root;
    for (const wxString& level : levels) {
        path = fileutil::JoinPath(path, fileutil::ToUtf8(level));
        // Each level is made or checked in turn; the first one refused ends the walk and is named
        // in `why`.
        if (!EnsureRealFolder(path, reason))
            return refuse(path);
    }
    // A final check that the resulting path still lies inside the base.
    if (!fileutil::IsInside(root, path)) {
        reason = "it is outside the data folder";
        return refuse(path);
    }
    return fileutil::FromUtf8(path + "/");
}
