/*
 * Keeps one process-wide busy flag and one tally of transfer ends behind a single mutex, so worker
 * threads and the window see the same values. The link-held flag is a separate atomic, so reading
 * it never waits on that mutex.
 */
#include "app/core/busyflag.h"

#include <atomic>
#include <mutex>

namespace {
std::mutex g_lock;
bool g_busy = false;
std::atomic<bool> g_linkHeld{false};
busy::TransferEnds g_ends; // under g_lock
} // namespace

namespace busy {

bool TryTake()
{
    std::unique_lock<std::mutex> lock(g_lock, std::try_to_lock);
    if (!lock.owns_lock() || g_busy)
        return false;
    g_busy = true;
    return true;
}

bool IsSet()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_busy;
}

void Release()
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_busy = false;
}

void NoteTransferEnd(bool good)
{
    std::lock_guard<std::mutex> lock(g_lock);
    ++g_ends.all;
    if (good)
        ++g_ends.good;
}

TransferEnds CountedTransferEnds()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_ends;
}

void SetLinkHeld(bool held) { g_linkHeld = held; }
bool LinkHeld() { return g_linkHeld.load(); }

} // namespace busy
