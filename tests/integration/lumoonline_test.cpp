// Online browsing periods against the gateway-server simulator, with a
// stand-in browser and main window: what the server hears, the events the
// main window gets, the heartbeat, the stop request and the reconnection.
#include <gtest/gtest.h>

#include "browsesink.h"
#include "integration/firefox.h"
#include "profiles.h"
#include "transfer/gatewaysim.h"
#include "transfer/ipglue.h"
#include "transfer/linkfixture.h"

using namespace profiles;
using browsing::TestSink;

namespace {

// Counts non-overlapping matches, because each search resumes just past the previous match. For
// example, "aa" in "aaaa" counts 2, not 3.
int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
        ++n;
    return n;
}

// How many "hrtb" the heartbeat calls numbered [from, to) send.
int SentHeartbeats(int from, int to)
{
    int n = 0;
    // Only calls whose number is a multiple of ten send a line. For example, calls 5 to 24 send
    // two, at 10 and at 20.
    for (int i = from; i < to; ++i)
        n += i % 10 == 0;
    return n;
}

// One row of the table. It gives the browsing mode, the simulator's switches, the persist setting,
// how the main window answers the launch, how long the browser runs and whether to ask for a stop.
// It also gives what must follow: the main window's requests, a message, the number of server
// connections and whether the last connection ended with BYE.
struct PeriodCase {
    const char* name;
    int mode;
    std::vector<std::string> simSwitches;
    bool persist;
    TestSink::Answer answer;
    // Expected login count on the simulator; 0 means nothing reaches the server, and the wire
    // checks are skipped.
    int browserMs; // 0: until the stop request
    bool stopWhileBrowsing;
    // expected
    std::vector<int> requests;
    std::string message;
    int connections;
    bool bye;
};

class OnlinePeriod : public ::testing::Test {
protected:
    // Short passes and a short answer wait keep each period to a few seconds, so that seven
    // periods fit in one test.
    void SetUp() override
    {
        CleanDataFolder();
        linktest::WriteNetIni();
        m_record = testenv::Home() + "/browser-argv.txt";
        CLumoThread::s_onlinePassMs = 300;
        CLumoThread::s_offlinePassMs = 300;
        CLumoThread::s_launchAnswerMs = 400;
        CLumoThread::s_searchPauseMs = 250;
    }
    void TearDown() override
    {
        // The thread's settings are static and shared by every test in the process, so the longer
        // values are put back for later tests.
        CLumoThread::s_onlinePassMs = 3000;
        CLumoThread::s_offlinePassMs = 1000;
        CLumoThread::s_launchAnswerMs = 30000;
    }
    std::string m_record;
};

TEST_F(OnlinePeriod, WhatTheServerAndTheMainWindowSee)
{
    const std::string syncError = "Lumo launch sync error.";
    const PeriodCase cases[] = {
        {"browser quits",
         BROWSE_ONLINE,
         {},
         false,
         TestSink::Answer::Start,
         1200,
         false,
         {ID_APP_HIDE_WINDOW, BROWSER_LAUNCH, BROWSER_ENDED},
         "",
         1,
         true},
        {"login refused",
         BROWSE_ONLINE,
         {"--refuse-logins"},
         false,
         TestSink::Answer::Start,
         1200,
         false,
         {ID_APP_HIDE_WINDOW, BROWSER_MESSAGE},
         "Connection failed: ERROR invalid login",
         1,
         false},
        {"stop request while browsing",
         BROWSE_ONLINE,
         {},
         false,
         TestSink::Answer::Start,
         0,
         true,
         {ID_APP_HIDE_WINDOW, BROWSER_LAUNCH, BROWSER_ENDED},
         "",
         1,
         true},
        {"link cut, persist on",
         BROWSE_ONLINE,
         {"--cut-after-logins", "1"},
         true,
         TestSink::Answer::Start,
         1500,
         false,
         {ID_APP_HIDE_WINDOW, BROWSER_LAUNCH, BROWSER_ENDED},
         "",
         2,
         true},
        {"launch failed",
         BROWSE_ONLINE,
         {},
         false,
         TestSink::Answer::Zero,
         0,
         false,
         {ID_APP_HIDE_WINDOW, BROWSER_LAUNCH, BROWSER_MESSAGE, BROWSER_ENDED},
         syncError,
         1,
         true},
        {"main window never answers",
         BROWSE_ONLINE,
         {},
         false,
         TestSink::Answer::Never,
         0,
         false,
         {ID_APP_HIDE_WINDOW, BROWSER_LAUNCH, BROWSER_MESSAGE, BROWSER_ENDED},
         syncError,
         1,
         true},
        {"offline",
         BROWSE_OFFLINE,
         {},
         false,
         TestSink::Answer::Start,
         600,
         false,
         {ID_APP_HIDE_WINDOW, BROWSER_LAUNCH, BROWSER_ENDED},
         "",
         0,
         false},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh simulator, so its connections are numbered from 1 and belong to
        // this case alone.
        gwsim::GatewaySim sim(testenv::Home() + "/gateway");
        sim.AddAccount("captain", "s3cret");
        ASSERT_TRUE(sim.Start(c.simSwitches)) << c.name;
        linktest::LinkSettings settings;
        settings.port = sim.Port();
        settings.type = 8; // a network: nothing to dial
        linktest::Apply(settings);
        auto& reg = GetRegistry();
        // The browser directory points at a program that writes its arguments to the record file.
        reg.WriteString("Misc", "firefoxdir", wxString::FromUTF8(FakeProgramDir("firefox", "firefox-bin")));
        // With persist on, a link cut after the first login is reopened. That is why the "link
        // cut" row expects two connections.
        reg.persist = c.persist;
        reg.compression = 1;
        reg.SaveLumo();
        // Removed so that a browser left over from an earlier case leaves no record behind.
        fs::remove(m_record);

        TestSink sink;
        sink.answer = c.answer;
        sink.browserMs = c.browserMs;
        sink.record = m_record;
        sink.thread = new CLumoThread(&sink, c.mode);
        // The heartbeat counter is process-wide and keeps counting across cases. Only the
        // difference over this period is compared with the wire.
        const int heartbeatsBefore = CIPGlue::HeartbeatCount();
        bool asked = false;
        // The callback runs repeatedly while the period is awaited. For the stop row it waits 700
        // ms after the browser appears, then asks for the stop once.
        sink.RunPeriod(30, [&] {
            if (c.stopWhileBrowsing && sink.browser > 0 && !asked) {
                std::this_thread::sleep_for(std::chrono::milliseconds(700));
                asked = true;
                sink.thread->RequestStop();
            }
        });
        const int heartbeatsAfter = CIPGlue::HeartbeatCount();
        delete sink.thread;
        // The browser's exit status, needed to tell a SIGTERM from the browser ending by itself.
        const int status = sink.Reap();

        EXPECT_EQ(sink.Requests(), c.requests) << c.name;
        if (!c.message.empty()) {
            bool found = false;
            // The expected message may sit anywhere among the events, so every event is scanned.
            for (const auto& e : sink.events)
                found = found || (e.first == BROWSER_MESSAGE && e.second == c.message);
            EXPECT_TRUE(found) << c.name << ": " << c.message;
        }
        // A stop request ends the browser with SIGTERM. A browser that was launched online and
        // said goodbye must instead have exited with status 0.
        if (c.stopWhileBrowsing) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << c.name << " " << status;
        } else if (sink.Requests().size() > 1 && c.answer == TestSink::Answer::Start && c.mode == BROWSE_ONLINE &&
                   c.bye) {
            EXPECT_EQ(status, 0) << c.name << ": the browser ended by itself";
        }

        // The simulator may record a connection slightly after the period ends, so the count is
        // waited for rather than read once.
        EXPECT_TRUE(sim.WaitFor([&] { return sim.Connections() == c.connections; })) << c.name;
        if (c.connections == 0)
            continue;
        std::string up;
        // Joins what the client sent on every connection, so the logins and heartbeats can be
        // counted over the whole period.
        for (int n = 1; n <= c.connections; ++n)
            up += sim.Up(n);
        // rfind with position 0 tests for a prefix: the first connection must open with this exact
        // login line.
        EXPECT_EQ(sim.Up(1).rfind("login captain s3cret m4.09 99 0\r\n", 0), 0u) << c.name << "\n" << sim.Up(1);
        // Each connection logs in once, so a reconnection after a cut adds exactly one more login.
        EXPECT_EQ(Count(up, "login "), c.connections) << c.name;
        const std::string last = sim.Up(c.connections);
        // Only the last connection is checked for the goodbye. When a link is cut, the earlier
        // connection ends without one.
        EXPECT_EQ(last.size() >= 5 && last.compare(last.size() - 5, 5, "BYE\r\n") == 0, c.bye) << c.name << last;
        // The heartbeat lines on the wire must equal the sends implied by the calls made in this
        // period, at one send per ten calls.
        EXPECT_EQ(Count(up, "hrtb\r\n"), SentHeartbeats(heartbeatsBefore, heartbeatsAfter)) << c.name;
        // With passes of 300 ms, a browser running at least 1200 ms gives the watch several
        // passes, each of which calls the heartbeat once.
        if (c.browserMs >= 1200 && c.bye) {
            EXPECT_GE(heartbeatsAfter - heartbeatsBefore, 2) << c.name << ": one call per pass\n" << up;
        }
    }
}

} // namespace
