// A transfer or password request destroyed while its thread is stuck where
// a cancel cannot reach (a device dialer that ignores the cancel flag):
// the destructor gives up after its join bound, the thread goes on alone on
// state it keeps itself, and nothing it does afterwards touches the freed
// owner or the event sink that went with it. The sanitized build turns any
// such touch into a failure.
#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <wx/app.h>
#include <wx/event.h>

#include <gtest/gtest.h>

#include "gatewaysim.h"
#include "linkfixture.h"
#include "mailservice/localservers.h"
#include "platform/events.h"
#include "support/testenv.h"
#include "transfer/dialerfactory.h"
#include "transfer/ippasswd.h"
#include "transfer/mailthread.h"

using namespace mailtest;
using Clock = std::chrono::steady_clock;

namespace {

// A dial that hangs until the test lets it go, whatever the cancel flag
// says, and then reports the network up.
struct StuckDevice {
    std::mutex mutex;
    std::condition_variable changed;
    bool dialling = false, released = false;
    int hangups = 0;

    template <class Pred> bool WaitFor(Pred pred)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), pred);
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
};

class StuckDialer : public DeviceDialer {
public:
    explicit StuckDialer(std::shared_ptr<StuckDevice> device) : m_device(std::move(device)) {}
    bool Dial(CInit&, const wxString&, int) override
    {
        std::unique_lock<std::mutex> lock(m_device->mutex);
        m_device->dialling = true;
        m_device->changed.notify_all();
        m_device->changed.wait(lock, [this] { return m_device->released; });
        return true;
    }
    bool Hangup(const DeviceCall&) override
    {
        std::lock_guard<std::mutex> lock(m_device->mutex);
        ++m_device->hangups;
        m_device->changed.notify_all();
        return true;
    }

private:
    std::shared_ptr<StuckDevice> m_device;
};

// Threads of this process now.
int ThreadCount()
{
    int n = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir))
            n += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    return n;
}

bool WaitForThreads(int count)
{
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (ThreadCount() > count) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class ThreadLifetimeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SeedConfig();
        linktest::WriteNetIni();
        device = std::make_shared<StuckDevice>();
        DialerFactory::Register(
            "at", [d = device](CIPGlue&, std::atomic<bool>*) { return std::make_unique<StuckDialer>(d); });
        sim.AddAccount("anna", "pw-anna");
        ASSERT_TRUE(sim.Start({"--silent"}));
        linktest::LinkSettings s = linktest::SimulatorAnna(sim.Port());
        s.type = 4; // an AT modem server: the link dials through the device
        linktest::Apply(s);
    }
    void TearDown() override
    {
        device->Release();
        DialerFactory::Unregister("at");
    }

    std::shared_ptr<StuckDevice> device;
    gwsim::GatewaySim sim{Data() + "/sim"};
};

TEST_F(ThreadLifetimeTest, OwnerDestroyedWhileItsThreadIsStuck)
{
    struct Case {
        const char* name;
        // Starts the worker with the sink; returns the owner to destroy.
        std::function<std::shared_ptr<void>(wxEvtHandler*)> start;
    };
    const std::vector<Case> cases = {
        {"transfer",
         [](wxEvtHandler* sink) {
             auto thread = std::make_shared<CMailThread>(sink);
             thread->SetJoinBound(std::chrono::milliseconds(200));
             return std::shared_ptr<void>(thread);
         }},
        {"password request",
         [](wxEvtHandler* sink) {
             auto request = std::make_shared<CIPPasswd>(sink, CIPPasswd::MODE_RECOVER, "anna", "", "");
             request->SetJoinBound(std::chrono::milliseconds(200));
             return std::shared_ptr<void>(request);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(device->mutex);
            device->dialling = device->released = false;
            device->hangups = 0;
        }
        const int threadsBefore = ThreadCount();
        // The sink goes with its owner, as the main window goes with the
        // threads it holds.
        auto sink = std::make_unique<wxEvtHandler>();
        std::shared_ptr<void> owner = c.start(sink.get());
        ASSERT_TRUE(device->WaitFor([this] { return device->dialling; }));

        // The bound, not the stuck dial, decides when the owner is gone.
        testenv::WaitForEnd(
            std::chrono::seconds(60),
            [&] {
                owner.reset();
                sink.reset();
            },
            c.name);

        // The thread goes on alone: the network comes up, the cancelled
        // link fails, is released (hung up) and the thread ends, and
        // nothing of that reaches what is gone.
        device->Release();
        EXPECT_TRUE(device->WaitFor([this] { return device->hangups > 0; }));
        EXPECT_TRUE(WaitForThreads(threadsBefore));
        wxTheApp->ProcessPendingEvents();
    }
}

} // namespace
