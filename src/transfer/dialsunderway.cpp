/*
 * Tracks every live Dial in one mutex-guarded set, together with a count of EndAll calls that
 * Settle has not yet matched. EndAll marks every registered dial and raises that count. A Dial
 * built while the count is above zero marks itself. Each destructor removes its dial and wakes
 * WaitUntilNone.
 */
#include "transfer/dialsunderway.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

namespace dialsunderway {

namespace {

struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<Dial*> dials;
    int ending = 0; // Force Disconnects not yet settled
};

State& Dials()
{
    static State state;
    return state;
}

} // namespace

Dial::Dial(std::atomic<bool>& cancel) : m_cancel(cancel)
{
    State& s = Dials();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.dials.insert(this);
    // The check runs under the same lock as EndAll, so a dial is either in the set when EndAll
    // walks it or sees the raised count here; it cannot slip between the two.
    if (s.ending > 0) {
        m_ended.store(true);
        m_cancel.store(true);
    }
}

Dial::~Dial()
{
    State& s = Dials();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.dials.erase(this);
    // Wakes WaitUntilNone at once, so it does not wait out its 100 ms round.
    s.changed.notify_all();
}

void EndAll()
{
    State& s = Dials();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.ending;
    for (Dial* dial : s.dials) {
        dial->m_ended.store(true);
        dial->m_cancel.store(true);
    }
}

bool WaitUntilNone(const std::function<bool()>& giveUp)
{
    State& s = Dials();
    std::unique_lock<std::mutex> lock(s.mutex);
    while (!s.dials.empty()) {
        if (giveUp && giveUp())
            return false;
        // The wait is bounded, so giveUp is asked again about every 100 ms even when no dial ends.
        s.changed.wait_for(lock, std::chrono::milliseconds(100));
    }
    return true;
}

void Settle()
{
    State& s = Dials();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The count never drops below zero, so a Settle without an EndAll changes nothing; two EndAll
    // calls need two Settle calls before dials may run again.
    if (s.ending > 0)
        --s.ending;
}

int Count()
{
    State& s = Dials();
    std::lock_guard<std::mutex> lock(s.mutex);
    return static_cast<int>(s.dials.size());
}

} // namespace dialsunderway
