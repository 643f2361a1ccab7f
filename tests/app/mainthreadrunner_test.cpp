// Work run on the GUI thread for worker threads.
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <vector>
#include <wx/app.h>

#include "app/core/mainthreadrunner.h"
#include "platform/events.h"
#include "support/testenv.h"

namespace {

// Stands in for the application's handler: thread events with ID_APP_RUN_COMMAND go to
// CMainThreadRunner::Serve, so a queued request runs only when this thread processes pending
// events.
class Application : public wxEvtHandler {
public:
    Application()
    {
        Bind(
            wxEVT_THREAD, [](wxThreadEvent& e) { CMainThreadRunner::Serve(e); }, ID_APP_RUN_COMMAND);
    }
};

} // namespace

TEST(MainThreadRunner, SeveralWorkersEachGetTheirOwnAnswer)
{
    Application app;
    CMainThreadRunner runner(&app);
    const std::thread::id mainId = std::this_thread::get_id();
    constexpr int kWorkers = 8;
    std::vector<int> answers(kWorkers, -1);
    std::atomic<int> ranOnMain{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < kWorkers; ++i) {
        // Each worker blocks inside Run until the main thread serves its request.
        workers.emplace_back([&, i] {
            const bool r = runner.Run([&, i] {
                if (std::this_thread::get_id() == mainId)
                    ++ranOnMain;
                // Even workers get true and odd ones false, so eight answers of 1,0,1,0,... show
                // that no worker received another's result.
                return i % 2 == 0;
            });
            answers[i] = r ? 1 : 0;
            ++finished;
        });
    }
    // Without this pumping no request would be served and the workers would never finish; the
    // 30-second limit keeps a hang from stalling the test.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (finished.load() < kWorkers && std::chrono::steady_clock::now() < end) {
        wxTheApp->ProcessPendingEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (auto& t : workers)
        t.join();
    EXPECT_EQ(kWorkers, ranOnMain.load());
    for (int i = 0; i < kWorkers; ++i)
        EXPECT_EQ(i % 2 == 0 ? 1 : 0, answers[i]) << i;
}

TEST(MainThreadRunner, OnTheGuiThreadItRunsAtOnce)
{
    // With no handler, a Run called on the GUI thread must run the function itself.
    CMainThreadRunner runner(nullptr);
    bool ran = false;
    EXPECT_TRUE(runner.Run([&] { return ran = true; }));
    EXPECT_TRUE(ran);
}

TEST(MainThreadRunner, ClosingEndsAWaitThatNobodyServes)
{
    Application app;
    CMainThreadRunner runner(&app);
    std::atomic<int> result{-1};
    std::thread worker([&] { result = runner.Run([] { return true; }) ? 1 : 0; });
    // Nothing pumps events here, so the worker's request stays queued and unanswered.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(-1, result.load()); // still waiting: nothing served it
    // Close ends the waiting Run with false, so result becomes 0.
    runner.Close();
    worker.join();
    EXPECT_EQ(0, result.load());
    // The queued request is dropped unanswered; new ones are refused.
    wxTheApp->ProcessPendingEvents();
    EXPECT_FALSE(runner.Run([] { return true; }));
}
