// Starting Xvfb on a display number of its own: with -displayfd it writes
// the number once it accepts clients, so there is no waiting for a fixed
// time. The server is killed when the process that started it ends.
//
// The number is the first one from kFirstDisplay that no other test holds
// (a lock on /tmp/pelmo-test-displays/<N>, held by the process that starts
// the server until it ends) and on which no server listens. A server left
// to pick its number itself looks only at the sockets of its own network:
// tests that run in networks of their own would all pick the same one and
// share the files named after it.
#pragma once

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace xvfb {

// Above the numbers desktops and xvfb-run (99 up) take.
inline constexpr int kFirstDisplay = 200;
inline constexpr int kDisplays = 1000;

struct Server {
    pid_t pid = -1;
    std::string display; // ":N"; empty when the server could not start
};

// True when a server listens on the display's socket file (whatever
// network it runs in).
inline bool Listening(int display)
{
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(display);
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    const bool listening = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(s);
    return listening;
}

// Takes the display number for this process, until it ends; false when
// another process holds it.
inline bool Claim(int display)
{
    const std::string folder = "/tmp/pelmo-test-displays";
    ::mkdir(folder.c_str(), 01777);
    const int fd = ::open((folder + "/" + std::to_string(display)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return true;
    ::close(fd);
    return false;
}

// The screen a server has unless told: width x height x depth.
inline constexpr const char* kScreen = "1280x1024x24";

// Starts the server on display `number` with one screen of `screen`
// (width x height x depth): empty display when it did not start (the
// number was taken meanwhile, or no Xvfb).
inline Server StartOn(int display, const char* screen = kScreen)
{
    Server server;
    int fds[2];
    if (::pipe(fds) != 0)
        return server;
    const std::string name = ":" + std::to_string(display);
    server.pid = ::fork();
    if (server.pid == 0) {
        ::close(fds[0]);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        const std::string fd = std::to_string(fds[1]);
        ::execlp("Xvfb", "Xvfb", name.c_str(), "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten",
                 "tcp", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    // The pipe closes without a number when the server could not start.
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    if (!number.empty())
        server.display = ":" + number;
    return server;
}

inline Server Start(const char* screen = kScreen)
{
    for (int display = kFirstDisplay; display < kFirstDisplay + kDisplays; ++display) {
        if (Listening(display) || !Claim(display))
            continue;
        Server server = StartOn(display, screen);
        if (!server.display.empty() || server.pid <= 0)
            return server;
        // A server that could not take the number has ended; without Xvfb
        // no number helps.
        int status = 0;
        ::waitpid(server.pid, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
            return Server{};
    }
    return Server{};
}

} // namespace xvfb
