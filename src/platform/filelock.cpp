#include "platform/filelock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <wx/log.h>

FileLock::FileLock(const std::string& path)
{
    // Read access is all flock needs; close-on-exec keeps the lock from
    // passing to programs this process starts. The lock file may lie in a
    // folder every user writes to: a link another user put under its name
    // is not followed (it would make a file wherever the link points).
    m_fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (m_fd < 0)
        wxLogWarning("Cannot open the lock file %s: %s", wxString::FromUTF8(path), wxSysErrorMsgStr(errno));
}

FileLock::~FileLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

namespace {
bool Flock(int fd, int op)
{
    if (fd < 0)
        return false;
    int r;
    do {
        r = ::flock(fd, op);
    } while (r < 0 && errno == EINTR);
    return r == 0;
}
} // namespace

bool FileLock::TryLock() { return Flock(m_fd, LOCK_EX | LOCK_NB); }

bool FileLock::Lock() { return Flock(m_fd, LOCK_EX); }

bool FileLock::Unlock() { return Flock(m_fd, LOCK_UN); }
