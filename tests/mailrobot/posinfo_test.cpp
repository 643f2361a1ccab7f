/*
 * Checks how CPosInfo turns decimal degrees into degree-and-minute text with a hemisphere letter,
 * and how it stores a broken-down UTC date and prints it with the position. Both tests set the
 * public fields directly and read back only the formatted text or the stored ticks.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "mailrobot/posinfo.h"
#include "support/testenv.h"

TEST(PosInfo, FormatsLatitudeAndLongitude)
{
    struct Case {
        double value;
        const char* latitude;
        const char* longitude;
    } cases[] = {
        {45.5, "45 30.00 N", "45 30.00 E"},
        {-3.25, " 3 15.00 S", " 3 15.00 W"},
        {-122.75, "122 45.00 S", "122 45.00 W"},
        {0.0, " 0 0.00 N", " 0 0.00 E"},
        {-0.5, " 0 30.00 S", " 0 30.00 W"},
        {5.25, " 5 15.00 N", " 5 15.00 E"},
        // Minutes that round up to 60 carry into the degrees.
        {45.99999999, "46 0.00 N", "46 0.00 E"},
        {-9.99999999, "10 0.00 S", "10 0.00 W"},
    };
    // Each value serves as both latitude and longitude, so one row checks both letters: 45.5 gives
    // 45 degrees and 0.5 × 60 = 30.00 minutes, N and E, while -3.25 gives 3 padded to two places,
    // 15.00 minutes, S and W.
    for (auto& c : cases) {
        CPosInfo p;
        p.m_latitude = c.value;
        p.m_longitude = c.value;
        EXPECT_EQ(p.FormatLatitude(), c.latitude) << c.value;
        EXPECT_EQ(p.FormatLongitude(), c.longitude) << c.value;
    }
}

// The UTC moment does not depend on the local zone nor on whether the date
// lies in its summer or winter time.
TEST(PosInfo, SetUTCTimeAndFormatPosition)
{
    // A zone one hour east of UTC with summer time, so a conversion that went through local time
    // would shift the July case by two hours and the January case by one.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    struct Case {
        int y, mo, d, h, mi, s;
        long long epoch;
        const char* text;
    } cases[] = {
        {2003, 7, 1, 12, 0, 0, 1057060800LL, "Tue Jul  1 12:00:00 2003 UTC - 45 30.00 N - 122 45.00 W"},
        {2003, 1, 15, 23, 59, 58, 1042675198LL, "Wed Jan 15 23:59:58 2003 UTC - 45 30.00 N - 122 45.00 W"},
    };
    for (auto& c : cases) {
        CPosInfo p;
        p.m_latitude = 45.5;
        p.m_longitude = -122.75;
        p.SetUTCTime(c.y, c.mo, c.d, c.h, c.mi, c.s);
        EXPECT_EQ(p.m_time.GetTicks(), c.epoch) << c.text;
        EXPECT_EQ(p.FormatPosition(), c.text);
    }
}
