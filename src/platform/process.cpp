#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace proc {

namespace {

pid_t WaitFor(pid_t pid, int* status)
{
    pid_t r;
    do {
        r = ::waitpid(pid, status, 0);
    } while (r < 0 && errno == EINTR);
    return r;
}

// An anonymous file for a child's standard error: unlike a pipe it never
// fills up, and programs the child leaves running may go on writing to it
// after we have read it. -1 when none can be had.
int AnonymousFile()
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = tmp && *tmp ? tmp : "/tmp";
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    std::string name = dir + "/pelmo-stderr-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0)
        ::unlink(name.c_str());
    return fd;
}

// The last non-empty line of what was written to `fd` (its last 4 KiB).
std::string LastLine(int fd)
{
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size <= 0)
        return {};
    const off_t length = std::min<off_t>(st.st_size, 4096);
    std::string text(static_cast<size_t>(length), '\0');
    const ssize_t n = ::pread(fd, text.data(), text.size(), st.st_size - length);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    const size_t start = text.find_last_of('\n');
    return start == std::string::npos ? text : text.substr(start + 1);
}

// Starts argv with standard output to `outFd` and standard error to `errFd`
// where those are not -1; no descriptor past the three standard ones.
pid_t SpawnWithOutput(const std::vector<std::string>& argv, const std::string& workDir, int outFd, int errFd)
{
    if (argv.empty() || argv[0].empty())
        return -1;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    bool ok = outFd < 0 || ::posix_spawn_file_actions_adddup2(&actions, outFd, 1) == 0;
    ok = ok && (errFd < 0 || ::posix_spawn_file_actions_adddup2(&actions, errFd, 2) == 0);
    ok = ok && ::posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
    if (ok && !workDir.empty())
        ok = ::posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str()) == 0;

    pid_t pid = -1;
    if (ok && ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        pid = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    return pid;
}

} // namespace

pid_t Spawn(const std::vector<std::string>& argv, const std::string& workDir)
{
    return SpawnWithOutput(argv, workDir, -1, -1);
}

bool SpawnWatched(const std::vector<std::string>& argv, FailureReport onFailure)
{
    const int errFd = AnonymousFile();
    const pid_t pid = SpawnWithOutput(argv, {}, -1, errFd);
    if (pid < 0) {
        if (errFd >= 0)
            ::close(errFd);
        return false;
    }
    // The reaper owns the file and the report; it touches nothing else.
    std::thread([pid, errFd, onFailure = std::move(onFailure)] {
        int status = 0;
        const bool ended = WaitFor(pid, &status) == pid;
        const int code = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (ended && code != 0 && onFailure) {
            try {
                onFailure(code, LastLine(errFd));
            } catch (...) {
                // a report that fails must not end the program
            }
        }
        if (errFd >= 0)
            ::close(errFd);
    }).detach();
    return true;
}

bool SpawnDetached(const std::vector<std::string>& argv, const std::string& workDir)
{
    pid_t pid = Spawn(argv, workDir);
    if (pid < 0)
        return false;
    // The reaper touches nothing but the process id, so it may outlive
    // everything else.
    std::thread([pid] {
        int status = 0;
        WaitFor(pid, &status);
    }).detach();
    return true;
}

int SpawnAndWait(const std::vector<std::string>& argv, const std::string& workDir)
{
    pid_t pid = Spawn(argv, workDir);
    if (pid < 0)
        return -1;
    int status = 0;
    if (WaitFor(pid, &status) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::string Capture(const std::vector<std::string>& argv, size_t maxBytes, int waitMs)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return {};
    const pid_t pid = SpawnWithOutput(argv, {}, fds[1], -1);
    ::close(fds[1]);
    std::string out;
    if (pid >= 0) {
        char buf[4096];
        while (out.size() <= maxBytes) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, waitMs) <= 0)
                break;
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            out.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(fds[0]);
    if (pid >= 0) {
        // One that has not ended once its output has is ended.
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == 0) {
            ::kill(pid, SIGTERM);
            WaitFor(pid, &status);
        }
    }
    return out;
}

} // namespace proc
