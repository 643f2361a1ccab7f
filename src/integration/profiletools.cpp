/*
 * Shared helpers of the profile writers. They provide the process-wide recursive lock, program
 * folders read from the settings, and the launchers folder. They also find processes of this user
 * by their argument vector through /proc and end them with SIGTERM and a polling wait.
 */
#include "integration/profiletools.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <wx/filefn.h>

#include "base/fileutil.h"
#include "mailservice/datafolders.h"
#include "platform/appcontext.h"
#include "settings/registry.h"

std::recursive_mutex& ProfileWriteLock()
{
    // The function-local static is built once on first use, and C++11 makes that start
    // thread-safe.
    static std::recursive_mutex mutex;
    return mutex;
}


// For example, resources "/app/res" and subfolder "Thunderbird.app/Contents/MacOS" give the
// default "/app/res/Thunderbird.app/Contents/MacOS" when thunderbird-bin is there. A setting that
// is empty falls back to the default.
wxString ProgramFolder(const wxString& key, const wxString& bundleSubdir, const wxString& executable,
                       const wxString& systemDir)
{
    wxString bundled = GetAppContext().ResourcesDir();
    if (!bundled.empty() && !bundled.EndsWith("/"))
        bundled += "/";
    bundled += bundleSubdir;
    const wxString def = wxFileExists(bundled + "/" + executable) ? bundled : systemDir;
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    wxString folder = GetRegistry().GetString("Misc", key, def);
    return folder.empty() ? def : folder;
}

wxString LaunchersFolder()
{
    const std::string folder = fileutil::JoinPath(fileutil::ToUtf8(GetAppContext().DataDir()), "launchers");
    // The result of Make is ignored, so the path is returned even when the folder could not be
    // made.
    datafolders::Make(folder);
    return fileutil::FromUtf8(folder);
}

std::vector<pid_t> FindOwnProcesses(const std::function<bool(const std::vector<std::string>& argv)>& matches)
{
    std::vector<pid_t> found;
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return found;
    const uid_t me = ::getuid();
    const pid_t self = ::getpid();
    while (dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Only names made wholly of digits pass, so "self" and the other entries of /proc are
        // skipped.
        if (pid <= 0 || *end != '\0' || pid == self)
            continue;
        const std::string base = std::string("/proc/") + entry->d_name;
        struct stat st {};
        if (::stat(base.c_str(), &st) != 0 || st.st_uid != me)
            continue;
        const auto cmdline = fileutil::ReadFile(base + "/cmdline");
        // An empty command line, as for kernel threads and zombies, is skipped.
        if (!cmdline || cmdline->empty())
            continue;
        std::vector<std::string> argv;
        size_t start = 0;
        // The arguments are split at each NUL: "a\0b\0" gives {"a","b"}, and a last argument
        // without a NUL is still kept.
        while (start < cmdline->size()) {
            size_t nul = cmdline->find('\0', start);
            if (nul == std::string::npos)
                nul = cmdline->size();
            argv.push_back(cmdline->substr(start, nul - start));
            start = nul + 1;
        }
        if (matches(argv))
            found.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(dir);
    return found;
}

namespace {
// A process that ended stays as a zombie until its parent reaps it; it
// counts as gone.
bool IsZombie(pid_t pid)
{
    const auto stat = fileutil::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    if (!stat)
        return false;
    // The command name in parentheses may itself hold ')', so the last one is used; the state
    // letter stands two bytes after it.
    const size_t paren = stat->rfind(')');
    return paren != std::string::npos && paren + 2 < stat->size() && (*stat)[paren + 2] == 'Z';
}

bool Ended(pid_t pid) { return !ProcessExists(pid); }
} // namespace

bool ProcessExists(pid_t pid)
{
    if (pid <= 0)
        return false;
    // Signal 0 only checks the process; EPERM means it exists but belongs to someone else.
    if (::kill(pid, 0) != 0 && errno != EPERM)
        return false;
    return !IsZombie(pid);
}

bool TerminateAndWait(const std::vector<pid_t>& pids, int seconds)
{
    for (pid_t pid : pids) {
        // Ids of 0 and below are skipped, because kill with them would signal a process group or
        // every process.
        if (pid > 0)
            ::kill(pid, SIGTERM);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // An empty list returns true at once. The check comes before the deadline test, so a process
    // that ends just at the deadline still counts as ended. The ids are checked every 50 ms.
    for (;;) {
        bool all = true;
        for (pid_t pid : pids)
            all = all && (pid <= 0 || Ended(pid));
        if (all)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}
