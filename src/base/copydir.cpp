#include "base/copydir.h"

#include <dirent.h>
#include <sys/stat.h>
#include <wx/filefn.h>
#include <wx/log.h>

#include "base/fileutil.h"

namespace {

wxString WithSlash(const wxString& path) { return path.EndsWith("/") ? path : path + "/"; }

} // namespace

bool wxCopyDir(const wxString& sourceIn, const wxString& destinationIn, CopyExisting existing,
               const std::function<bool(const wxString& folder)>& mayMake)
{
    const wxString source = WithSlash(sourceIn);
    const wxString destination = WithSlash(destinationIn);
    const std::string src = fileutil::ToUtf8(source);
    const std::string dst = fileutil::ToUtf8(destination);

    struct stat st {};
    if (::stat(src.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        wxLogError("%s %s", source, "does not exist.  Can not copy directory.");
        return false;
    }
    if (::stat(dst.c_str(), &st) != 0) {
        if (mayMake && !mayMake(destinationIn))
            return false;
        if (::mkdir(dst.c_str(), 0700) != 0)
            wxLogSysError("Cannot create the folder %s", destination);
    }

    DIR* dir = ::opendir(src.c_str());
    if (!dir) {
        wxLogSysError("Cannot read the folder %s", source);
        return true;
    }
    while (struct dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string from = src + name;
        const wxString fromW = fileutil::FromUtf8(from);
        const wxString toW = fileutil::FromUtf8(dst + name);
        struct stat lst {};
        if (::lstat(from.c_str(), &lst) != 0) {
            wxLogSysError("Cannot read %s", fromW);
            continue;
        }
        // Kept: whatever the destination holds under the name, a folder
        // only filled in (never one reached through a link).
        struct stat there {};
        const bool kept = existing == CopyExisting::kKeep && ::lstat((dst + name).c_str(), &there) == 0;
        if (kept && !(S_ISDIR(lst.st_mode) && S_ISDIR(there.st_mode)))
            continue;
        if (S_ISDIR(lst.st_mode)) {
            struct stat made {};
            if (!mayMake || ::lstat((dst + name).c_str(), &made) == 0 || mayMake(toW))
                wxCopyDir(fromW, toW, existing, mayMake);
        } else if (S_ISLNK(lst.st_mode) && ::stat(from.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            wxLogWarning("%s is a symbolic link to a folder; it is not copied.", fromW);
        } else {
            wxCopyFile(fromW, toW, true);
        }
    }
    ::closedir(dir);
    return true;
}
