#include "platform/openwriters.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace openwriters {

namespace {

bool AllDigits(const char* name)
{
    if (*name == '\0')
        return false;
    for (const char* c = name; *c != '\0'; ++c)
        if (*c < '0' || *c > '9')
            return false;
    return true;
}

// The flags the descriptor `fd` of the process whose /proc folder is
// `process` was opened with ("flags:" of its fdinfo, in octal); -1 when
// they cannot be read (the descriptor closed meanwhile).
long OpenFlags(int process, const char* fd)
{
    const std::string path = std::string("fdinfo/") + fd;
    const int info = ::openat(process, path.c_str(), O_RDONLY | O_CLOEXEC);
    if (info < 0)
        return -1;
    char text[512];
    const ssize_t n = ::read(info, text, sizeof text - 1);
    ::close(info);
    if (n <= 0)
        return -1;
    text[n] = '\0';
    const char* flags = std::strstr(text, "flags:");
    if (!flags)
        return -1;
    char* end = nullptr;
    const long value = std::strtol(flags + 6, &end, 8);
    return end == flags + 6 ? -1 : value;
}

// Adds to `held` the files of `files` that the process whose /proc folder
// is `process` holds open for writing.
void Sweep(int process, const std::set<FileKey>& files, std::set<FileKey>& held)
{
    const int fdFolder = ::openat(process, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdFolder < 0)
        return;
    DIR* fds = ::fdopendir(fdFolder);
    if (!fds) {
        ::close(fdFolder);
        return;
    }
    while (const dirent* e = ::readdir(fds)) {
        if (!AllDigits(e->d_name))
            continue;
        // What the descriptor leads to, as its disk knows it (a file
        // renamed or removed since it was opened included), as the kernel
        // holds it: a file system that answers no more (a share over a
        // link that went down, a hung driver) is never asked.
        struct statx st {};
        if (::statx(fdFolder, e->d_name, AT_STATX_DONT_SYNC, STATX_TYPE | STATX_INO, &st) != 0 || !S_ISREG(st.stx_mode))
            continue;
        const FileKey key{makedev(st.stx_dev_major, st.stx_dev_minor), static_cast<ino_t>(st.stx_ino)};
        if (!files.count(key) || held.count(key))
            continue;
        const long flags = OpenFlags(process, e->d_name);
        if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY)
            held.insert(key);
    }
    ::closedir(fds);
}

} // namespace

std::set<FileKey> HeldForWriting(const std::set<FileKey>& files)
{
    std::set<FileKey> held;
    if (files.empty())
        return held;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return held;
    const uid_t me = ::geteuid();
    while (const dirent* e = ::readdir(proc)) {
        if (!AllDigits(e->d_name))
            continue;
        const int process = ::openat(::dirfd(proc), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (process < 0)
            continue;
        struct stat st {};
        if (::fstat(process, &st) == 0 && st.st_uid == me)
            Sweep(process, files, held);
        ::close(process);
        if (held.size() == files.size())
            break;
    }
    ::closedir(proc);
    return held;
}

} // namespace openwriters
