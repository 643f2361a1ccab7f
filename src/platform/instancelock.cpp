#include "platform/instancelock.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Whether `fd` is open on the file that `path` names now.
bool IsNamedBy(int fd, const std::string& path)
{
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino;
}

int TryFlock(int fd)
{
    int r;
    do {
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r < 0 && errno == EINTR);
    return r;
}

// An instance of an earlier build holds a record lock (fcntl) on the same
// file instead of a flock; the kernel keeps the two apart.
bool RecordLockedByAnother(int fd)
{
    struct flock record {};
    record.l_type = F_WRLCK;
    record.l_whence = SEEK_SET;
    return ::fcntl(fd, F_GETLK, &record) == 0 && record.l_type != F_UNLCK;
}

// Whether a live holder keeps the flock of the file at `path`, opened for
// reading only (a holder may have taken its write permission away).
bool HeldThroughReading(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    const bool held = TryFlock(fd) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

} // namespace

InstanceLock::InstanceLock(std::string path) : m_path(std::move(path)), m_claim(Take()) {}

InstanceLock::Claim InstanceLock::Take()
{
    // A holder that ends between the open and the lock has removed the file
    // it held: the lock is taken again on the file the name gives now.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            // What stands at the name and cannot be opened (a link, a file
            // of another user or without write permission) was put there by
            // no instance, unless one holds it still: it goes, and the name
            // is taken anew.
            const int error = errno;
            if ((error == ELOOP || error == EACCES || error == EPERM) && !HeldThroughReading(m_path) &&
                ::unlink(m_path.c_str()) == 0)
                continue;
            return Claim::Failed;
        }
        if (TryFlock(fd) != 0) {
            const int error = errno;
            ::close(fd);
            return error == EWOULDBLOCK ? Claim::HeldByAnother : Claim::Failed;
        }
        if (!IsNamedBy(fd, m_path)) {
            ::close(fd);
            continue;
        }
        if (RecordLockedByAnother(fd)) {
            ::close(fd);
            return Claim::HeldByAnother;
        }
        // Whatever an earlier holder left in it goes. The lock is the flock:
        // a process id that could not be written only leaves it unnamed.
        const std::string pid = std::to_string(::getpid()) + "\n";
        [[maybe_unused]] const bool named =
            ::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size());
        ::fchmod(fd, 0600);
        m_fd = fd;
        return Claim::Taken;
    }
    return Claim::Failed;
}

void InstanceLock::Release()
{
    if (m_fd < 0)
        return;
    if (IsNamedBy(m_fd, m_path))
        ::unlink(m_path.c_str());
    ::close(m_fd);
    m_fd = -1;
}
