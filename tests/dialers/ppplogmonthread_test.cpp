// The PPP log monitor following a file that the test writes like pppd.
#include <fstream>

#include <gtest/gtest.h>

#include "dialers/ppplogmonthread.h"
#include "dialtest.h"

using dialtest::FakeOwner;

namespace {

void Append(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::app | std::ios::binary) << text;
}

// Waits a few passes of the monitor: where nothing may change, or where
// the next step needs the monitor to have looked at the file once more.
void Passes(int passes = 3) { wxMilliSleep(static_cast<unsigned long>(passes * CPPPLogMonThread::kPassMs)); }

std::vector<std::string> PppLines(const FakeOwner& owner)
{
    std::vector<std::string> out;
    for (auto& l : owner.Lines())
        if (l.rfind("     PPP ", 0) == 0)
            out.push_back(l.substr(9));
    return out;
}

TEST(PPPLogMonitor, FollowsTheFile)
{
    const std::string path = testenv::DataDir() + "/ppp.log";
    struct Step {
        const char* what;
        std::string action;                // "append:<text>" or "truncate:<text>"
        std::vector<std::string> expected; // all lines copied so far
    };
    testenv::WriteText(path, "Dec 12 10:00:00 : old line before the monitor\n");
    FakeOwner owner;
    CPPPLogMonThread monitor(&owner, wxString::FromUTF8(path));
    ASSERT_TRUE(monitor.IsEnabled());
    const Step steps[] = {
        {"old lines are not copied", "append:", {}},
        {"prefix up to the first colon-blank goes",
         "append:Dec 12 10:00:01 : Connect: ppp0 <--> /dev/ttyUSB0\n",
         {"Connect: ppp0 <--> /dev/ttyUSB0"}},
        {"a line without colon-blank is copied whole; CR LF and CR end lines; empty lines are skipped",
         "append:no separator here\r\n\nsecond\rthird\n",
         {"Connect: ppp0 <--> /dev/ttyUSB0", "no separator here", "second", "third"}},
        {"a line is copied in pieces without losing a byte",
         "append:half a li",
         {"Connect: ppp0 <--> /dev/ttyUSB0", "no separator here", "second", "third", "half a li"}},
        {"the rest of it",
         "append:ne then the rest\n",
         {"Connect: ppp0 <--> /dev/ttyUSB0", "no separator here", "second", "third", "half a li", "ne then the rest"}},
        {"a cut file resumes from its new end",
         "truncate:x: after the cut\n",
         {"Connect: ppp0 <--> /dev/ttyUSB0", "no separator here", "second", "third", "half a li", "ne then the rest"}},
        {"and goes on from there",
         "append:y: next\n",
         {"Connect: ppp0 <--> /dev/ttyUSB0", "no separator here", "second", "third", "half a li", "ne then the rest",
          "next"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        const auto colon = s.action.find(':');
        const std::string kind = s.action.substr(0, colon), text = s.action.substr(colon + 1);
        if (kind == "truncate")
            testenv::WriteText(path, text);
        else
            Append(path, text);
        if (s.expected.size() > PppLines(owner).size()) {
            // New lines: wait for them, however slowly the machine runs.
            for (int waited = 0; waited < 30000 && PppLines(owner).size() < s.expected.size(); waited += 20)
                wxMilliSleep(20);
        } else {
            // Nothing to copy: the monitor must still have seen the change
            // (a cut) before the next step writes.
            Passes(kind == "truncate" ? 10 : 3);
        }
        EXPECT_EQ(PppLines(owner), s.expected);
    }
    monitor.Stop();
    Append(path, "z: after the stop\n");
    Passes();
    EXPECT_EQ(PppLines(owner).size(), 7u);
}

TEST(PPPLogMonitor, MissingFile)
{
    FakeOwner owner;
    const std::string path = testenv::DataDir() + "/no-such-ppp.log";
    {
        CPPPLogMonThread monitor(&owner, wxString::FromUTF8(path));
        EXPECT_FALSE(monitor.IsEnabled());
        monitor.Stop();
    }
    EXPECT_EQ(owner.Lines(), std::vector<std::string>{"Can find or open pppd log file \"" + path + "\""});
}

} // namespace
