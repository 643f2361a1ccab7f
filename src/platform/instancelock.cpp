#include "platform/instancelock.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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
// file instead of a flock; a local file system keeps the two apart. Where
// flock is made of whole-file record locks (NFS), a flock of this process
// answers as another owner's record lock: asked only while this process
// holds no flock of the file.
bool RecordLockedByAnother(int fd, const std::string&)
{
    struct flock record {};
    record.l_type = F_WRLCK;
    record.l_whence = SEEK_SET;
    return ::fcntl(fd, F_GETLK, &record) == 0 && record.l_type != F_UNLCK;
}

InstanceLock::RecordLockProbe g_recordLockProbe = RecordLockedByAnother;

// Whether a live holder keeps the flock of the file at `path`, opened for
// reading only (a holder may have taken its write permission away). A
// shared lock meets the holder's exclusive one, also where flock is made of
// record locks, which want a write lock on a file open for writing.
bool HeldThroughReading(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    int r;
    do {
        r = ::flock(fd, LOCK_SH | LOCK_NB);
    } while (r < 0 && errno == EINTR);
    const bool held = r != 0 && errno == EWOULDBLOCK;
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
        // The earlier build's lock is asked for before this process takes
        // its own, which some file systems would report as another's.
        if (g_recordLockProbe(fd, m_path)) {
            ::close(fd);
            return Claim::HeldByAnother;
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

InstanceLock::RecordLockProbe InstanceLock::SetRecordLockProbe(RecordLockProbe probe)
{
    const RecordLockProbe previous = g_recordLockProbe;
    g_recordLockProbe = probe ? probe : RecordLockedByAnother;
    return previous;
}

std::optional<pid_t> InstanceLock::HolderOf(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    std::FILE* locks = std::fopen("/proc/locks", "re");
    if (!locks)
        return std::nullopt;
    // "1: FLOCK  ADVISORY  WRITE 1234 08:02:131075 0 EOF"; a waiter's line
    // has "->" after its number and is passed over.
    std::optional<pid_t> holder;
    char line[256];
    while (!holder && std::fgets(line, sizeof line, locks)) {
        char kind[16], mode[16], access[16];
        long pid = 0;
        unsigned devMajor = 0, devMinor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(line, "%*d: %15s %15s %15s %ld %x:%x:%llu", kind, mode, access, &pid, &devMajor, &devMinor,
                        &inode) == 7 &&
            pid > 0 && devMajor == major(st.st_dev) && devMinor == minor(st.st_dev) && inode == st.st_ino)
            holder = static_cast<pid_t>(pid);
    }
    std::fclose(locks);
    return holder;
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
