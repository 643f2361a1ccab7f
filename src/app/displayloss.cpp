#include "app/displayloss.h"

#include <unistd.h>

#include <X11/Xlib.h>

namespace {

void (*g_onLoss)() = nullptr;

// The X library calls this once the connection to the display has failed;
// it must not return.
int DisplayLost(Display*)
{
    static bool ending = false;
    if (!ending) {
        ending = true;
        if (g_onLoss)
            g_onLoss();
    }
    // No exit handlers: other threads may still run, and the toolkit's own
    // would touch the display again.
    ::_exit(1);
}

} // namespace

void WatchDisplayLoss(void (*onLoss)())
{
    g_onLoss = onLoss;
    ::XSetIOErrorHandler(&DisplayLost);
}
