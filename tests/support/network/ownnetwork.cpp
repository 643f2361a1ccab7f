// Runs one command in a network of its own, so that test programs which
// start the real program (its control port, gateway signal and the default
// ports of its local servers are fixed numbers) run at the same time
// without meeting on those ports:
//
//   pelmo-own-network PROGRAM [ARGUMENTS...]
//   pelmo-own-network --probe
//
// The command runs in a fresh network namespace with only the loopback
// device, brought up. Root makes the namespace itself; any other user makes
// it inside a user namespace of its own in which its user and group ids are
// the same numbers as outside, so the command sees the same ids and, once
// started, holds no power beyond the ones it had. Everything the command
// starts (X server, the program, the peers) shares that network; an X
// display's abstract socket does too.
//
// Where no namespace can be made, the command runs in the machine's network
// after taking a lock that every other command run so takes: such commands
// run one after the other, as with a lock of the test runner. --probe only
// tells whether a namespace can be made (exit status 0) or why not.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../childrun.h"

namespace {

bool WriteFile(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// A user namespace in which the ids are what they are outside, with the
// namespaces in `flags`.
std::string EnterAsSameUser(int flags)
{
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(flags | CLONE_NEWUSER) != 0)
        return std::string("unshare(CLONE_NEWUSER | CLONE_NEWNET): ") + std::strerror(errno);
    const std::string user = std::to_string(uid), group = std::to_string(gid);
    if (!WriteFile("/proc/self/setgroups", "deny") || !WriteFile("/proc/self/uid_map", user + " " + user + " 1\n") ||
        !WriteFile("/proc/self/gid_map", group + " " + group + " 1\n")) {
        // Half made: the ids are no longer what they were.
        std::fprintf(stderr, "pelmo-own-network: mapping the user and group ids: %s\n", std::strerror(errno));
        ::_exit(1);
    }
    return {};
}

std::string BringLoopbackUp()
{
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return std::string("socket: ") + std::strerror(errno);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(s, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ok && ::ioctl(s, SIOCSIFFLAGS, &request) == 0;
    const std::string why = ok ? std::string() : std::string("bringing lo up: ") + std::strerror(errno);
    ::close(s);
    return why;
}

// Enters a fresh network namespace with loopback up; why not when no
// namespace can be made. A namespace made without loopback is an error.
std::string EnterOwnNetwork()
{
    if (::geteuid() == 0) {
        if (::unshare(CLONE_NEWNET) != 0)
            return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    } else if (std::string why = EnterAsSameUser(CLONE_NEWNET); !why.empty()) {
        return why;
    }
    if (const std::string why = BringLoopbackUp(); !why.empty()) {
        std::fprintf(stderr, "pelmo-own-network: %s\n", why.c_str());
        ::_exit(1);
    }
    return {};
}

// Runs the command in the machine's network while holding the shared lock
// (held by this process, so nothing the command starts inherits it).
int RunUnderLock(char** command)
{
    const char* path = "/tmp/pelmo-program-ports.lock";
    const mode_t mask = ::umask(0);
    const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ::umask(mask);
    while (fd >= 0 && ::flock(fd, LOCK_EX) != 0 && errno == EINTR) {}
    return childrun::Run(command);
}

} // namespace

int main(int argc, char** argv)
{
    const bool probe = argc == 2 && std::strcmp(argv[1], "--probe") == 0;
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [ARGUMENTS...] | --probe\n", argv[0]);
        return 2;
    }
    const std::string why = EnterOwnNetwork();
    if (probe) {
        if (!why.empty())
            std::printf("%s\n", why.c_str());
        return why.empty() ? 0 : 1;
    }
    if (!why.empty()) {
        std::fprintf(stderr, "%s: no network namespace (%s); running under the shared lock\n", argv[0], why.c_str());
        return RunUnderLock(argv + 1);
    }
    ::execvp(argv[1], argv + 1);
    std::perror(argv[1]);
    return 127;
}
