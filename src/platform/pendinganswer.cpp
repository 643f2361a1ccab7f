/*
 * Both sides of one shared yes/no question, guarded by one mutex. Give records the first answer
 * and wakes the waiter. Wait loops in slices, checking the stop condition, then the answer, then
 * the deadline. Once Wait gives up it marks the question abandoned, and from then on Give refuses
 * any answer.
 */
#include "platform/pendinganswer.h"

#include <algorithm>

bool PendingAnswer::Give(bool yes)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_abandoned || m_answer)
            return false;
        m_answer = yes;
    }
    m_answered.notify_all();
    return true;
}

bool PendingAnswer::Abandoned() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_abandoned;
}

WorkerAnswer PendingAnswer::Wait(std::chrono::milliseconds bound, const std::function<bool()>& stopped)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (stopped && stopped()) {
            m_abandoned = true;
            return WorkerAnswer::kStopped;
        }
        if (m_answer)
            return *m_answer ? WorkerAnswer::kYes : WorkerAnswer::kNo;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            m_abandoned = true;
            return WorkerAnswer::kUnanswered;
        }
        // The slice is cut to what is left of the bound, so a bound of 250 ms waits 100, then 100,
        // then 50.
        m_answered.wait_for(lock, std::min<std::chrono::steady_clock::duration>(kSlice, deadline - now));
    }
}
