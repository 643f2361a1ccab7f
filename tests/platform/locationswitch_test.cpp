// The network-location switch: nothing to do on Linux; a switching tool runs
// with the location as one argument (no shell), and its wait is bounded.
#include <chrono>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/locationswitch.h"
#include "support/testenv.h"

TEST(LocationSwitch, WithoutAToolNothingRuns)
{
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(LocationSwitch().Switch("Satellite"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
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
    const std::string tool = testenv::WriteText(testenv::Home() + "/hang", "#!/bin/sh\nexec sleep 30\n");
    ::chmod(tool.c_str(), 0755);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(LocationSwitch(tool, 300, 0).Switch("Satellite"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}
