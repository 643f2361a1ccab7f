// A lock that several processes on one computer share by name: every
// process that opens a CMutex with the same name (in the same folder) gets
// the same lock. It is held in the lock file "<folder>/<name>.sem", /tmp
// unless the caller names another folder; the lock goes back when its
// holder gives it back, is destroyed or dies.
#pragma once

#include <memory>
#include <wx/string.h>

class FileLock;

class CMutex {
public:
    // Opens (creating when needed) the lock of that name; never fails. When
    // the lock file cannot be opened the object acts as a lock that is
    // always free. `createdLocked` takes the lock at once when it is free;
    // a lock taken that way is held until the object is destroyed.
    CMutex(bool createdLocked, const wxString& name, const wxString& folder = "/tmp");
    virtual ~CMutex();
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    // count 0: wait without a limit. count n > 0: up to n + 1 attempts, each
    // followed by a 1 ms pause. True when the lock was taken.
    bool Lock(long count);
    // Give the lock back. False (and nothing changes) when this object does
    // not hold it.
    bool Unlock();

private:
    std::unique_ptr<FileLock> m_lock; // null when the lock file could not be opened
    bool m_held = false;
};
