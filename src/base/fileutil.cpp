#include "base/fileutil.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <signal.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>
#include <wx/strconv.h>

#include "base/md5.h"
#include "platform/appcontext.h"

namespace fileutil {

namespace {

// The temporary files of the atomic writes this process has under way, by
// name (the process number and the counter make each one unique): a file of
// this process that is not among them is the leftover of an earlier process
// that had the same number.
std::mutex& WritesMutex()
{
    static std::mutex m;
    return m;
}

std::set<std::string>& WritesUnderWay()
{
    static std::set<std::string> paths;
    return paths;
}

class WriteUnderWay {
public:
    explicit WriteUnderWay(const std::string& tmp) : m_tmp(std::filesystem::path(tmp).filename().string())
    {
        std::lock_guard<std::mutex> lock(WritesMutex());
        WritesUnderWay().insert(m_tmp);
    }
    ~WriteUnderWay()
    {
        std::lock_guard<std::mutex> lock(WritesMutex());
        WritesUnderWay().erase(m_tmp);
    }
    WriteUnderWay(const WriteUnderWay&) = delete;
    WriteUnderWay& operator=(const WriteUnderWay&) = delete;

private:
    const std::string m_tmp;
};

// The name a temporary file of WriteFileAtomic stands in for, and the
// process that wrote it; nothing for any other name.
std::optional<std::pair<std::string, pid_t>> AtomicTemporary(std::string_view name)
{
    constexpr std::string_view kSuffix = ".tmp";
    if (!name.ends_with(kSuffix))
        return std::nullopt;
    name.remove_suffix(kSuffix.size());
    const size_t dot = name.rfind('.');
    const size_t dash = name.rfind('-');
    if (dot == std::string_view::npos || dot == 0 || dash == std::string_view::npos || dash < dot + 2 ||
        dash + 1 == name.size())
        return std::nullopt;
    const std::string_view pid = name.substr(dot + 1, dash - dot - 1), n = name.substr(dash + 1);
    auto digits = [](std::string_view s) {
        return s.size() <= 9 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(pid) || !digits(n))
        return std::nullopt;
    return std::make_pair(std::string(name.substr(0, dot)), static_cast<pid_t>(std::stol(std::string(pid))));
}

} // namespace

void UniqueFd::Reset(int fd)
{
    const int held = std::exchange(m_fd, fd);
    if (held >= 0)
        ::close(held);
}

UniqueFd OpenFd(const std::string& path, int flags, int mode)
{
    return UniqueFd(::open(path.c_str(), flags | O_CLOEXEC, mode));
}

UniqueFd OpenRegular(const std::string& path)
{
    // Non-blocking, so that a FIFO put in its place is not waited on; a
    // regular file reads the same either way.
    UniqueFd fd = OpenFd(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!fd)
        return fd;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0)
        return UniqueFd();
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return UniqueFd();
    }
    return fd;
}

UniqueFile OpenFile(const std::string& path, const char* mode)
{
    return UniqueFile(std::fopen(path.c_str(), (std::string(mode) + "e").c_str()));
}

bool WriteFileAtomic(const std::string& path, std::string_view data, int mode, Sync sync)
{
    // A name of its own for each write, so that two writers of one file
    // never share a temporary file.
    static std::atomic<unsigned> counter{0};
    const std::string suffix = "." + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".tmp";
    const WriteUnderWay underWay(path + suffix);
    // In the data folder, made and named through the very folder looked at:
    // a disk pulled meanwhile gets nothing made in its mount point.
    std::string away;
    const int written = ActWithDataFolder(path, away, [&](int folder, const char* name) {
        const std::string tmp = name + suffix;
        const int fd = ::openat(folder, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC, mode);
        if (fd < 0)
            return -1;
        bool ok = WriteAll(fd, data) && ::fchmod(fd, mode) == 0 && (sync == Sync::No || ::fsync(fd) == 0);
        ok = (::close(fd) == 0) && ok;
        if (ok && ::renameat(folder, tmp.c_str(), folder, name) == 0)
            return 0;
        const int error = errno; // the caller's reason, not the clean-up's
        ::unlinkat(folder, tmp.c_str(), 0);
        errno = error;
        return -1;
    });
    if (written != 0)
        return false;
    if (sync == Sync::Yes)
        SyncFolderOf(path);
    return true;
}

int RemoveAtomicLeftovers(const std::string& folder, const std::function<bool(std::string_view name)>& which)
{
    std::error_code ec;
    int removed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        const std::optional<std::pair<std::string, pid_t>> tmp = AtomicTemporary(name);
        if (!tmp || !which(tmp->first) || !entry.is_regular_file(ec))
            continue;
        const std::string path = entry.path().string();
        if (tmp->second == ::getpid()) {
            // Checked and removed under the lock that a write of this
            // process takes before its file exists.
            std::lock_guard<std::mutex> lock(WritesMutex());
            if (!WritesUnderWay().count(name) && ::unlink(path.c_str()) == 0)
                ++removed;
            continue;
        }
        // A process that exists, or that is not ours to signal, may be
        // writing still.
        if (tmp->second > 0 && ::kill(tmp->second, 0) != 0 && errno == ESRCH && ::unlink(path.c_str()) == 0)
            ++removed;
    }
    return removed;
}

bool WriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

namespace {

// The files EmptyInPlace emptied, by device and inode, and how often.
struct EmptiedFiles {
    std::mutex mutex;
    std::map<std::pair<dev_t, ino_t>, uint64_t> counts;
};

EmptiedFiles& Emptied()
{
    static EmptiedFiles files;
    return files;
}

} // namespace

bool EmptyInPlace(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    {
        EmptiedFiles& files = Emptied();
        std::lock_guard<std::mutex> lock(files.mutex);
        ++files.counts[{st.st_dev, st.st_ino}];
    }
    return ::ftruncate(fd, 0) == 0;
}

uint64_t TimesEmptied(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return 0;
    EmptiedFiles& files = Emptied();
    std::lock_guard<std::mutex> lock(files.mutex);
    const auto it = files.counts.find({st.st_dev, st.st_ino});
    return it == files.counts.end() ? 0 : it->second;
}

namespace {

int LinkCall(const char* from, const char* to) { return ::link(from, to); }
int RenameNoReplaceCall(const char* from, const char* to)
{
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}
std::atomic<PlacingCall> g_link{&LinkCall};
std::atomic<PlacingCall> g_renameNoReplace{&RenameNoReplaceCall};
int RenameCall(const char* from, const char* to) { return ::rename(from, to); }
std::atomic<PlacingCall> g_renameOver{&RenameCall};

// The errors of a disk (or kernel) without a rename that never replaces.
bool LacksNoReplace(int error) { return error == EINVAL || error == EOPNOTSUPP || error == ENOSYS; }
// The errors of a disk that keeps no hard links.
bool LacksHardLinks(int error)
{
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK || error == EINVAL;
}

// The note of a placing by an empty file: beside the name, hidden, named by
// the name's digest (a long name plus a prefix would pass the longest name
// a disk takes), holding the placing process, the name and the written file.
std::string PlacingNote(const std::string& final)
{
    const std::filesystem::path path(final);
    CMD5 md5;
    md5.Update(path.filename().string());
    md5.Final();
    return (path.parent_path() / (".placing-" + ToUtf8(md5.GetHexDigest()))).string();
}

// The notes of the placings this process has under way, by what they say.
std::set<std::string>& PlacingsUnderWay() // guarded by WritesMutex
{
    static std::set<std::string> notes;
    return notes;
}

// A placing of this process under way, by its note's text. The note is
// removed by the placing once done, never on the way out of an exception,
// so that a placing broken off looks as a killed one does.
class PlacingNoted {
public:
    explicit PlacingNoted(const std::string& note) : m_note(note)
    {
        std::lock_guard<std::mutex> lock(WritesMutex());
        PlacingsUnderWay().insert(m_note);
    }
    ~PlacingNoted()
    {
        std::lock_guard<std::mutex> lock(WritesMutex());
        PlacingsUnderWay().erase(m_note);
    }
    PlacingNoted(const PlacingNoted&) = delete;
    PlacingNoted& operator=(const PlacingNoted&) = delete;

private:
    const std::string m_note;
};

std::atomic<PlacingStep> g_step{nullptr};
void Step(const char* name)
{
    if (const PlacingStep step = g_step.load())
        step(name);
}

// When the process `pid` started, in clock ticks after the boot (the 22nd
// field of /proc/<pid>/stat, counted after the name in parentheses); ""
// when it cannot be read, as for a process that is gone.
std::string StartOf(pid_t pid)
{
    const std::optional<std::string> stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat ? stat->rfind(')') : std::string::npos;
    if (close == std::string::npos)
        return {};
    std::istringstream fields(stat->substr(close + 1));
    std::string field;
    for (int n = 3; n <= 22 && fields >> field; ++n)
        if (n == 22)
            return field;
    return {};
}

// Which boot of the computer this is; "" where the system does not say.
const std::string& BootId()
{
    static const std::string id = [] {
        std::string text = ReadFile("/proc/sys/kernel/random/boot_id").value_or("");
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        return text.find_first_of(" \n") == std::string::npos ? text : std::string();
    }();
    return id;
}

// When the computer started, in seconds of the clock; 0 where unknown.
long long BootTime()
{
    const std::string text = ReadFile("/proc/stat").value_or("");
    const size_t at = text.find("\nbtime ");
    return at == std::string::npos ? 0 : std::atoll(text.c_str() + at + 7);
}

// This process as a note names it: its number, when it started and which
// boot that was, so that another process given the same number later is
// never taken for it.
std::string NotedProcess()
{
    const pid_t pid = ::getpid();
    return std::to_string(pid) + " " + StartOf(pid) + " " + BootId();
}

// A note as read: "<process>\n<name>\n<size of the written file>\n<written
// file>\n", the process "<number> <start> <boot>", or the number alone in
// a note of an earlier build.
struct Note {
    std::string text;
    pid_t pid = 0;
    std::string start, boot;
    std::string name;
    long long size = 0;
    std::string written;
};

// A regular file of this user at `path` itself (no link followed): what a
// settling may read as a note, or remove.
bool OwnFile(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

std::optional<Note> ReadNote(const std::string& path)
{
    Note note;
    if (!OwnFile(path))
        return std::nullopt;
    const std::optional<std::string> text = ReadFile(path);
    if (!text || !text->ends_with("\n"))
        return std::nullopt;
    note.text = *text;
    std::vector<std::string> lines;
    for (size_t from = 0, cut; (cut = text->find('\n', from)) != std::string::npos; from = cut + 1)
        lines.push_back(text->substr(from, cut - from));
    if (lines.size() != 4 || lines[1].empty())
        return std::nullopt;
    std::istringstream process(lines[0]);
    std::string pid;
    process >> pid >> note.start >> note.boot;
    if (pid.empty() || pid.size() > 9 ||
        !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    note.pid = static_cast<pid_t>(std::atol(pid.c_str()));
    note.name = lines[1];
    // A note names a file of its own folder, never one elsewhere.
    if (!IsSafeBaseName(note.name))
        return std::nullopt;
    note.size = std::atoll(lines[2].c_str());
    note.written = lines[3];
    return note;
}

// Whether the process that wrote the note at `path` may still be placing:
// this process while the placing is under way here, another only while the
// process of that number is the one that wrote it (the same start in the
// same boot; a note of an earlier build, which names no start, only by a
// process that started before the note was written).
bool WriterMayLive(const Note& note, const std::string& path)
{
    if (note.pid <= 0)
        return false;
    if (!note.boot.empty() && !BootId().empty() && note.boot != BootId())
        return false;
    if (note.pid == ::getpid()) {
        if (!note.start.empty() && note.start != StartOf(note.pid))
            return false;
        std::lock_guard<std::mutex> lock(WritesMutex());
        return PlacingsUnderWay().count(note.text) > 0;
    }
    if (::kill(note.pid, 0) != 0 && errno == ESRCH)
        return false;
    const std::string start = StartOf(note.pid);
    if (start.empty())
        return true; // there, and the system does not say since when
    if (!note.start.empty())
        return start == note.start;
    struct stat st {};
    const long long boot = BootTime();
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (::lstat(path.c_str(), &st) != 0 || boot <= 0 || ticks <= 0)
        return true;
    if (st.st_mtime < boot)
        return false;
    // A disk may keep the time of a file to two seconds only.
    return boot + std::atoll(start.c_str()) / ticks <= st.st_mtime + 2;
}

// A name of this settling alone for a file taken aside beside `note`.
std::string AsideName(const std::string& note, const char* kind)
{
    static std::atomic<unsigned> counter{0};
    return note + "." + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + kind;
}

bool PublishOnce(const std::string& temp, const std::string& final);

// Gives the file `aside` the name `final` again, or, where a file took that
// name meanwhile, the first free numbered form of it; never over a file.
bool PutBack(const std::string& aside, const std::string& final)
{
    const std::filesystem::path path(final);
    for (int n = 0; n < 10000; ++n) {
        const std::string to =
            n == 0 ? final : (path.parent_path() / NumberedName(path.filename().string(), n)).string();
        if (PublishOnce(aside, to)) {
            SyncFolderOf(to);
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// Takes the empty file under `final` away. It is first renamed to a name of
// this settling alone and only removed when it is still empty there: a file
// a writer placed under the name in the same instant is never removed, it
// goes back under its name. False when the name could not be taken aside
// (it is left as it is).
bool RemoveEmptyName(const std::string& final, const std::string& note)
{
    const std::string aside = AsideName(note, ".aside");
    const WriteUnderWay settling(aside);
    if (::rename(final.c_str(), aside.c_str()) != 0)
        return errno == ENOENT;
    Step("taken-aside");
    struct stat st {};
    if (::lstat(aside.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
        ::unlink(aside.c_str());
        return true;
    }
    PutBack(aside, final);
    return true;
}

// Removes the note at `path` when it still says `judged`. It is renamed
// aside first: the note of a placing begun meanwhile goes back in its place
// (unless a newer one took it), never removed from under its writer.
void RemoveNote(const std::string& path, const std::string& judged)
{
    const std::string gone = AsideName(path, ".gone");
    const WriteUnderWay settling(gone);
    if (::rename(path.c_str(), gone.c_str()) != 0)
        return;
    if (ReadFile(gone) == judged) {
        ::unlink(gone.c_str());
        return;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT)
        ::rename(gone.c_str(), path.c_str());
    else
        ::unlink(gone.c_str());
}

enum class Placing {
    kNone,    // no placing holds the name with an empty file
    kLive,    // a placing under way holds it
    kSettled, // a placing a kill broke off held it: its empty file is gone
};

// Settles the placing of the note at `path` (read as `note`), whose writer
// is gone: an empty file it left under the name goes, whatever holds the
// name otherwise stays (the file it placed before the kill, or another's),
// and the note goes. The written file stays where the kill left it.
Placing SettleBrokenOff(const std::string& path, const Note& note,
                        const std::function<bool(const std::string&)>& leftOver = {})
{
    const std::string final = (std::filesystem::path(path).parent_path() / note.name).string();
    struct stat st {};
    struct stat written {};
    // An empty written file that is gone was renamed over the empty file:
    // the file there is the placed one.
    const bool held = ::lstat(final.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 &&
        !(note.size == 0 && ::lstat(note.written.c_str(), &written) != 0 && errno == ENOENT);
    Step("judged");
    if (held && !RemoveEmptyName(final, path))
        return Placing::kLive;
    RemoveNote(path, note.text);
    // Only a written file of the note's own folder, nothing elsewhere.
    const std::filesystem::path writtenPath = std::filesystem::path(note.written).lexically_normal();
    if (leftOver && leftOver(note.written) &&
        writtenPath.parent_path() == std::filesystem::path(path).lexically_normal().parent_path() &&
        OwnFile(note.written))
        ::unlink(note.written.c_str());
    SyncFolderOf(final);
    return held ? Placing::kSettled : Placing::kNone;
}

// What holds `final`, an empty file, settling one a kill broke off.
Placing PlacingAt(const std::string& final)
{
    struct stat st {};
    if (::lstat(final.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0)
        return Placing::kNone;
    const std::string path = PlacingNote(final);
    const std::optional<Note> note = ReadNote(path);
    if (!note || note->name != std::filesystem::path(final).filename().string())
        return Placing::kNone;
    if (WriterMayLive(*note, path))
        return Placing::kLive;
    return SettleBrokenOff(path, *note);
}

// The third way: the name held by an empty file made exclusively, then the
// written file renamed over it, the placing noted first.
bool PublishOverEmpty(const std::string& temp, const std::string& final)
{
    const std::string note = PlacingNote(final);
    const std::string name = std::filesystem::path(final).filename().string();
    // A name taken keeps its note: that of a placing a kill broke off is
    // what settles it.
    struct stat st {};
    if (::lstat(final.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    if (::lstat(temp.c_str(), &st) != 0)
        return false;
    const std::string text = NotedProcess() + "\n" + name + "\n" + std::to_string(st.st_size) + "\n" + temp + "\n";
    const PlacingNoted noted(text);
    if (!WriteFileAtomic(note, text, 0600))
        return false;
    Step("noted");
    bool placed = false;
    if (UniqueFd held(CreateExclusive(final, 0600)); held) {
        held.Reset();
        Step("held");
        placed = g_renameOver.load()(temp.c_str(), final.c_str()) == 0;
        if (!placed) {
            const int error = errno;
            RemoveEmptyName(final, note);
            errno = error;
        }
    }
    if (placed)
        Step("renamed");
    const int error = errno;
    ::unlink(note.c_str());
    errno = error;
    return placed;
}

bool PublishOnce(const std::string& temp, const std::string& final)
{
    if (g_renameNoReplace.load()(temp.c_str(), final.c_str()) == 0)
        return true;
    if (!LacksNoReplace(errno))
        return false;
    if (g_link.load()(temp.c_str(), final.c_str()) == 0) {
        ::unlink(temp.c_str());
        return true;
    }
    if (!LacksHardLinks(errno))
        return false;
    return PublishOverEmpty(temp, final);
}

// The 32 hexadecimal digits of a note's name.
bool IsDigest(std::string_view text)
{
    return text.size() == 32 &&
        std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

} // namespace

bool PublishExclusive(const std::string& temp, const std::string& final)
{
    if (PublishOnce(temp, final))
        return true;
    // A name a kill left held by an empty file is free once settled.
    if (errno != EEXIST)
        return false;
    if (PlacingAt(final) != Placing::kSettled) {
        errno = EEXIST;
        return false;
    }
    return PublishOnce(temp, final);
}

bool LinkExclusive(const std::string& from, const std::string& to)
{
    return g_link.load()(from.c_str(), to.c_str()) == 0;
}

bool DiskRefusesNaming(int error) { return LacksHardLinks(error) || LacksNoReplace(error); }

bool PlacingUnderWay(const std::string& path)
{
    const int error = errno;
    const bool underWay = PlacingAt(path) != Placing::kNone;
    errno = error;
    return underWay;
}

namespace {

// The names of a placing's note and of what is left of one begin so.
constexpr std::string_view kPlacingPrefix = ".placing-";

} // namespace

bool SettlesPlacing(std::string_view name) { return name.starts_with(kPlacingPrefix); }

int SettlePlacings(const std::string& folder, const std::function<bool(const std::string& written)>& leftOver)
{
    const int error = errno;
    constexpr std::string_view kPrefix = kPlacingPrefix;
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (const std::string name = it->path().filename().string(); name.starts_with(kPrefix))
            names.push_back(name);
    int settled = RemoveAtomicLeftovers(folder, [&](std::string_view stands) { return stands.starts_with(kPrefix); });
    for (const std::string& name : names) {
        const std::string path = JoinPath(folder, name);
        const std::string digest = name.substr(kPrefix.size(), 32);
        const std::string rest = name.substr(std::min(name.size(), kPrefix.size() + 32));
        if (!IsDigest(digest))
            continue;
        if (rest.empty()) {
            const std::optional<Note> note = ReadNote(path);
            if (note && (PlacingNote(note->name) != name || WriterMayLive(*note, path)))
                continue;
            if (note) {
                if (SettleBrokenOff(path, *note, leftOver) != Placing::kLive)
                    ++settled;
            } else if (OwnFile(path) && ReadFile(path)) {
                ::unlink(path.c_str()); // a note that reads as none holds no name
                ++settled;
            }
            continue;
        }
        // A file a settling took aside, left by a kill of the settler:
        // ".placing-<digest>.<process>-<n>.aside" (or ".gone" for a note).
        const bool aside = rest.ends_with(".aside"), gone = rest.ends_with(".gone");
        const size_t dash = rest.find('-');
        if ((!aside && !gone) || dash == std::string::npos || dash < 2)
            continue;
        const pid_t pid = static_cast<pid_t>(std::atol(rest.c_str() + 1));
        if (pid == ::getpid()) {
            std::lock_guard<std::mutex> lock(WritesMutex());
            if (WritesUnderWay().count(name) > 0)
                continue;
        } else if (pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH) {
            continue;
        }
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        const std::string note = JoinPath(folder, std::string(kPrefix) + digest);
        if (gone || st.st_size == 0) {
            if (::unlink(path.c_str()) == 0)
                ++settled;
            continue;
        }
        // A file that holds something goes back under the name its note
        // names; without that note it stays as it is.
        if (const std::optional<Note> named = ReadNote(note); named &&
            PlacingNote(named->name) == std::string(kPrefix) + digest && PutBack(path, JoinPath(folder, named->name)))
            ++settled;
    }
    errno = error;
    return settled;
}

void SetPlacingCalls(PlacingCall link, PlacingCall renameNoReplace, PlacingCall renameOver)
{
    g_link.store(link ? link : &LinkCall);
    g_renameNoReplace.store(renameNoReplace ? renameNoReplace : &RenameNoReplaceCall);
    g_renameOver.store(renameOver ? renameOver : &RenameCall);
}

void SetPlacingStep(PlacingStep step) { g_step.store(step); }

std::string PublishFirstFree(const std::string& temp, const std::function<std::string(int)>& nameFor, int attempts)
{
    for (int i = 0; i < attempts; ++i) {
        std::string final = nameFor(i);
        if (PublishExclusive(temp, final))
            return final;
        if (errno != EEXIST)
            return {};
    }
    errno = EEXIST;
    return {};
}

std::string FolderOf(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

wxString FolderOf(const wxString& path) { return FromUtf8(FolderOf(ToUtf8(path))); }

bool SyncFolderOf(const std::string& path)
{
    const std::string folder = FolderOf(path);
    const int dfd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return false;
    const bool ok = ::fsync(dfd) == 0;
    ::close(dfd);
    return ok;
}

bool SyncFile(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    SyncFolderOf(path);
    return ok;
}

std::optional<std::string> ReadFile(const std::string& path, int* error)
{
    const UniqueFd fd = OpenFd(path, O_RDONLY);
    if (!fd) {
        if (error)
            *error = errno;
        return std::nullopt;
    }
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.Get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (error)
                *error = errno;
            return std::nullopt;
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

bool FoldedSum16(const wxString& path, uint32_t& sum, int64_t& size)
{
    const UniqueFile file = OpenFile(ToUtf8(path), "rb");
    std::FILE* const f = file.get();
    if (!f)
        return false;
    uint32_t s = 0;
    int64_t count = 0;
    unsigned char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        for (size_t i = 0; i < n; ++i)
            s += buf[i];
        count += static_cast<int64_t>(n);
    }
    if (std::ferror(f) != 0)
        return false;
    const uint32_t t = (s & 0xFFFF) + (s >> 16);
    sum = (t & 0xFFFF) + (t >> 16);
    size = count;
    return true;
}

bool FoldedSum16(const wxString& path, uint32_t& sum)
{
    sum = 0;
    int64_t size = 0;
    return FoldedSum16(path, sum, size);
}

int64_t FileSize(const wxString& path)
{
    struct stat st {};
    const std::string file = ToUtf8(path);
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(file.c_str(), R_OK) != 0)
        return -1;
    return static_cast<int64_t>(st.st_size);
}

int CreateExclusive(const std::string& path, int mode)
{
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
}

int CreateExclusiveHeld(const std::string& path, int mode, int& hold)
{
    hold = -1;
    // A sweep may take the new file between its creation and the hold and
    // remove it: the hold counts only while the name still is the file.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const int fd = CreateExclusive(path, mode);
        if (fd < 0)
            return -1;
        int locked;
        do
            locked = ::flock(fd, LOCK_EX);
        while (locked != 0 && errno == EINTR);
        // A disk that keeps no holds has none to sweep by either
        // (RemoveUnheld takes none there): the file is written unheld.
        const bool holds = locked == 0;
        struct stat own {
        }, named{};
        const int looked = holds && ::fstat(fd, &own) == 0 ? ::lstat(path.c_str(), &named) : 1;
        if ((looked != 0 && looked != 1 && errno == ENOENT) ||
            (looked == 0 && (named.st_dev != own.st_dev || named.st_ino != own.st_ino))) {
            ::close(fd); // swept away before the hold: made anew
            continue;
        }
        hold = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (hold >= 0)
            return fd;
        const int error = errno;
        ::close(fd);
        ::unlink(path.c_str());
        errno = error;
        return -1;
    }
    errno = EEXIST;
    return -1;
}

int RemoveUnheld(const std::string& folder, const std::function<bool(std::string_view name)>& ours)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return 0;
    std::vector<std::string> names;
    while (const dirent* d = ::readdir(dir))
        if (ours(d->d_name))
            names.emplace_back(d->d_name);
    ::closedir(dir);
    int removed = 0;
    for (const std::string& name : names) {
        const std::string path = JoinPath(folder, name);
        struct stat before {};
        if (::lstat(path.c_str(), &before) != 0 || !S_ISREG(before.st_mode) || before.st_uid != ::geteuid())
            continue;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat held {
        }, named{};
        // Removed only while this hold is taken and the name still is the
        // file held: a writer that holds it, or takes it back, keeps it.
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino && ::unlink(path.c_str()) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}

std::string CutUtf8(const std::string& text, size_t bytes)
{
    if (text.size() <= bytes)
        return text;
    size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

std::string NumberedName(const std::string& name, int n)
{
    constexpr size_t kMaxNameBytes = 255;
    if (n == 0)
        return name;
    const std::string suffix = " (" + std::to_string(n) + ")";
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.size() - dot + suffix.size() >= kMaxNameBytes / 2)
        dot = name.size();
    const std::string stem = name.substr(0, dot), ext = name.substr(dot);
    return CutUtf8(stem, kMaxNameBytes - suffix.size() - ext.size()) + suffix + ext;
}

std::string SafeBaseName(std::string_view name)
{
    // Keep only what follows the last separator of either kind.
    size_t cut = name.find_last_of("/\\");
    if (cut != std::string_view::npos)
        name.remove_prefix(cut + 1);
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7f)
            continue;
        // U+0080-U+009F, the C1 control characters, as UTF-8.
        if (c == 0xc2 && i + 1 < name.size() && (static_cast<unsigned char>(name[i + 1]) & 0xe0) == 0x80) {
            ++i;
            continue;
        }
        out.push_back(static_cast<char>(c));
    }
    size_t start = out.find_first_not_of(". ");
    if (start == std::string::npos)
        return {};
    out.erase(0, start);
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

std::string TextAsUtf8(std::string_view bytes)
{
    const wxString text = wxString::FromUTF8(bytes.data(), bytes.size());
    if (!text.empty() || bytes.empty())
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

bool IsSafeBaseName(std::string_view name)
{
    if (name.empty() || name.front() == '.')
        return false;
    for (unsigned char c : name) {
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

std::optional<std::string> FolderOnlyTheUserChanges(const std::string& path)
{
    const uid_t me = ::getuid();
    auto ours = [me](const struct stat& st) { return st.st_uid == me || st.st_uid == 0; };
    std::vector<std::string> todo; // the parts still to walk, the next last
    auto push = [&todo](const std::string& text) {
        std::vector<std::string> parts;
        std::size_t pos = 0;
        while (pos <= text.size()) {
            std::size_t slash = text.find('/', pos);
            if (slash == std::string::npos)
                slash = text.size();
            if (slash > pos && text.compare(pos, slash - pos, ".") != 0)
                parts.push_back(text.substr(pos, slash - pos));
            pos = slash + 1;
        }
        todo.insert(todo.end(), parts.rbegin(), parts.rend());
    };
    if (path.empty() || path[0] != '/')
        return std::nullopt;
    push(path);
    std::string done; // "" is the root folder
    int links = 0;
    while (!todo.empty()) {
        const std::string part = std::move(todo.back());
        todo.pop_back();
        if (part == "..") {
            done.erase(std::min(done.size(), done.rfind('/')));
            continue;
        }
        const std::string next = done + "/" + part;
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0 || !ours(st))
            return std::nullopt;
        if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            const ssize_t n = ::readlink(next.c_str(), target, sizeof target);
            if (++links > 40 || n <= 0 || n >= static_cast<ssize_t>(sizeof target))
                return std::nullopt;
            if (target[0] == '/')
                done.clear();
            push(std::string(target, static_cast<std::size_t>(n)));
            continue;
        }
        const bool othersWrite = (st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && st.st_gid != ::getgid());
        if (!S_ISDIR(st.st_mode) || (othersWrite && !(st.st_mode & S_ISVTX)))
            return std::nullopt;
        done = next;
    }
    return done.empty() ? std::string("/") : done;
}

bool IsInside(const std::string& folder, const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path f = fs::absolute(folder, ec).lexically_normal();
    if (ec)
        return false;
    fs::path p = fs::absolute(path, ec).lexically_normal();
    if (ec)
        return false;
    std::string fs_ = f.string();
    while (fs_.size() > 1 && fs_.back() == '/')
        fs_.pop_back();
    const std::string ps = p.string();
    return ps.size() > fs_.size() && ps.compare(0, fs_.size(), fs_) == 0 && (ps[fs_.size()] == '/' || fs_ == "/");
}

std::string ToUtf8(const wxString& s)
{
    if (s.empty())
        return {};
    size_t length = 0;
    const wxCharBuffer buffer = wxConvUTF8.cWC2MB(s.wc_str(), s.length(), &length);
    if (!buffer.data() || length == wxCONV_FAILED)
        return {};
    return std::string(buffer.data(), length);
}

std::string JoinPath(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    if (folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

} // namespace fileutil
