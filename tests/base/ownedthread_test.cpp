// The owned thread: a stop request reaches the entry, a join gives up at
// its bound (and the entry, holding its own state, runs on unharmed), and
// an exception that leaves the entry is logged, not the end of the program.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>
#include <wx/app.h>
#include <wx/log.h>

#include <gtest/gtest.h>

#include "base/ownedthread.h"
#include "support/logcapture.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testenv::CaptureLog;

namespace {

// A latch the entries wait on; the entry holds it by shared_ptr.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false, entered = false, finished = false;
    void Set(bool Gate::*flag)
    {
        std::lock_guard<std::mutex> lock(mutex);
        this->*flag = true;
        cv.notify_all();
    }
    bool WaitFor(bool Gate::*flag)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, 30s, [&] { return this->*flag; });
    }
};

TEST(OwnedThread, StopJoinAndExceptionBarrier)
{
    enum Kind { kStopsOnRequest, kIgnoresStop, kThrowsStd, kThrowsOther };
    struct Case {
        const char* name;
        Kind kind;
        bool joinedWithinBound; // StopAndJoin within its bound
        const char* logged;     // expected in the log ("" = nothing)
    };
    const std::vector<Case> cases = {
        {"stops on request", kStopsOnRequest, true, ""},
        {"ignores the stop request", kIgnoresStop, false, "Worker: the thread did not end in time"},
        {"throws a standard exception", kThrowsStd, true, "Worker: unexpected error: broken pipe dream"},
        {"throws something else", kThrowsOther, true, "Worker: unexpected error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureLog log;
        auto gate = std::make_shared<Gate>();
        auto thread = std::make_unique<OwnedThread>();
        // A thread that ends is given all the time a loaded machine may
        // need; the one that ignores the request, a short bound to miss.
        thread->SetJoinBound(c.joinedWithinBound ? 30s : 100ms);
        thread->Start("Worker", [gate, kind = c.kind](std::stop_token token) {
            gate->Set(&Gate::entered);
            switch (kind) {
            case kStopsOnRequest:
                while (OwnedThread::SleepFor(token, 60s)) {}
                break;
            case kIgnoresStop: {
                std::unique_lock<std::mutex> lock(gate->mutex);
                gate->cv.wait(lock, [&] { return gate->open; });
                break;
            }
            case kThrowsStd: throw std::runtime_error("broken pipe dream");
            case kThrowsOther: throw 42;
            }
            gate->Set(&Gate::finished);
        });
        ASSERT_TRUE(gate->WaitFor(&Gate::entered));

        const auto t0 = Clock::now();
        EXPECT_EQ(thread->StopAndJoin(), c.joinedWithinBound);
        EXPECT_LT(Clock::now() - t0, 60s);
        EXPECT_TRUE(thread->StopRequested());
        // Destroying the object never waits for a thread it let go.
        thread.reset();
        if (!c.joinedWithinBound) {
            gate->Set(&Gate::open);
            EXPECT_TRUE(gate->WaitFor(&Gate::finished));
        }
        const std::string text = log.Text();
        if (*c.logged)
            EXPECT_NE(text.find(c.logged), std::string::npos) << text;
        else
            EXPECT_EQ(text, "");
    }
}

TEST(OwnedThread, JoinWaitsOnlyUpToItsBound)
{
    auto gate = std::make_shared<Gate>();
    OwnedThread thread("Worker", [gate](std::stop_token) {
        std::unique_lock<std::mutex> lock(gate->mutex);
        gate->entered = true;
        gate->cv.notify_all();
        gate->cv.wait(lock, [&] { return gate->open; });
    });
    ASSERT_TRUE(gate->WaitFor(&Gate::entered));
    EXPECT_FALSE(thread.Join(50ms));
    EXPECT_TRUE(thread.Running());
    gate->Set(&Gate::open);
    EXPECT_TRUE(thread.Join(30s));
    EXPECT_FALSE(thread.Running());
    // Nothing left to wait for.
    EXPECT_TRUE(thread.Join(0ms));
    EXPECT_TRUE(thread.StopAndJoin());
}

// The end of the program waits for every entry still running, also one
// whose owner gave up on it.
TEST(OwnedThread, WaitForAllIncludesThreadsLetGo)
{
    CaptureLog log;
    auto gate = std::make_shared<Gate>();
    {
        OwnedThread thread;
        thread.SetJoinBound(50ms);
        thread.Start("Worker", [gate](std::stop_token) {
            gate->Set(&Gate::entered);
            std::unique_lock<std::mutex> lock(gate->mutex);
            gate->cv.wait(lock, [&] { return gate->open; });
        });
        ASSERT_TRUE(gate->WaitFor(&Gate::entered));
    } // let go
    EXPECT_FALSE(OwnedThread::WaitForAll(50ms));
    gate->Set(&Gate::open);
    EXPECT_TRUE(OwnedThread::WaitForAll(30s));
}

TEST(OwnedThread, NeverStartedHasNothingToJoin)
{
    OwnedThread thread;
    EXPECT_FALSE(thread.Running());
    EXPECT_TRUE(thread.StopAndJoin());
}

TEST(EventGate, PassesQueuedEventsUntilClosed)
{
    std::vector<int> seen;
    wxEvtHandler target;
    target.Bind(wxEVT_THREAD, [&](wxThreadEvent& e) { seen.push_back(e.GetInt()); });
    EventGate gate(&target);
    for (int i : {1, 2}) {
        auto* event = new wxThreadEvent(wxEVT_THREAD);
        event->SetInt(i);
        wxQueueEvent(&gate, event);
    }
    gate.Close();
    auto* late = new wxThreadEvent(wxEVT_THREAD);
    late->SetInt(3);
    wxQueueEvent(&gate, late);
    wxThreadEvent copy(wxEVT_THREAD);
    copy.SetInt(4);
    gate.AddPendingEvent(copy);
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

} // namespace
