// Opening a file listed inside a folder others may write into, through no
// link put in the place of the file or of a folder on the way to it.
#pragma once

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "base/fileutil.h"

namespace openbelow {

// `path` inside the folder `folder`, opened for reading only when it is a
// regular file itself: each folder between them is opened from the one
// before without following a link (openat, O_NOFOLLOW), so that a folder
// swapped for a link after the listing leads nowhere else (errno ELOOP or
// ENOTDIR). A `path` not inside `folder` is not opened (EINVAL).
inline fileutil::UniqueFd OpenRegularBelow(const std::string& folder, const std::string& path)
{
    std::string base = folder;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    const std::string prefix = base == "/" ? base : base + "/";
    if (base.empty() || !path.starts_with(prefix) || path.size() == prefix.size()) {
        errno = EINVAL;
        return fileutil::UniqueFd();
    }
    fileutil::UniqueFd dir = fileutil::OpenFd(base, O_RDONLY | O_DIRECTORY);
    std::string_view rest = std::string_view(path).substr(prefix.size());
    while (dir) {
        const size_t slash = rest.find('/');
        const std::string name(rest.substr(0, slash));
        if (slash == std::string_view::npos) {
            fileutil::UniqueFd fd(::openat(dir.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (!fd)
                return fd;
            struct stat st {};
            if (::fstat(fd.Get(), &st) != 0)
                return fileutil::UniqueFd();
            if (!S_ISREG(st.st_mode)) {
                errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
                return fileutil::UniqueFd();
            }
            return fd;
        }
        rest.remove_prefix(slash + 1);
        if (name.empty() || name == ".")
            continue;
        if (name == "..") {
            errno = EINVAL;
            return fileutil::UniqueFd();
        }
        dir = fileutil::UniqueFd(::openat(dir.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return fileutil::UniqueFd();
}

} // namespace openbelow
