// Runs one command on an X display of its own, so that windows and pictures
// of test programs that run at the same time never meet:
//
//   pelmo-private-display PROGRAM [ARGUMENTS...]
//
// Starts Xvfb on a display number the server picks itself (-displayfd, so
// there is no waiting for a fixed time), runs the command with DISPLAY set
// to it, stops the server when the command ends and exits with the
// command's status (128 + the signal when a signal ended it).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "xvfb.h"

namespace {

pid_t g_command = -1;

void Forward(int signal)
{
    if (g_command > 0)
        ::kill(g_command, signal);
}

int WaitStatus(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return 127;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 127;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [ARGUMENTS...]\n", argv[0]);
        return 2;
    }
    const xvfb::Server server = xvfb::Start();
    if (server.display.empty()) {
        std::fprintf(stderr, "%s: no X server could be started (is Xvfb installed?)\n", argv[0]);
        if (server.pid > 0)
            WaitStatus(server.pid);
        return 1;
    }
    ::setenv("DISPLAY", server.display.c_str(), 1);

    struct sigaction forward {};
    forward.sa_handler = Forward;
    ::sigaction(SIGTERM, &forward, nullptr);
    ::sigaction(SIGINT, &forward, nullptr);
    ::sigaction(SIGHUP, &forward, nullptr);

    g_command = ::fork();
    if (g_command == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::execvp(argv[1], argv + 1);
        std::perror(argv[1]);
        ::_exit(127);
    }
    const int status = g_command > 0 ? WaitStatus(g_command) : 127;
    ::kill(server.pid, SIGTERM);
    WaitStatus(server.pid);
    return status;
}
