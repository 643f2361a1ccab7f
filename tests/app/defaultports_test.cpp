// The program on the local servers' default ports 1100 and 2500 (the one
// test that uses them; it runs alone on them).
#include <gtest/gtest.h>

#include "app/programrun.h"

using namespace programrun;

TEST(DefaultPorts, ServersListenAndLetGoOfTheirPorts)
{
    if (!PortIsFree(1100) || !PortIsFree(2500))
        GTEST_SKIP() << "ports 1100 and 2500 are used by something else on this machine";
    Display display;
    ASSERT_FALSE(display.Name().empty());
    Home home("");
    const pid_t pid = home.Launch(display, {});
    EXPECT_TRUE(Eventually([] { return !PortIsFree(1100) && !PortIsFree(2500); }));
    EXPECT_EQ(0, home.Hand(display, "kill"));
    EXPECT_NE(-2, WaitExit(pid, 60000)); // the end comes at once; room for a loaded machine
    Stop(pid);
    EXPECT_TRUE(PortIsFree(1100));
    EXPECT_TRUE(PortIsFree(2500));
}
