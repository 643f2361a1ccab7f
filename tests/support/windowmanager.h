// A window manager (openbox) on the test program's own display for the
// life of the object: it frames each window with a title bar, gives the
// focus to the window it activates, and turns its close key (Alt+F4) into
// the close request a click on a title bar's close button sends.
#pragma once

#include <sys/types.h>

namespace testenv {

class WindowManager {
public:
    WindowManager();
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    // True once it manages the screen.
    bool Running() const { return m_running; }

private:
    pid_t m_pid = -1;
    bool m_running = false;
};

} // namespace testenv
