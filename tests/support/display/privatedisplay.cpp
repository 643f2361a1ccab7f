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
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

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
    int fds[2];
    if (::pipe(fds) != 0) {
        std::perror("pipe");
        return 1;
    }
    const pid_t server = ::fork();
    if (server == 0) {
        ::close(fds[0]);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlives this launcher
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
    // The server writes its display number once it accepts clients; the
    // pipe closes without a number when it could not start.
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    if (server < 0 || number.empty()) {
        std::fprintf(stderr, "%s: no X server could be started (is Xvfb installed?)\n", argv[0]);
        if (server > 0)
            WaitStatus(server);
        return 1;
    }
    ::setenv("DISPLAY", (":" + number).c_str(), 1);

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
    ::kill(server, SIGTERM);
    WaitStatus(server);
    return status;
}
