// The timer seam of the controllers in app/core (the stop watchdog of the
// transfers, the automatic transfers and their pause). Each time a timer
// fires, the function its maker gave runs; the program's are toolkit timers
// (on the GUI thread), tests fire theirs by hand.
#pragma once

#include <functional>
#include <memory>

class CAppTimer {
public:
    virtual ~CAppTimer() = default;
    // Starts anew: fires every `milliseconds`, or only once with `once`.
    virtual void Start(int milliseconds, bool once) = 0;
    virtual void Stop() = 0;
    virtual bool IsRunning() const = 0;
};

// A toolkit timer calling `fire` on the GUI thread.
std::unique_ptr<CAppTimer> MakeToolkitTimer(std::function<void()> fire);
