#include "platform/appcontext.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <string_view>
#include <stdexcept>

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

std::string AwayAt(const std::string& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        const int error = errno;
        // A folder this user may not read is there all the same.
        if (error == EACCES || error == EPERM || error == EMFILE || error == ENFILE || error == ENOMEM)
            return {};
        return "the data folder " + folder + " is not there (" + std::strerror(error) +
            "): its disk may be away or not mounted";
    }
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
    return empty ? "the data folder " + folder +
            " is empty, without the program's files: its disk may be away or not mounted"
                 : std::string();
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
