// An exclusive lock shared between processes through a lock file (flock).
// The kernel releases it when the holder's descriptor is closed, also when
// the holding process dies, so a crashed holder never keeps it.
#pragma once

#include <string>

class FileLock {
public:
    // Opens the lock file, creating it (readable by every user, so other
    // users' programs can take part) when it is missing. A file that cannot
    // be opened is logged; IsOpen() then returns false.
    explicit FileLock(const std::string& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    // Take the lock if it is free, without waiting.
    bool TryLock();
    // Wait until the lock is free and take it.
    bool Lock();
    // Give the lock back.
    bool Unlock();

private:
    int m_fd = -1;
};
