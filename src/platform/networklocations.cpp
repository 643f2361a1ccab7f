/*
 * Lists the regular files of one folder, which a mutex guards so that tests can point it elsewhere
 * while another thread reads it.
 */
#include "platform/networklocations.h"

#include <algorithm>
#include <dirent.h>
#include <mutex>
#include <sys/stat.h>

namespace {
std::mutex g_mutex;
wxString g_folder = "/etc/ppp/peers";
} // namespace

void SetNetworkLocationsFolder(const wxString& folder)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_folder = folder;
}

std::vector<wxString> ListNetworkLocations()
{
    std::string folder;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Only the copy is taken under the lock, so the directory scan runs without holding it.
        folder = g_folder.utf8_string();
    }
    std::vector<wxString> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // Dot names, which include "." and "..", and backup names ending in '~' are left out.
        if (name.empty() || name[0] == '.' || name.back() == '~')
            continue;
        struct stat st {};
        if (::stat((folder + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        names.push_back(wxString::FromUTF8(name));
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}
