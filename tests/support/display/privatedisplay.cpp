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

#include "../childrun.h"
#include "xvfb.h"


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
            childrun::WaitStatus(server.pid);
        return 1;
    }
    ::setenv("DISPLAY", server.display.c_str(), 1);

    const int status = childrun::Run(argv + 1);
    ::kill(server.pid, SIGTERM);
    childrun::WaitStatus(server.pid);
    return status;
}
