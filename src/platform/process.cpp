#include "platform/process.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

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

} // namespace

pid_t Spawn(const std::vector<std::string>& argv, const std::string& workDir)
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
    bool ok = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
    if (ok && !workDir.empty())
        ok = ::posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str()) == 0;

    pid_t pid = -1;
    if (ok && ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        pid = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    return pid;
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

} // namespace proc
