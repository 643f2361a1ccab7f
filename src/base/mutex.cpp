/*
 * Wraps a FileLock on "<folder>/<name>.sem" as a named lock. A null m_lock stands for a file that
 * would not open and makes Lock and Unlock succeed without locking. m_held records whether this
 * object's Lock took the lock, so that Unlock and the destructor release only what was taken.
 */
#include "base/mutex.h"

#include <chrono>
#include <thread>

#include "base/fileutil.h"
#include "platform/filelock.h"

CMutex::CMutex(bool createdLocked, const wxString& name, const wxString& folder)
{
    const wxString path = wxString::Format("%s/%s.sem", folder, name);
    auto lock = std::make_unique<FileLock>(fileutil::ToUtf8(path));
    if (lock->IsOpen())
        m_lock = std::move(lock);
    if (m_lock && createdLocked)
        m_lock->TryLock();
}

CMutex::~CMutex()
{
    if (m_lock && m_held)
        m_lock->Unlock();
    m_held = false;
}

bool CMutex::Lock(long count)
{
    if (!m_lock)
        return true;
    bool taken = false;
    if (count <= 0) {
        taken = m_lock->Lock();
    } else {
        long remaining = count;
        for (;;) {
            taken = m_lock->TryLock();
            // Every attempt, the winning one included, is followed by the pause; count 2 makes at
            // most 3 attempts, with remaining 2, 1 and 0.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (taken || remaining == 0)
                break;
            --remaining;
        }
    }
    m_held = taken;
    return taken;
}

bool CMutex::Unlock()
{
    if (!m_lock)
        return true;
    // Without a Lock that succeeded, FileLock is not called and false is returned.
    bool result = m_held && m_lock->Unlock();
    m_held = false;
    return result;
}
