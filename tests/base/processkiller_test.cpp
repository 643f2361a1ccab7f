#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/processkiller.h"
#include "platform/process.h"
#include "support/testenv.h"

namespace fs = std::filesystem;

TEST(ProcessKiller, EndsTheRunningProcessesOfThatName)
{
    // A copy of sleep under a name no other process on this machine has.
    const std::string name = "pk" + std::to_string(::getpid());
    const std::string program = testenv::Home() + "/" + name;
    fs::copy_file("/bin/sleep", program);
    pid_t pid = proc::Spawn({program, "60"});
    ASSERT_GT(pid, 0);

    // Wait until the copy runs under its own name (not the spawner's).
    for (int i = 0; i < 3000; ++i) {
        if (testenv::ReadText("/proc/" + std::to_string(pid) + "/comm") == name + "\n")
            break;
        ::usleep(10000);
    }
    EXPECT_TRUE(CProcessKiller::KillAll(wxString::FromUTF8(name)));
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

TEST(ProcessKiller, TheNameIsNeverReadByAShell)
{
    const std::string marker = testenv::Home() + "/ran";
    EXPECT_TRUE(CProcessKiller::KillAll(wxString::FromUTF8("nosuch; touch " + marker)));
    EXPECT_TRUE(CProcessKiller::KillAll(wxString::FromUTF8("$(touch " + marker + ")")));
    EXPECT_FALSE(testenv::Exists(marker));
}
