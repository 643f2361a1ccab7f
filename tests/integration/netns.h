// Running one test inside a private network namespace with only loopback
// up, so that a real browser or mail program started by it can reach
// nothing beyond this computer. A test starts with
// PELMO_IN_PRIVATE_NETWORK(): outside the namespace it runs the same test
// again inside one and reports its result; inside, the test goes on.
#pragma once

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "support/testenv.h"

namespace netns {

// The full name of the running test, for --gtest_filter.
inline std::string CurrentTest()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

// Whether a private network namespace can be made here; the reason when not.
inline std::string NamespaceMissing()
{
    if (testenv::Run("command -v unshare >/dev/null && command -v ip >/dev/null || test -x /usr/sbin/ip").status != 0)
        return "unshare or ip (iproute2) is not installed";
    auto r = testenv::Run("unshare -n sh -c 'ip link set lo up' 2>&1");
    if (r.status != 0)
        return "no private network namespace can be made here: " + r.out;
    return {};
}

// Runs the current test again inside a namespace with loopback up; returns
// its exit status and output.
inline testenv::RunResult RerunInside()
{
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = '\0';
    const std::string cmd = "unshare -n sh -c 'PATH=$PATH:/usr/sbin:/sbin; ip link set lo up && PELMO_IN_NETNS=1 "
                            "exec \"$0\" --gtest_filter=\"$1\"' " +
        testenv::ShellQuote(self) + " " + testenv::ShellQuote(CurrentTest()) + " 2>&1";
    return testenv::Run(cmd);
}

} // namespace netns

// Put at the start of a test that must run in a private network namespace.
#define PELMO_IN_PRIVATE_NETWORK()                                                                                     \
    do {                                                                                                               \
        if (!std::getenv("PELMO_IN_NETNS")) {                                                                          \
            const std::string missing = netns::NamespaceMissing();                                                     \
            if (!missing.empty())                                                                                      \
                GTEST_SKIP() << missing;                                                                               \
            const auto inside = netns::RerunInside();                                                                  \
            if (inside.out.find("[  SKIPPED ] 1 test") != std::string::npos)                                           \
                GTEST_SKIP() << inside.out;                                                                            \
            EXPECT_EQ(inside.status, 0) << inside.out;                                                                 \
            return;                                                                                                    \
        }                                                                                                              \
    } while (0)
