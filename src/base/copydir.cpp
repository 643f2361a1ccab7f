#include "base/copydir.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/log.h>

#include "base/fileutil.h"
#include "platform/appcontext.h"

namespace {

wxString WithSlash(const wxString& path) { return path.EndsWith("/") ? path : path + "/"; }

// Copies the file `from` to `to` with the source's mode, as wxCopyFile
// does: in the place of a file there (removed first), or with
// CopyExisting::kKeep only where none is (one that came meanwhile stays).
// One in the data folder is made through the very folder looked at, and not
// while that is away (a disk pulled meanwhile gets nothing made in its
// mount point).
bool CopyFile(const std::string& from, const std::string& to, CopyExisting existing)
{
    struct stat st {};
    const std::optional<std::string> text =
        ::stat(from.c_str(), &st) == 0 ? fileutil::ReadFile(from) : std::nullopt;
    const mode_t mode = st.st_mode & 0777;
    std::string away;
    if (text && existing == CopyExisting::kReplace)
        ::unlink(to.c_str());
    const fileutil::UniqueFd out(text ? OpenWithDataFolder(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode, away)
                                      : -1);
    const bool ok = out && fileutil::WriteAll(out.Get(), *text) && ::fchmod(out.Get(), mode) == 0;
    const bool kept = existing == CopyExisting::kKeep && text && !out && errno == EEXIST;
    if (!ok && !kept)
        wxLogError("Cannot copy %s to %s: %s", fileutil::FromUtf8(from), fileutil::FromUtf8(to),
                   fileutil::FromUtf8(away.empty() ? std::strerror(errno) : away));
    return ok;
}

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
        std::string away;
        if (MakeFolderWithDataFolder(dst, 0700, away) != 0)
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
            CopyFile(from, dst + name, existing);
        }
    }
    ::closedir(dir);
    return true;
}
