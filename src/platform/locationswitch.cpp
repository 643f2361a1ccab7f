/*
 * Runs the location tool as a child process and polls it every 20 ms until it ends or the timeout
 * passes; a tool that outlasts it is killed and reaped.
 */
#include "platform/locationswitch.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>

#include "platform/process.h"

LocationSwitch::LocationSwitch(std::string program, int timeoutMs, int settleMs)
    : m_program(std::move(program)), m_timeoutMs(timeoutMs), m_settleMs(settleMs)
{}

bool LocationSwitch::Switch(const std::string& location) const
{
    if (m_program.empty())
        return true;
    const pid_t pid = proc::Spawn({m_program, location});
    if (pid < 0)
        return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_timeoutMs);
    int status = 0;
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        // An interrupted wait is simply polled again; any other waitpid error gives false.
        if (r < 0 && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() >= end) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A finished run still waits the settle time, 1000 ms by default, before returning true.
    std::this_thread::sleep_for(std::chrono::milliseconds(m_settleMs));
    return true;
}
