#include "transfer/hangupbound.h"

#include <atomic>
#include <cstdint>

namespace hangupbound {

namespace {

using Clock = std::chrono::steady_clock;

// The deadline as ticks of the steady clock; 0 while the end has not begun.
std::atomic<std::int64_t> g_deadline{0};
std::atomic<bool> g_cutOffSaid{false};
std::atomic<bool> g_cutOff{false};
// BeginProgramEnd runs in a signal handler too.
static_assert(std::atomic<std::int64_t>::is_always_lock_free);

} // namespace

void BeginProgramEnd(std::chrono::milliseconds bound)
{
    std::int64_t deadline = (Clock::now() + bound).time_since_epoch().count();
    if (deadline == 0)
        deadline = 1;
    std::int64_t none = 0;
    g_deadline.compare_exchange_strong(none, deadline);
}

Clock::time_point Deadline()
{
    const std::int64_t deadline = g_deadline.load();
    if (deadline == 0)
        return Clock::time_point::max();
    return Clock::time_point(Clock::duration(deadline));
}

bool Expired() { return g_deadline.load() != 0 && Clock::now() >= Deadline(); }

void NoteCutOff() { g_cutOff.store(true); }

bool CutOffNoted() { return g_cutOff.load(); }

bool TakeNotice() { return !g_cutOffSaid.exchange(true); }

} // namespace hangupbound
