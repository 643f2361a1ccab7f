// The network-location switch: nothing to do on Linux; a switching tool runs
// with the location as one argument (no shell), and its wait is bounded.
#include <chrono>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/locationswitch.h"
#include "support/testenv.h"

TEST(LocationSwitch, WithoutAToolNothingRuns)
{
    // Not even the settling pause, made long here: a switch that paused
    // would take an hour.
    bool switched = false;
    testenv::WaitForEnd(
        std::chrono::seconds(60), [&] { switched = LocationSwitch({}, 10000, 3600000).Switch("Satellite"); },
        "the switch without a tool");
    EXPECT_TRUE(switched);
}

TEST(LocationSwitch, TheToolGetsTheLocationAsOneArgument)
{
    const std::string out = testenv::Home() + "/args";
    const std::string tool = testenv::WriteText(
        testenv::Home() + "/switch", "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > " + testenv::ShellQuote(out) + "\n");
    ::chmod(tool.c_str(), 0755);
    EXPECT_TRUE(LocationSwitch(tool, 5000, 0).Switch("Sat 'one'; touch x"));
    EXPECT_EQ(testenv::ReadText(out), "1|Sat 'one'; touch x|");
}

TEST(LocationSwitch, AToolThatHangsIsStoppedInTime)
{
    // The tool would hang for an hour; the switch gives up after its
    // 300 ms.
    const std::string tool = testenv::WriteText(testenv::Home() + "/hang", "#!/bin/sh\nexec sleep 3600\n");
    ::chmod(tool.c_str(), 0755);
    bool switched = true;
    testenv::WaitForEnd(
        std::chrono::seconds(60), [&] { switched = LocationSwitch(tool, 300, 0).Switch("Satellite"); },
        "the switch with a hanging tool");
    EXPECT_FALSE(switched);
}
