// The one child of a test launcher: started from an argument vector, ended
// with the launcher (SIGTERM on its death), sent the launcher's SIGTERM,
// SIGINT and SIGHUP, and waited for; its status as a shell gives it.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace childrun {

inline pid_t g_command = -1;

inline void Forward(int signal)
{
    if (g_command > 0)
        ::kill(g_command, signal);
}

inline int WaitStatus(pid_t pid)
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

inline int Run(char** command)
{
    struct sigaction forward {};
    forward.sa_handler = Forward;
    ::sigaction(SIGTERM, &forward, nullptr);
    ::sigaction(SIGINT, &forward, nullptr);
    ::sigaction(SIGHUP, &forward, nullptr);
    g_command = ::fork();
    if (g_command == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::execvp(command[0], command);
        std::perror(command[0]);
        ::_exit(127);
    }
    return g_command > 0 ? WaitStatus(g_command) : 127;
}

} // namespace childrun
