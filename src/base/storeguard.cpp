#include "base/storeguard.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>

#include "base/fileutil.h"
#include "platform/appcontext.h"
#include "platform/notifier.h"

namespace storeguard {

namespace {

std::mutex g_mutex;
std::set<std::string> g_told;       // files the user was told about
std::set<std::string> g_loadFailed; // files whose last load could not read them

void TellOnce(const std::string& path, const std::string& why, const wxString& consequence = wxString())
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_told.insert(path).second)
            return;
    }
    GetNotifier().Message(UnreadableText(path, why, consequence), "Message");
}

} // namespace

std::optional<std::string> WhyUnreadable(const std::string& path)
{
    if (path.empty())
        return std::nullopt;
    const fileutil::UniqueFd fd = fileutil::OpenFd(path, O_RDONLY | O_NONBLOCK);
    if (!fd) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return std::nullopt;
        return std::string(std::strerror(error));
    }
    // A folder opens: no store is there to lose, and no save replaces it.
    return std::nullopt;
}

bool LoadRefused(const std::string& path) { return LoadRefusal(path).has_value(); }

std::optional<std::string> LoadRefusal(const std::string& path, const wxString& consequence)
{
    // A store of the data folder loaded while that is away (a stick out)
    // holds nothing of the file that comes back with it: it never saves
    // over it. The user hears of the folder once, not of each file in it.
    if (const std::string away = AwayWithDataFolder(path); !away.empty()) {
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_loadFailed.insert(path);
        }
        TellDataFolderAway(DataFolderAwayText(away));
        return away;
    }
    const std::optional<std::string> why = WhyUnreadable(path);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (why)
            g_loadFailed.insert(path);
        else
            g_loadFailed.erase(path);
    }
    if (why)
        TellOnce(path, *why, consequence);
    return why;
}

bool MaySave(const std::string& path)
{
    // Nothing is saved into the data folder while it is away (a stick
    // pulled): the file would hold the mount point and stand for the data.
    if (!AwayWithDataFolder(path).empty())
        return false;
    std::optional<std::string> why = WhyUnreadable(path);
    if (!why) {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_loadFailed.count(path) == 0)
            return true;
        // Removed since: nothing there to lose.
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT)
            return true;
        return false; // said when the load could not read it
    }
    TellOnce(path, *why);
    return false;
}

wxString UnreadableText(const std::string& path, const std::string& why, const wxString& consequence)
{
    return wxString::Format("Could not read %s: %s.\n%s", fileutil::FromUtf8(path), fileutil::FromUtf8(why),
                            consequence.empty() ? wxString("Nothing will be saved to this file until it can be read.")
                                                : consequence);
}

} // namespace storeguard
