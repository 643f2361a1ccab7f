// Browsing periods with a stand-in browser and a stand-in main window: the
// events in their order, the launch answers, the stop request.
#include <gtest/gtest.h>

#include "browsesink.h"
#include "integration/firefox.h"
#include "profiles.h"

using namespace profiles;
using browsing::TestSink;

namespace {

// Each test starts from an empty data folder, with the browser directory set to a program that
// records its arguments.
class BrowsingPeriod : public ::testing::Test {
protected:
    void SetUp() override
    {
        CleanDataFolder();
        GetRegistry().WriteString("Misc", "firefoxdir", wxString::FromUTF8(FakeProgramDir("firefox", "firefox-bin")));
        GetRegistry().compression = 1;
        m_record = testenv::Home() + "/browser-argv.txt";
        fs::remove(m_record);
        // Each test starts from a long launch-answer wait; the offline test shortens it itself.
        CLumoThread::s_launchAnswerMs = 30000;
        CLumoThread::s_searchPauseMs = 250;
        CLumoThread::s_offlinePassMs = 1000;
    }
    std::string m_record;
};

const std::string kSyncError = "Lumo launch sync error.";

TEST_F(BrowsingPeriod, OfflinePeriods)
{
    struct Case {
        const char* name;
        TestSink::Answer answer;
        int browserMs;
        // The two fixed opening events are left out of the tail and added when the expected list
        // is built.
        std::vector<std::pair<int, std::string>> tail; // events after the launch request
        // Whether the browser process actually ran and left a record of its arguments.
        bool started;
    };
    const Case cases[] = {
        {"browser quits", TestSink::Answer::Start, 600, {{BROWSER_ENDED, ""}}, true},
        {"started without an id, found on our profile",
         TestSink::Answer::StartUnknownId,
         600,
         {{BROWSER_ENDED, ""}},
         true},
        {"launch failed", TestSink::Answer::Zero, 0, {{BROWSER_MESSAGE, kSyncError}, {BROWSER_ENDED, ""}}, false},
        {"no answer", TestSink::Answer::Never, 0, {{BROWSER_MESSAGE, kSyncError}, {BROWSER_ENDED, ""}}, false},
        {"no id and nothing found",
         TestSink::Answer::UnknownIdNothingStarted,
         0,
         {{BROWSER_MESSAGE, kSyncError}, {BROWSER_MESSAGE, "Offline error: Unable to execute Lumo"}},
         false},
    };
    // A 400 ms answer wait lets the "no answer" and "launch failed" rows end quickly. A 5 ms
    // search pause keeps the lookup for an unknown id short.
    CLumoThread::s_launchAnswerMs = 400;
    CLumoThread::s_searchPauseMs = 5;
    for (const auto& c : cases) {
        // Cleared for every row, so the not-started check cannot see a record left by an earlier
        // row.
        fs::remove(m_record);
        TestSink sink;
        sink.answer = c.answer;
        sink.browserMs = c.browserMs;
        sink.record = m_record;
        sink.thread = new CLumoThread(&sink, BROWSE_OFFLINE);
        // The offline launcher's path is the payload the BROWSER_LAUNCH event must carry.
        const std::string offline = sink.thread->Browser().OfflineLauncher().utf8_string();
        // Without a browser that ends, nothing ends the period: it ending
        // at all within the wait is the browser's end being seen.
        sink.RunPeriod(60);
        delete sink.thread;

        // Every row opens with hiding the window and then the launch request, before its own tail.
        std::vector<std::pair<int, std::string>> expected{{ID_APP_HIDE_WINDOW, ""}, {BROWSER_LAUNCH, offline}};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(sink.events, expected) << c.name;
        // The offline preference is written into the profile even for rows where the browser never
        // starts.
        const std::string prefs = testenv::ReadText(testenv::DataDir() + "/profile.Lumo/prefs.js");
        EXPECT_NE(prefs.find("user_pref(\"browser.offline\", true);"), std::string::npos) << c.name;
        if (c.started) {
            EXPECT_EQ(sink.Reap(), 0) << c.name << ": the browser ended by itself";
            const auto runs = Recorded(m_record);
            ASSERT_EQ(runs.size(), 1u) << c.name;
            // The fourth recorded argument is the offline switch.
            EXPECT_EQ(runs[0][3], "-offline");
        } else {
            // A browser that never started wrote no record.
            EXPECT_FALSE(testenv::Exists(m_record)) << c.name;
        }
    }
}

TEST_F(BrowsingPeriod, StopRequestEndsTheBrowser)
{
    // A pass of the watch far longer than the wait for the period's end:
    // only a sleep that the request wakes ends the period within it.
    CLumoThread::s_offlinePassMs = 10 * 60 * 1000;
    TestSink sink;
    sink.record = m_record;
    sink.thread = new CLumoThread(&sink, BROWSE_OFFLINE);
    bool asked = false;
    // The browser field becoming positive shows the browser was launched; the stop is asked only
    // once.
    sink.RunPeriod(120, [&] {
        if (sink.browser > 0 && !asked) {
            asked = true;
            sink.thread->RequestStop();
        }
    });
    EXPECT_TRUE(asked);
    delete sink.thread;
    const int status = sink.Reap();
    // The period ended because the stop request sent SIGTERM to the browser, not because the
    // browser exited.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    ASSERT_FALSE(sink.events.empty());
    // Even a stopped period still ends with BROWSER_ENDED as its last event.
    EXPECT_EQ(sink.events.back().first, BROWSER_ENDED);
}

TEST_F(BrowsingPeriod, MissingBrowserOnlyEnds)
{
    // Removing the program makes the browser count as not installed.
    fs::remove(testenv::DataDir() + "/programs/firefox/firefox-bin");
    TestSink sink;
    sink.thread = new CLumoThread(&sink, BROWSE_ONLINE);
    EXPECT_FALSE(sink.thread->IsBrowserInstalled());
    sink.RunPeriod(10);
    delete sink.thread;
    // Without a browser the period does not hide the window or ask for a launch: BROWSER_ENDED is
    // its only request.
    EXPECT_EQ(sink.Requests(), std::vector<int>{BROWSER_ENDED});
}

} // namespace
