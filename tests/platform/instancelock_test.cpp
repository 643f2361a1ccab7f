// The single-instance lock over the file it holds: a live holder keeps a
// claim out (a flock, or the record lock of an earlier build's instance);
// whatever a file without a live holder says, the claim takes it, writes
// its own process id owner-only and removes the file when it lets go. So on
// a local disk and where flock is made of whole-file record locks (NFS),
// which answer a question for record locks with the claim's own flock.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/instancelock.h"
#include "support/testenv.h"

namespace {

enum class Before {
    NoFile,
    LeftByAnEnd,    // owner-only, a process id ended by a zero byte
    WrittenByHand,  // readable by all, a process id on a line
    FlockHeld,      // a live instance
    RecordLockHeld, // a live instance of an earlier build
    LinkToAFile,    // a symbolic link to a file elsewhere
    DanglingLink,   // a symbolic link to nothing
};

struct Row {
    const char* name;
    Before before;
    InstanceLock::Claim claim;
};

// A process that holds a record lock on `path` until it is killed.
pid_t HoldRecordLock(const std::string& path)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(path.c_str(), O_RDWR);
        struct flock record {};
        record.l_type = F_WRLCK;
        record.l_whence = SEEK_SET;
        const char ok = fd >= 0 && ::fcntl(fd, F_SETLK, &record) == 0;
        [[maybe_unused]] const ssize_t n = ::write(ready[1], &ok, 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    const bool locked = ::read(ready[0], &ok, 1) == 1 && ok == 1;
    ::close(ready[0]);
    if (!locked) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

// Where flock is made of whole-file record locks (an NFS client), a record
// lock question on the file meets every flock of it as another owner's
// lock, the asking process's own included.
bool FlockOfRecordLocks(int fd, const std::string& path)
{
    struct flock record {};
    record.l_type = F_WRLCK;
    record.l_whence = SEEK_SET;
    if (::fcntl(fd, F_GETLK, &record) == 0 && record.l_type != F_UNLCK)
        return true;
    const int other = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (other < 0)
        return false;
    const bool flocked = ::flock(other, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(other);
    return flocked;
}

struct FileSystem {
    const char* name;
    InstanceLock::RecordLockProbe probe; // nullptr: the disk's own answer
};

class InstanceLockOn : public ::testing::TestWithParam<FileSystem> {
protected:
    void SetUp() override { m_previous = InstanceLock::SetRecordLockProbe(GetParam().probe); }
    void TearDown() override { InstanceLock::SetRecordLockProbe(m_previous); }

private:
    InstanceLock::RecordLockProbe m_previous = nullptr;
};

unsigned Mode(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_P(InstanceLockOn, OnlyALiveHolderKeepsAClaimOut)
{
    using Claim = InstanceLock::Claim;
    const Row rows[] = {
        {"no file", Before::NoFile, Claim::Taken},
        {"left by an end", Before::LeftByAnEnd, Claim::Taken},
        {"written by hand", Before::WrittenByHand, Claim::Taken},
        {"held by a live instance", Before::FlockHeld, Claim::HeldByAnother},
        {"held by an earlier build's instance", Before::RecordLockHeld, Claim::HeldByAnother},
        {"a link to a file elsewhere", Before::LinkToAFile, Claim::Taken},
        {"a link to nothing", Before::DanglingLink, Claim::Taken},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = testenv::Home() + "/" + GetParam().name + "-instance" + std::to_string(++n) + ".lock";
        const std::string elsewhere = path + ".elsewhere";
        int flockFd = -1;
        pid_t recordHolder = -1;
        switch (row.before) {
        case Before::NoFile: break;
        case Before::LeftByAnEnd:
            testenv::WriteText(path, std::string("1") + '\0');
            ::chmod(path.c_str(), 0600);
            break;
        case Before::WrittenByHand:
            testenv::WriteText(path, "123456789\n");
            ::chmod(path.c_str(), 0644);
            break;
        case Before::FlockHeld:
            testenv::WriteText(path, "1\n");
            flockFd = ::open(path.c_str(), O_RDONLY);
            ASSERT_EQ(0, ::flock(flockFd, LOCK_EX | LOCK_NB));
            break;
        case Before::RecordLockHeld:
            testenv::WriteText(path, "1\n");
            ::chmod(path.c_str(), 0600);
            recordHolder = HoldRecordLock(path);
            ASSERT_GT(recordHolder, 0);
            break;
        case Before::LinkToAFile:
            testenv::WriteText(elsewhere, "not the lock\n");
            ASSERT_EQ(0, ::symlink(elsewhere.c_str(), path.c_str()));
            break;
        case Before::DanglingLink: ASSERT_EQ(0, ::symlink(elsewhere.c_str(), path.c_str())); break;
        }
        const std::string content = testenv::ReadText(path);

        auto lock = std::make_unique<InstanceLock>(path);
        EXPECT_EQ(lock->Result(), row.claim);
        // The kernel names the holder.
        const pid_t holder = row.before == Before::RecordLockHeld ? recordHolder : ::getpid();
        EXPECT_EQ(InstanceLock::HolderOf(path), std::optional<pid_t>(holder));
        if (row.claim == Claim::Taken) {
            EXPECT_EQ(testenv::ReadText(path), std::to_string(::getpid()) + "\n");
            EXPECT_EQ(Mode(path), 0600u);
            // A second claim meets the first.
            EXPECT_EQ(InstanceLock(path).Result(), Claim::HeldByAnother);
            lock.reset();
            EXPECT_FALSE(testenv::Exists(path));
            EXPECT_EQ(InstanceLock::HolderOf(path), std::nullopt);
            EXPECT_EQ(InstanceLock(path).Result(), Claim::Taken);
            // What a link pointed at is left as it was.
            if (row.before == Before::LinkToAFile)
                EXPECT_EQ(testenv::ReadText(elsewhere), "not the lock\n");
            else
                EXPECT_FALSE(testenv::Exists(elsewhere));
        } else {
            // The holder's file stays as it was.
            lock.reset();
            EXPECT_EQ(testenv::ReadText(path), content);
        }
        if (flockFd >= 0)
            ::close(flockFd);
        if (recordHolder > 0) {
            ::kill(recordHolder, SIGKILL);
            ::waitpid(recordHolder, nullptr, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, InstanceLockOn,
                         ::testing::Values(FileSystem{"LocalDisk", nullptr},
                                           FileSystem{"FlockOfRecordLocks", FlockOfRecordLocks}),
                         [](const ::testing::TestParamInfo<FileSystem>& info) { return std::string(info.param.name); });

} // namespace
