/*
 * Marks descriptors close-on-exec by listing /proc/self/fd. It also compares a descriptor with a
 * path, by device and inode or by a Unix socket's bound name.
 */
#include "platform/descriptors.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <vector>

namespace descriptors {

int SetCloseOnExec(const std::function<bool(int fd)>& which)
{
    // The numbers first: the listing's own descriptor is closed before any
    // is looked at.
    std::vector<int> open;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(dir);
        while (const dirent* e = ::readdir(dir)) {
            char* end = nullptr;
            const long fd = std::strtol(e->d_name, &end, 10);
            // Names that are not whole numbers, such as "." and "..", are skipped, and so is the
            // listing's own descriptor, which closedir closes before the loop below.
            if (end != e->d_name && *end == '\0' && fd != own)
                open.push_back(static_cast<int>(fd));
        }
        ::closedir(dir);
    }
    int set = 0;
    for (int fd : open) {
        const int flags = ::fcntl(fd, F_GETFD);
        // A descriptor closed since the listing fails F_GETFD and is skipped; one already marked
        // is not counted, so the result counts only new marks.
        if (flags < 0 || (flags & FD_CLOEXEC) != 0 || !which(fd))
            continue;
        if (::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0)
            ++set;
    }
    return set;
}

bool IsFileAt(int fd, const std::string& path)
{
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino;
}

bool IsSocketAt(int fd, const std::string& path)
{
    sockaddr_un address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sun_family != AF_UNIX)
        return false;
    const size_t offset = offsetof(sockaddr_un, sun_path);
    if (length <= offset)
        return false;
    // The bound name may lack a terminating zero, so strnlen stays within both the length
    // getsockname reported and the array.
    const size_t size = ::strnlen(address.sun_path, std::min<size_t>(length - offset, sizeof address.sun_path));
    return path == std::string(address.sun_path, size);
}

} // namespace descriptors
