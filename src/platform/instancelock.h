// The single-instance lock: a file whose flock the running instance holds.
// The kernel lets go of the lock when its holder ends, however it ends, so
// a file left behind (an end by a signal, a crash, a lost display) never
// keeps a later start out, whatever process it names. The holder writes its
// process id into the file, owner-only, as earlier builds of the program
// did, and removes the file when it lets go.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

class InstanceLock {
public:
    enum class Claim {
        // This process holds the lock.
        Taken,
        // A live process holds it: the running instance.
        HeldByAnother,
        // The file could not be opened or locked: nothing is known of
        // another instance (the start goes on without the lock).
        Failed,
    };

    // Tries to take the lock of the file at `path` (made when missing).
    explicit InstanceLock(std::string path);
    ~InstanceLock() { Release(); }
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    Claim Result() const { return m_claim; }
    // Removes the file, where it is still the one this process holds, and
    // lets go of the lock. Only plain system calls: safe where no window may
    // be touched any more (the display lost). Nothing after the first call.
    void Release();

    // The process that holds a lock (flock or record lock) on the file at
    // `path`, as the kernel lists it; nothing when none is listed.
    static std::optional<pid_t> HolderOf(const std::string& path);

    // Whether another holds a record lock on the open file `fd` (at
    // `path`): asked before the claim takes its own lock. A test puts in a
    // file system's answer; nullptr puts the real question back. Returns
    // the one it replaces.
    using RecordLockProbe = bool (*)(int fd, const std::string& path);
    static RecordLockProbe SetRecordLockProbe(RecordLockProbe probe);

private:
    Claim Take();

    std::string m_path;
    int m_fd = -1;
    Claim m_claim;
};
