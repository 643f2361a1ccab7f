/*
 * Exercises the NMEA parser only through its byte-feeding entry: each test builds framed sentences
 * with checksums computed here, feeds them in one call, then reads the parser's public counters
 * and decoded fields directly. Framing, checksum and length limits are checked first, then
 * decoding of ZDA, GGA, GSA/GSV, RMC and RMB sentences, and last the static field extractor. Each
 * check uses a fresh parser, so state carries only between sentences of one fed stream.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "mailrobot/nmeaparser.h"

namespace {

// The checksum is computed here, independently of the parser: the XOR of
// every character between "$" and "*".
std::string Sentence(const std::string& body, int delta = 0)
{
    unsigned x = 0;
    for (unsigned char c : body)
        x ^= c;
    char hex[3];
    // delta lets a test spoil the checksum on purpose; the mask keeps the result to two hex
    // digits, so a checksum of 0xFF with delta 1 gives "00".
    std::snprintf(hex, sizeof hex, "%02X", (x + delta) & 0xff);
    return "$" + body + "*" + hex + "\r\n";
}

CNMEAParser Fed(const std::string& stream)
{
    CNMEAParser p;
    // Every test here expects FeedBuffer to report success even when sentences in the stream are
    // rejected.
    EXPECT_TRUE(p.FeedBuffer(stream.data(), stream.size()));
    return p;
}

// Decodes to 12:34:56 on day 1, month 2, year 2003, with a zero local zone.
const std::string kZda = "GPZDA,123456,01,02,2003,00,00";

} // namespace

TEST(NMEAParser, FramingAndChecksum)
{
    struct Case {
        const char* what;
        std::string stream;
        unsigned sentences, zda;
    } cases[] = {
        {"right checksum", Sentence(kZda), 1, 1},
        {"wrong checksum", Sentence(kZda, 1), 0, 0},
        {"CR without checksum", "$" + kZda + "\r\n", 1, 1},
        {"noise and LF around it", "xx\n" + Sentence(kZda) + "\n\n", 1, 1},
        {"name of 7 characters is counted, not parsed", Sentence("GPZDAXX,1"), 1, 0},
        {"name of 8 characters is dropped", Sentence("GPZDAXXX,1"), 0, 0},
        {"255 characters of data", Sentence("GPZDA," + std::string(255, '1')), 1, 1},
        {"256 characters of data are dropped", Sentence("GPZDA," + std::string(256, '1')), 0, 0},
        {"next sentence after a dropped one", Sentence("GPZDA," + std::string(300, '1')) + Sentence(kZda), 1, 1},
        {"unknown sentence is counted", Sentence("GPXTE,A,A,0.67,L,N") + Sentence(kZda), 2, 1},
    };
    // m_sentenceCount counts accepted sentences and m_zdaCount those also decoded as ZDA; the
    // 7-character name is accepted but not decoded, while an 8-character name or 256 data
    // characters are rejected, and the sentence after a rejected one is still counted.
    for (auto& c : cases) {
        CNMEAParser p = Fed(c.stream);
        EXPECT_EQ(p.m_sentenceCount, c.sentences) << c.what;
        EXPECT_EQ(p.m_zdaCount, c.zda) << c.what;
    }
}

TEST(NMEAParser, ZdaSetsDateAndTimeOnlyWithRightChecksum)
{
    CNMEAParser good = Fed(Sentence(kZda));
    EXPECT_EQ(good.m_zdaHour, 12);
    EXPECT_EQ(good.m_zdaMinute, 34);
    EXPECT_EQ(good.m_zdaSecond, 56);
    EXPECT_EQ(good.m_zdaDay, 1);
    EXPECT_EQ(good.m_zdaMonth, 2);
    EXPECT_EQ(good.m_zdaYear, 2003);

    // Adding 0x10 spoils the checksum, so the fields keep their starting values of hour 0, month 1
    // and year 2000.
    CNMEAParser bad = Fed(Sentence(kZda, 0x10));
    EXPECT_EQ(bad.m_zdaHour, 0);
    EXPECT_EQ(bad.m_zdaMonth, 1);
    EXPECT_EQ(bad.m_zdaYear, 2000);

    // A signed zone field keeps its sign.
    CNMEAParser west = Fed(Sentence("GPZDA,010203,31,12,1999,-05,00"));
    EXPECT_EQ(west.m_zdaLocalZoneHours, -5);
    EXPECT_EQ(west.m_zdaDay, 31);
}

TEST(NMEAParser, GgaPositionAndVerticalSpeed)
{
    CNMEAParser p = Fed(Sentence("GPGGA,123519,4807.038,S,01131.000,W,1,08,0.9,545.4,M,46.9,M,,") +
                        Sentence("GPGGA,123619,4807.038,N,01131.000,E,2,11,1.2,555.4,M,46.9,M,,"));
    EXPECT_EQ(p.m_ggaCount, 2u);
    // Both sentences are counted and the later one sets the fields; latitude 4807.038 is 48
    // degrees plus 7.038 minutes, 48 + 7.038/60 = 48.1173, and longitude 01131.000 gives 11 +
    // 31/60.
    EXPECT_EQ(p.m_ggaHour, 12);
    EXPECT_EQ(p.m_ggaMinute, 36);
    EXPECT_EQ(p.m_ggaSecond, 19);
    EXPECT_NEAR(p.m_ggaLatitude, 48.1173, 1e-9);
    EXPECT_NEAR(p.m_ggaLongitude, 11.516666667, 1e-8);
    EXPECT_EQ(p.m_ggaFixQuality, 2);
    EXPECT_EQ(p.m_ggaSatellitesUsed, 11);
    EXPECT_DOUBLE_EQ(p.m_ggaHDOP, 1.2);
    EXPECT_DOUBLE_EQ(p.m_ggaAltitude, 555.4);
    EXPECT_NEAR(p.m_ggaVerticalSpeed, 10.0, 1e-9); // 10 units in one minute

    // S and W negate the decoded angles, and an empty geoid field does not stop the rest from
    // decoding.
    CNMEAParser south = Fed(Sentence("GPGGA,123519,4807.038,S,01131.000,W,1,08,0.9,545.4,M,,M,,"));
    EXPECT_NEAR(south.m_ggaLatitude, -48.1173, 1e-9);
    EXPECT_NEAR(south.m_ggaLongitude, -11.516666667, 1e-8);

    // Missing fields keep the old values; fields too short are read as far
    // as they go.
    CNMEAParser gaps = Fed(Sentence("GPGGA,123519,4807.038,N,,,,,,") + Sentence("GPGGA,1,4,N,,,,,,"));
    // The second sentence's time "1" gives hour 1 and minute 0, and its latitude "4" gives 4
    // degrees.
    EXPECT_EQ(gaps.m_ggaHour, 1);
    EXPECT_EQ(gaps.m_ggaMinute, 0);
    EXPECT_DOUBLE_EQ(gaps.m_ggaLatitude, 4.0);
}

TEST(NMEAParser, GsvMessageThreeFillsEntriesEightToEleven)
{
    CNMEAParser p = Fed(Sentence("GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1") +
                        Sentence("GPGSV,3,3,11,09,45,123,40,13,10,200,00,24,05,050,,27,33,300,35"));
    // Empty GSA slots are stored as 0; satellites 9 and 24, which this list holds, are expected as
    // used in GSV, and 13 and 27, which it lacks, are not.
    EXPECT_EQ(p.m_gsaMode, 'A');
    EXPECT_EQ(p.m_gsaFixType, 3);
    EXPECT_EQ(p.m_gsaSatellites[2], 0);
    EXPECT_EQ(p.m_gsaSatellites[3], 9);
    EXPECT_DOUBLE_EQ(p.m_gsaVDOP, 2.1);
    EXPECT_EQ(p.m_gsvCount, 1u);
    EXPECT_EQ(p.m_gsvSatellitesInView, 11);

    struct Entry {
        int index, number, elevation, azimuth, snr, used;
    } entries[] = {
        {7, 0, 0, 0, 0, 0},    {8, 9, 45, 123, 40, 1},   {9, 13, 10, 200, 0, 0},
        {10, 24, 5, 50, 0, 1}, {11, 27, 33, 300, 35, 0}, {12, 0, 0, 0, 0, 0},
    };
    // Message 3 places its four satellites at indices 8 to 11; neighbours 7 and 12 must stay zero,
    // and an empty SNR reads as 0.
    for (auto& e : entries) {
        const auto& s = p.m_gsvSatellites[e.index];
        EXPECT_EQ(s.number, e.number) << e.index;
        EXPECT_EQ(s.elevation, e.elevation) << e.index;
        EXPECT_EQ(s.azimuth, e.azimuth) << e.index;
        EXPECT_EQ(s.snr, e.snr) << e.index;
        EXPECT_EQ(s.used, e.used) << e.index;
    }

    // Message counts and numbers out of range are ignored.
    for (const char* body : {"GPGSV,9,1,11,09,45,123,40", "GPGSV,3,0,11,09,45,123,40", "GPGSV,3,10,11,09,45,123,40",
                             "GPGSV,,1,11,09,45,123,40"}) {
        // A total of 9, message numbers 0 and 10, and an empty total each leave satellites in view
        // unset.
        CNMEAParser q = Fed(Sentence(body));
        EXPECT_EQ(q.m_gsvCount, 0u) << body;
        EXPECT_EQ(q.m_gsvSatellitesInView, 0) << body;
    }
}

TEST(NMEAParser, RmcAndRmb)
{
    // Both the GP and II talker prefixes decode as RMC.
    for (const char* talker : {"GPRMC", "IIRMC"}) {
        CNMEAParser p =
            Fed(Sentence(std::string(talker) + ",225446,A,4916.45,N,12311.12,W,000.5,054.7,191194,020.3,W"));
        EXPECT_EQ(p.m_rmcCount, 1u) << talker;
        EXPECT_EQ(p.m_rmcHour, 22);
        EXPECT_EQ(p.m_rmcSecond, 46);
        EXPECT_EQ(p.m_rmcStatus, 'A');
        // 4916.45 N gives 49 + 16.45/60 = 49.2741667 and 12311.12 W gives -(123 + 11.12/60); the
        // two-digit year 94 becomes 2094 and a W variation is negative.
        EXPECT_NEAR(p.m_rmcLatitude, 49.274166667, 1e-8);
        EXPECT_NEAR(p.m_rmcLongitude, -123.185333333, 1e-8);
        EXPECT_DOUBLE_EQ(p.m_rmcSpeed, 0.5);
        EXPECT_DOUBLE_EQ(p.m_rmcCourse, 54.7);
        EXPECT_EQ(p.m_rmcDay, 19);
        EXPECT_EQ(p.m_rmcMonth, 11);
        EXPECT_EQ(p.m_rmcYear, 2094);
        EXPECT_DOUBLE_EQ(p.m_rmcMagneticVariation, -20.3);
    }

    CNMEAParser p = Fed(Sentence("GPRMB,A,0.66,L,003,004,4917.24,S,12309.57,W,001.3,052.5,000.5,A"));
    EXPECT_EQ(p.m_rmbCount, 1u);
    EXPECT_EQ(p.m_rmbStatus, 'A');
    EXPECT_DOUBLE_EQ(p.m_rmbCrossTrackError, 0.66);
    EXPECT_EQ(p.m_rmbSteer, 'L');
    EXPECT_STREQ(p.m_rmbOrigin, "003");
    EXPECT_STREQ(p.m_rmbDestination, "004");
    // 4917.24 S gives -(49 + 17.24/60) = -49.2873333 and 12309.57 W gives -(123 + 9.57/60) =
    // -123.1595.
    EXPECT_NEAR(p.m_rmbDestLatitude, -49.287333333, 1e-8);
    EXPECT_NEAR(p.m_rmbDestLongitude, -123.1595, 1e-8);
    EXPECT_DOUBLE_EQ(p.m_rmbRange, 1.3);
    EXPECT_DOUBLE_EQ(p.m_rmbBearing, 52.5);
    EXPECT_DOUBLE_EQ(p.m_rmbClosingVelocity, 0.5);
    EXPECT_EQ(p.m_rmbArrival, 'A');

    // Missing fields take their stated fall-backs; a waypoint name longer
    // than 24 characters is cut.
    CNMEAParser q = Fed(Sentence("GPRMB,,,,ORIGIN-NAME-LONGER-THAN-24-CHARS,,,,,,,,,"));
    EXPECT_EQ(q.m_rmbStatus, 'V');
    EXPECT_EQ(q.m_rmbSteer, '?');
    // Exactly 24 characters are kept, so the origin buffer holds at least 25 with its terminator.
    EXPECT_STREQ(q.m_rmbOrigin, "ORIGIN-NAME-LONGER-THAN-");
    EXPECT_STREQ(q.m_rmbDestination, "");
    EXPECT_EQ(q.m_rmbArrival, 'V');
}

TEST(NMEAParser, GetField)
{
    struct Case {
        const char* data;
        int index;
        std::size_t size;
        const char* out;
        bool result;
    } cases[] = {
        {"a,,ccc*77", 0, 25, "a", true}, {"a,,ccc*77", 1, 25, "", false}, {"a,,ccc*77", 2, 25, "ccc", true},
        {"a,,ccc*77", 3, 25, "", false}, {"a,,ccc", 9, 25, "", false},    {"", 5, 25, "", true},
        {"abcdef", 0, 4, "abc", true},
    };
    for (auto& c : cases) {
        // out starts as "junk" so each case shows the buffer is overwritten, with an empty string
        // when the field is missing.
        char out[32] = "junk";
        // The size counts the terminator, so size 4 on "abcdef" copies "abc"; an empty field or
        // one past the '*' returns false, while empty input with index 5 is expected to return
        // true.
        EXPECT_EQ(CNMEAParser::GetField(c.data, out, c.index, c.size), c.result) << c.data << " " << c.index;
        EXPECT_STREQ(out, c.out) << c.data << " " << c.index;
    }
}
