/*
 * Checks the proxy port for each compression level, including level 3's -1 and 0 for any
 * out-of-range level.
 */
#include <gtest/gtest.h>

#include "integration/lumo.h"

TEST(LumoProxyPort, Table)
{
    const std::pair<int, int> cases[] = {{0, 3119}, {1, 3120}, {2, 3121}, {3, -1}, {4, 0}, {-1, 0}, {1000, 0}};
    for (auto [level, port] : cases)
        EXPECT_EQ(CLumo::ProxyPortForCompression(static_cast<unsigned>(level)), port) << level;
}
