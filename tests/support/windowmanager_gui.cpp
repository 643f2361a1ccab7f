/*
 * Forks a child that runs openbox with its output sent to /dev/null, and counts it as running only
 * once the root window's _NET_SUPPORTING_WM_CHECK property shows a window id; the destructor sends
 * SIGTERM to the child and waits for it.
 */
#include "windowmanager.h"

#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <unistd.h>

#include "dialogscript.h"
#include "testenv.h"

namespace testenv {

WindowManager::WindowManager()
{
    m_pid = ::fork();
    if (m_pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        ::execlp("openbox", "openbox", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // A failed fork leaves m_pid at -1, so m_running stays false without any polling.
    m_running = m_pid > 0 &&
        RunUntil(
                    [] {
                        return Run("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").out.find("window id") !=
                            std::string::npos;
                    },
                    30000);
}

WindowManager::~WindowManager()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        WaitChild(m_pid, 20000);
    }
}

} // namespace testenv
