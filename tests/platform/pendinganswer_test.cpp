// The question a worker waits on: the answer given on another thread ends
// the wait, a stop ends it as a stop (and wins over an answer), no answer
// ends it at the bound, and whatever comes after the worker gave up counts
// for nothing.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "platform/pendinganswer.h"

using namespace std::chrono_literals;

namespace {

// Long enough never to end a wait that something else is meant to end.
constexpr std::chrono::milliseconds kNever = 10min;

// The stop condition of a waiter; it also tells the test that the wait
// has begun.
struct Waiter {
    std::atomic<bool> waiting{false};
    std::atomic<bool> stop{false};
    std::function<bool()> Stopped()
    {
        return [this] {
            waiting = true;
            return stop.load();
        };
    }
    void AwaitWaiting() const
    {
        while (!waiting.load())
            std::this_thread::yield();
    }
};

} // namespace

TEST(PendingAnswer, AnswerFromAnotherThreadEndsTheWait)
{
    for (bool yes : {true, false}) {
        SCOPED_TRACE(yes);
        PendingAnswer pending;
        Waiter waiter;
        std::thread gui([&] {
            waiter.AwaitWaiting();
            EXPECT_TRUE(pending.Give(yes));
        });
        EXPECT_EQ(pending.Wait(kNever, waiter.Stopped()), yes ? WorkerAnswer::kYes : WorkerAnswer::kNo);
        gui.join();
        EXPECT_FALSE(pending.Abandoned());
        EXPECT_FALSE(pending.Give(!yes)); // the first answer counts
    }
}

TEST(PendingAnswer, AnswerGivenBeforeTheWaitIsTakenAtOnce)
{
    PendingAnswer pending;
    EXPECT_TRUE(pending.Give(false));
    EXPECT_EQ(pending.Wait(kNever, nullptr), WorkerAnswer::kNo);
}

TEST(PendingAnswer, StopEndsTheWaitAndAbandonsTheQuestion)
{
    PendingAnswer pending;
    Waiter waiter;
    std::thread stopper([&] {
        waiter.AwaitWaiting();
        waiter.stop = true;
    });
    EXPECT_EQ(pending.Wait(kNever, waiter.Stopped()), WorkerAnswer::kStopped);
    stopper.join();
    EXPECT_TRUE(pending.Abandoned());
    EXPECT_FALSE(pending.Give(true)); // a late Yes changes nothing
}

TEST(PendingAnswer, StopWinsOverAnAnswerAlreadyThere)
{
    PendingAnswer pending;
    pending.Give(true);
    EXPECT_EQ(pending.Wait(kNever, [] { return true; }), WorkerAnswer::kStopped);
    EXPECT_TRUE(pending.Abandoned());
}

TEST(PendingAnswer, NoAnswerEndsTheWaitAtTheBoundNotBefore)
{
    PendingAnswer pending;
    const auto bound = 3 * PendingAnswer::kSlice + 50ms;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(pending.Wait(bound, [] { return false; }), WorkerAnswer::kUnanswered);
    EXPECT_GE(std::chrono::steady_clock::now() - start, bound);
    EXPECT_TRUE(pending.Abandoned());
    EXPECT_FALSE(pending.Give(true));
}
