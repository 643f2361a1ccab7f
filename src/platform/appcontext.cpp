#include "platform/appcontext.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <utility>
#include <string_view>
#include <stdexcept>

#include "platform/notifier.h"

namespace {
std::atomic<AppContext*> g_context{nullptr};
}

AppContext& GetAppContext()
{
    AppContext* ctx = g_context.load();
    if (!ctx)
        throw std::logic_error("no application context has been set");
    return *ctx;
}

void SetAppContext(AppContext* context) { g_context.store(context); }

bool HasAppContext() { return g_context.load() != nullptr; }

AppContext* FindAppContext() { return g_context.load(); }

namespace {

std::string WithoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string DataDirOf(const AppContext& context)
{
    return WithoutTrailingSlash(std::string(context.DataDir().utf8_str()));
}

// The data folder as last seen holding something: the folder itself (its
// disk and number), so that the empty folder a disk is mounted on, left
// when the disk is pulled, is told from it. Nothing yet for a folder known
// to have held the program's files before this run (an earlier start) and
// not seen holding anything since.
struct SeenFolder {
    std::mutex mutex;
    std::map<std::string, std::optional<std::pair<dev_t, ino_t>>> seen;
    // The folder whose absence the user was told of, until it is back.
    std::string told;
};

SeenFolder& Seen()
{
    static SeenFolder folders;
    return folders;
}

// Why the folder that `open` could not open is away: "" where it is there
// all the same (a folder this user may not read, no descriptor left).
std::string NotOpened(const std::string& folder, int error)
{
    if (error == EACCES || error == EPERM || error == EMFILE || error == ENFILE || error == ENOMEM)
        return {};
    return "the data folder " + folder + " is not there (" + std::strerror(error) +
        "): its disk may be away or not mounted";
}

// Why the folder open as `folderFd`, found under the data folder's name, is
// away (see DataFolderAway).
std::string AwayIn(int folderFd, const std::string& folder, bool heldBefore)
{
    const int listing = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!dir) {
        const int error = errno;
        if (listing >= 0)
            ::close(listing);
        return NotOpened(folder, error);
    }
    struct stat st {};
    const bool known = ::fstat(::dirfd(dir), &st) == 0;
    bool empty = true;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            empty = false;
            break;
        }
    }
    const int error = errno;
    ::closedir(dir);
    if (empty && error != 0)
        return "the data folder " + folder + " cannot be read (" + std::strerror(error) +
            "): its disk may be away or not mounted";
    if (!known)
        return {};
    // An empty folder is away only where another folder, one that held the
    // program's files, was seen under its name: the mount point of a disk
    // that is out. One that holds something is the data folder (a disk
    // mounted again may come back as another device).
    SeenFolder& s = Seen();
    std::lock_guard<std::mutex> lock(s.mutex);
    const auto it = s.seen.find(folder);
    const std::pair<dev_t, ino_t> now{st.st_dev, st.st_ino};
    if (empty && (heldBefore || (it != s.seen.end() && it->second != now)))
        return "the data folder " + folder +
            " is empty, without the program's files: its disk may be away or not mounted";
    if (!empty)
        s.seen[folder] = now;
    if (s.told == folder)
        s.told.clear();
    return {};
}

std::string AwayAt(const std::string& folder, bool heldBefore = false)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return NotOpened(folder, errno);
    std::string away = AwayIn(fd, folder, heldBefore);
    ::close(fd);
    return away;
}

} // namespace

std::string DataFolderAway()
{
    const AppContext* context = FindAppContext();
    if (!context)
        return {};
    const std::string folder = DataDirOf(*context);
    return folder.empty() ? std::string() : AwayAt(folder);
}

std::string HeldFolderAway(const std::string& folder)
{
    const std::string path = WithoutTrailingSlash(folder);
    return path.empty() ? std::string() : AwayAt(path, true);
}

void NoteDataFolderHeldBefore(const std::string& folder)
{
    SeenFolder& s = Seen();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.seen.try_emplace(WithoutTrailingSlash(folder));
}

wxString DataFolderAwayText(const std::string& why)
{
    std::string first = why;
    if (!first.empty())
        first[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(first[0])));
    return wxString::FromUTF8(first.c_str()) +
        ".\n\nUntil it is back nothing is made or written in it, no transfer starts, and mail handed to the "
        "program is refused for now (its sender tries again later). Once it is back, the program goes on by "
        "itself.";
}

void TellDataFolderAway(const wxString& text)
{
    const AppContext* context = FindAppContext();
    if (!context)
        return;
    const std::string folder = DataDirOf(*context);
    {
        SeenFolder& s = Seen();
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.told == folder)
            return;
        s.told = folder;
    }
    GetNotifier().Note(text, kDataFolderAwayCaption);
}

std::string AwayWithDataFolder(const std::string& pathIn)
{
    const AppContext* context = FindAppContext();
    if (!context)
        return {};
    const std::string folder = DataDirOf(*context);
    const std::string path = WithoutTrailingSlash(pathIn);
    if (folder.empty() || folder == "/" || (path != folder && !path.starts_with(folder + "/")))
        return {};
    return AwayAt(folder);
}

namespace {

// Runs `atFolder(folderFd, relative)` for `path` in the data folder, through
// the very folder looked at: a disk pulled after the look (its empty mount
// point under the name) gets nothing made in it. Anywhere else (or where
// the folder cannot be looked into and is there all the same), runs
// `elsewhere()`. -1 with `away` saying why while the folder is away.
template <typename AtFolder, typename Elsewhere>
int ThroughDataFolder(const std::string& pathIn, std::string& away, AtFolder atFolder, Elsewhere elsewhere)
{
    away.clear();
    const AppContext* context = FindAppContext();
    const std::string folder = context ? DataDirOf(*context) : std::string();
    const std::string path = WithoutTrailingSlash(pathIn);
    if (folder.empty() || folder == "/" || (path != folder && !path.starts_with(folder + "/")))
        return elsewhere();
    if (path == folder) {
        if (away = AwayAt(folder); !away.empty()) {
            errno = ENOENT;
            return -1;
        }
        return elsewhere();
    }
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        const int error = errno;
        away = NotOpened(folder, error);
        if (away.empty())
            return elsewhere();
        errno = error;
        return -1;
    }
    away = AwayIn(dir, folder, false);
    const int result = away.empty() ? atFolder(dir, path.substr(folder.size() + 1).c_str()) : -1;
    const int error = away.empty() ? errno : ENOENT;
    ::close(dir);
    errno = error;
    return result;
}

} // namespace

int OpenWithDataFolder(const std::string& path, int flags, mode_t mode, std::string& away)
{
    return ThroughDataFolder(
        path, away, [&](int dir, const char* relative) { return ::openat(dir, relative, flags, mode); },
        [&] { return ::open(path.c_str(), flags, mode); });
}

int MakeFolderWithDataFolder(const std::string& path, mode_t mode, std::string& away)
{
    return ThroughDataFolder(
        path, away, [&](int dir, const char* relative) { return ::mkdirat(dir, relative, mode); },
        [&] { return ::mkdir(path.c_str(), mode); });
}

int ActWithDataFolder(const std::string& path, std::string& away,
                      const std::function<int(int folder, const char* name)>& act)
{
    return ThroughDataFolder(path, away, act, [&] { return act(AT_FDCWD, path.c_str()); });
}

void ForgetSeenDataFolders()
{
    SeenFolder& s = Seen();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.seen.clear();
    s.told.clear();
}
