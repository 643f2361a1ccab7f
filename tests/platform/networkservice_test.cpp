// Status names of the dial-up service, and the scripted stand-in of the
// service that the server link's tests dial with.
#include <gtest/gtest.h>

#include "platform/networkservice.h"
#include "support/fakenetworkservice.h"

// Each status code maps to a fixed name, and values just past either end of a table (4 and -2, 14
// and -1) get the fallback name, which is "Unknown" for the service but lowercase "unknown" for
// PPP.
TEST(NetworkService, StatusNames)
{
    const std::pair<int, const char*> services[] = {
        {-1, "Invalid"},
        {0, "Disconnected"},
        {1, "Connecting"},
        {2, "Connection Connected"},
        {3, "Connection Disconnecting"},
        {4, "Unknown"},
        {-2, "Unknown"},
    };
    for (auto [value, name] : services)
        EXPECT_STREQ(ServiceStatusName(value), name) << value;
    const std::pair<int, const char*> ppp[] = {
        {0, "PPP Disconnected"},
        {1, "PPP Initializing"},
        {2, "PPP Connecting Link"},
        {3, "PPP Dial On Traffic"},
        {4, "PPP Negotiating Link"},
        {5, "PPP Authenticating"},
        {6, "PPP Waiting For Call Back"},
        {7, "PPP Negotiating Network"},
        {8, "PPP Connected"},
        {9, "PPP Terminating"},
        {10, "PPP Disconnecting Link"},
        {11, "PPP Holding Link Off"},
        {12, "PPP Suspended"},
        {13, "PPP Waiting For Redial"},
        {14, "unknown"},
        {-1, "unknown"},
    };
    for (auto [value, name] : ppp)
        EXPECT_STREQ(PppStatusName(value), name) << value;
}

// What a poll through the interface sees of each script: one reading per
// Status() call, the last one repeating, the stop's readings after Stop.
TEST(NetworkService, TheFakePlaysItsScript)
{
    using Reading = testenv::FakeNetworkService::Reading;
    // script is read one entry per poll; afterStop takes over once Stop is called; pollsBeforeStop
    // is the poll index just before which Stop is called; want is the whole sequence the polls
    // must see.
    struct Row {
        const char* what;
        std::vector<Reading> script;
        std::vector<Reading> afterStop;
        int pollsBeforeStop;
        std::vector<Reading> want;
    } rows[] = {
        {"connects", {{1, 2}, {1, 5}, {2, 8}}, {}, 4, {{1, 2}, {1, 5}, {2, 8}, {2, 8}}},
        {"fails", {{1, 2}, {0, 0}}, {}, 3, {{1, 2}, {0, 0}, {0, 0}}},
        {"stops", {{2, 8}}, {{3, 9}, {0, 0}}, 1, {{2, 8}, {3, 9}, {0, 0}, {0, 0}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        testenv::FakeNetworkService fake;
        fake.script = r.script;
        // An empty afterStop leaves the fake's own setting untouched.
        if (!r.afterStop.empty())
            fake.afterStop = r.afterStop;
        std::string error;
        ASSERT_TRUE(fake.Start(DialOptions{"sat", "u", "p", "1"}, error));
        std::vector<Reading> seen;
        for (size_t i = 0; i < r.want.size(); ++i) {
            // In "stops", 1 means only poll 0 reads the script's {2,8}, then {3,9}, {0,0} and a
            // repeated {0,0}. In the other rows the index equals want's size, so Stop is never
            // called.
            if (static_cast<int>(i) == r.pollsBeforeStop) {
                ASSERT_TRUE(fake.Stop(error));
            }
            const int status = fake.Status();
            seen.push_back({status, fake.PppStatus()});
        }
        ASSERT_EQ(seen.size(), r.want.size());
        for (size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].status, r.want[i].status) << i;
            EXPECT_EQ(seen[i].ppp, r.want[i].ppp) << i;
        }
        // Each row starts the fake once, so exactly one recorded start is expected.
        EXPECT_EQ(fake.Starts().size(), 1u);
    }

    // A fake set to refuse returns false and hands its error text back through the out parameter.
    testenv::FakeNetworkService refusing;
    refusing.startResult = false;
    refusing.startError = "no modem";
    std::string error;
    EXPECT_FALSE(refusing.Start(DialOptions{}, error));
    EXPECT_EQ(error, "no modem");
}
