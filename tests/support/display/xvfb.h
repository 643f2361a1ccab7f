// Starting Xvfb on a display number the server picks itself: with
// -displayfd it writes the number once it accepts clients, so there is no
// waiting for a fixed time. The server is killed when the process that
// started it ends.
#pragma once

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

namespace xvfb {

struct Server {
    pid_t pid = -1;
    std::string display; // ":N"; empty when the server could not start
};

inline Server Start()
{
    Server server;
    int fds[2];
    if (::pipe(fds) != 0)
        return server;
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
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                 static_cast<char*>(nullptr));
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

} // namespace xvfb
