// A stand-in for the main window in the browsing tests: it records the
// browsing thread's events and answers each launch request by starting the
// launch text (the recording stand-in browser) and handing back its id, or
// with a fixed answer, or not at all.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>
#include <wx/event.h>

#include "integration/lumothread.h"
#include "platform/events.h"
#include "platform/process.h"
#include "support/testenv.h"

namespace browsing {

class TestSink : public wxEvtHandler {
public:
    enum class Answer { Start, StartUnknownId, Zero, UnknownIdNothingStarted, Never };

    Answer answer = Answer::Start;
    int browserMs = 0;  // how long the started browser stays; 0: until SIGTERM
    std::string record; // where the stand-in browser writes its arguments
    CLumoThread* thread = nullptr;
    std::vector<std::pair<int, std::string>> events;
    pid_t browser = -1;

    TestSink()
    {
        Bind(wxEVT_THREAD, &TestSink::OnEvent, this, EVT_BROWSER);
        Bind(wxEVT_THREAD, &TestSink::OnEvent, this, ID_APP_HIDE_WINDOW);
    }

    // Runs the thread and answers its events until it ends (at most
    // `seconds`); `during` runs once per pass while it runs.
    void RunPeriod(int seconds, const std::function<void()>& during = {})
    {
        ASSERT_EQ(thread->Run(), wxTHREAD_NO_ERROR);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (thread->IsRunning() && std::chrono::steady_clock::now() < end) {
            Pump();
            if (during)
                during();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_FALSE(thread->IsRunning()) << "the period did not end";
        thread->RequestStop();
        thread->Wait();
        Pump();
    }

    void Pump()
    {
        for (;;) {
            bool pending;
            {
                wxCriticalSectionLocker lock(m_pendingEventsLock);
                pending = m_pendingEvents && !m_pendingEvents->IsEmpty();
            }
            if (!pending)
                return;
            ProcessPendingEvents();
        }
    }

    // Reaps the stand-in browser once it has ended (a signal sent just
    // before the period ended may still be on its way); its wait status, or
    // -2 when it was still running after `seconds` and had to be killed.
    int Reap(int seconds = 30)
    {
        int status = -1;
        if (browser > 0) {
            status = testenv::WaitChild(browser, seconds * 1000);
            if (status == -2) {
                ::kill(browser, SIGKILL);
                ::waitpid(browser, &status, 0);
                status = -2;
            }
            browser = -1;
        }
        return status;
    }

    std::vector<int> Requests() const
    {
        std::vector<int> out;
        for (const auto& e : events)
            out.push_back(e.first);
        return out;
    }

private:
    void OnEvent(wxThreadEvent& event)
    {
        if (event.GetId() == ID_APP_HIDE_WINDOW) {
            events.emplace_back(ID_APP_HIDE_WINDOW, "");
            return;
        }
        events.emplace_back(event.GetInt(), event.GetString().utf8_string());
        if (event.GetInt() != BROWSER_LAUNCH)
            return;
        switch (answer) {
        case Answer::Zero: thread->SetLaunchedPid(0); return;
        case Answer::UnknownIdNothingStarted: thread->SetLaunchedPid(-1); return;
        case Answer::Never: return;
        default: break;
        }
        ::setenv("PELMO_ARGV_RECORD", record.c_str(), 1);
        if (browserMs > 0)
            ::setenv("PELMO_ARGV_STAY_MS", std::to_string(browserMs).c_str(), 1);
        else
            ::setenv("PELMO_ARGV_STAY", "1", 1);
        browser = proc::Spawn({event.GetString().utf8_string()});
        ::unsetenv("PELMO_ARGV_RECORD");
        ::unsetenv("PELMO_ARGV_STAY_MS");
        ::unsetenv("PELMO_ARGV_STAY");
        thread->SetLaunchedPid(answer == Answer::StartUnknownId ? -1 : browser);
    }
};

} // namespace browsing
