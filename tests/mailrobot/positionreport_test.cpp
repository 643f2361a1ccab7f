/*
 * Drives the conversion of position-report text into KML. Each test writes a header line plus
 * report lines to a fresh file, converts it, and compares a summary that a separate Python reader
 * builds from the written KML. Per vessel the summary has a folder with its colour, a track of its
 * points in time order, and one placemark per report with its time, two display values,
 * description, point and icon. The same input also goes to the refusal check, whose answer must
 * agree with whether anything was converted.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mailrobot/positionreport.h"
#include "support/testenv.h"

namespace {

const std::string kHeader = "EXTENDED YOTREPS\n";
const std::string kIcons = "http://track.pelmo.example/pics/dots/";

// One report line; the name field is padded with blanks (which the reader
// removes) so that the line, its line end included, has `length` characters.
std::string Line(const std::string& number, const std::string& name, const std::string& date, const std::string& time,
                 const std::string& position, const std::string& course, const std::string& speed,
                 std::size_t length = 60)
{
    // Built unpadded first: SeaDog's defaults give 51 characters, line end included, so a length
    // of 60 inserts 9 blanks right after the name, before its closing bar.
    std::string line =
        number + "|" + name + "|" + date + "|" + time + "|" + position + "|" + course + "|" + speed + "\n";
    // A line already at or over `length` is left as it is.
    if (line.size() < length)
        line.insert(number.size() + 1 + name.size(), length - line.size(), ' ');
    return line;
}

std::string SeaDog(std::size_t length = 60, const std::string& position = "41 15 N 070 30 W",
                   const std::string& course = "123", const std::string& name = "Sea Dog")
{
    return Line("1", name, "21/03/2008", "1405", position, course, "6.5", length);
}

// What the reader sees of a vessel with one report.
std::string OneReport(const std::string& name, const std::string& point, const std::string& description,
                      const std::string& when = "2008-03-21 14:05:00")
{
    // This is the single-report case, where the one report is also the newest, so its placemark
    // carries 0.750000 and 1.
    return "folder|" + name + "|ff398cff\n" + "track|" + name + " Track|" + point + "\n" + "pm|" + name + " on " +
        when + "|0.750000|1|" + description + "|" + point + "|" + kIcons + "orange.gif\n";
}

// The minutes take three places after a blank, which is why two blanks separate 41 and 15.
const std::string kSeaDogText = "LAT: 41  15 N LON: 070  30 W COG: 123 SOG: 6.5";

struct Converted {
    int count;
    bool written;
    std::string kml;
    std::string summary;
    std::string refusal; // the check of what may be opened
};

Converted Convert(const std::string& body, const std::optional<std::string>& filter = {})
{
    // A new base name per call keeps a file left by an earlier conversion from counting as this
    // one's output, since `written` only checks that the file exists.
    static int n = 0;
    const std::string base = testenv::DataDir() + "/Report" + std::to_string(++n);
    const std::string in = testenv::WriteText(base + ".trk", kHeader + body);
    const std::string out = base + ".kml";
    Converted c;
    c.count = ConvertYotrepsToKml(in, out, filter);
    c.refusal = PositionReportRefusal(in);
    c.written = testenv::Exists(out);
    if (c.written) {
        c.kml = testenv::ReadText(out);
        auto r = testenv::Python("mailrobot/kml_summary.py", {out});
        EXPECT_EQ(r.status, 0) << r.out;
        c.summary = r.out;
    }
    return c;
}

} // namespace

TEST(PositionReport, SingleReportGivesPointAndDescription)
{
    // 55 characters is the shortest line taken; SeaDog(54) in ReportLines is skipped.
    const std::string line = SeaDog(55);
    ASSERT_EQ(line.size(), 55u);
    Converted c = Convert(line);
    EXPECT_EQ(c.count, 1);
    // The point is longitude first, with west and south negative: 070 30 W is -70.5 and 41 15 N is
    // 41.25.
    EXPECT_EQ(c.summary, OneReport("Sea Dog", "-70.500000,41.250000,0", kSeaDogText));
    // rfind with a start of 0 can only match at position 0, so this checks that the file begins
    // with these lines.
    EXPECT_EQ(c.kml.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                          "<kml xmlns=\"http://earth.google.com/kml/2.1\">\n<Folder>\n",
                          0),
              0u);
    EXPECT_NE(c.kml.find("<visibility>1</visibility><description>" + kSeaDogText +
                         "</description><Point>\n<coordinates>-70.500000,41.250000,0</coordinates>\n"),
              std::string::npos);
}

// One report line per row; an empty expectation means the line is skipped
// (nothing converted, no file written).
TEST(PositionReport, ReportLines)
{
    const std::string point = "-70.500000,41.250000,0";
    // The rows show what a line needs: at least 55 characters, a report number other than 0 and
    // seven non-empty fields. A lower-case s reads as north, a course of -1 prints as three
    // dashes, empty fields are dropped before counting and fields past the seventh are ignored.
    struct Case {
        const char* what;
        std::string line;
        std::string summary;
    } cases[] = {
        {"54 characters", SeaDog(54), ""},
        {"report number 0", Line("0", "Sea Dog", "21/03/2008", "1405", "41 15 N 070 30 W", "123", "6.5"), ""},
        {"six fields", "1|Sea Dog|21/03/2008|1405|41 15 N 070 30 W|123                 \n", ""},
        {"southern and eastern", SeaDog(60, "41 15 S 070 30 E"),
         OneReport("Sea Dog", "70.500000,-41.250000,0", "LAT: 41  15 S LON: 070  30 E COG: 123 SOG: 6.5")},
        {"lower-case s is north", SeaDog(60, "41 15 s 070 30 W"), OneReport("Sea Dog", point, kSeaDogText)},
        {"course -1", SeaDog(60, "41 15 N 070 30 W", "-1"),
         OneReport("Sea Dog", point, "LAT: 41  15 N LON: 070  30 W COG: --- SOG: 6.5")},
        {"empty fields are not counted", "|1||Sea Dog|21/03/2008||1405|41 15 N 070 30 W|||123|6.5|extra|fields\n",
         OneReport("Sea Dog", point, kSeaDogText)},
        {"markup in the name", SeaDog(60, "41 15 N 070 30 W", "123", "A<&B'\">"),
         OneReport("A<&B'\">", point, kSeaDogText)},
        {"long name is cut", SeaDog(60, "41 15 N 070 30 W", "123", "ABCDEFGHIJKLMNOP"),
         OneReport("ABCDEFGHIJK", point, kSeaDogText)},
        {"cut before a split character", SeaDog(60, "41 15 N 070 30 W", "123", "ABCDEFGHIJ\xc3\xa9X"),
         OneReport("ABCDEFGHIJ", point, kSeaDogText)},
        {"control and broken bytes",
         SeaDog(60, "41 15 N 070 30 W", "123",
                "A\x01"
                "B\xff\xc3\xa9"),
         OneReport("A?B?\xc3\xa9", point, kSeaDogText)},
        {"characters XML does not allow",
         SeaDog(60, "41 15 N 070 30 W", "123",
                "A\xef\xbf\xbf"
                "B\xef\xbf\xbe"
                "C"),
         OneReport("A?B?C", point, kSeaDogText)},
        {"blank name", SeaDog(60, "41 15 N 070 30 W", "123", " "), OneReport("", point, kSeaDogText)},
    };
    // Names are cut to 11 bytes, never inside a multi-byte character, so ten letters plus a
    // two-byte sequence keep only the ten. Control bytes, invalid UTF-8 and characters XML forbids
    // each become a question mark, and a blank name ends up empty.
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Converted r = Convert(c.line);
        // A skipped line gives no output file at all rather than an empty KML.
        EXPECT_EQ(r.count, c.summary.empty() ? 0 : 1);
        EXPECT_EQ(r.written, !c.summary.empty());
        EXPECT_EQ(r.summary, c.summary);
        // The check agrees with the conversion.
        EXPECT_EQ(r.refusal.empty(), !c.summary.empty()) << r.refusal;
    }
}

TEST(PositionReport, VesselsAreSortedAndOnlyTheLatestReportIsVisible)
{
    // The lines come out of order: vessels are sorted by name and each vessel's reports by date
    // and time, dates read day first. So 31/12/2008 23:59 leads Albatross's track, and 02/01/2009
    // closes Bounty's.
    const std::string body = Line("1", "Bounty", "02/01/2009", "0800", "10 00 N 020 00 W", "090", "5.0") +
        Line("2", "Albatross", "01/01/2009", "1200", "41 15 N 070 30 W", "045", "6.0") +
        Line("3", "Albatross", "01/01/2009", "0600", "41 00 N 070 00 W", "045", "6.0") +
        Line("4", "Bounty", "01/01/2009", "0800", "09 00 N 020 00 W", "090", "5.0") +
        Line("5", "Albatross", "31/12/2008", "2359", "40 45 N 069 30 W", "045", "6.0");
    Converted c = Convert(body);
    EXPECT_EQ(c.count, 5);
    const std::string o = kIcons + "orange.gif", r = kIcons + "red.gif";
    // Only each vessel's newest report has 0.750000 and 1, every earlier one 0.500000 and 0.
    // Colours follow the sorted order, not the input order.
    EXPECT_EQ(c.summary,
              "folder|Albatross|ff398cff\n"
              "track|Albatross Track|-69.500000,40.750000,0 -70.000000,41.000000,0 -70.500000,41.250000,0\n"
              "pm|Albatross on 2008-12-31 23:59:00|0.500000|0|LAT: 40  45 N LON: 069  30 W COG: 045 SOG: "
              "6.0|-69.500000,40.750000,0|" +
                  o +
                  "\n"
                  "pm|Albatross on 2009-01-01 06:00:00|0.500000|0|LAT: 41   0 N LON: 070   0 W COG: 045 SOG: "
                  "6.0|-70.000000,41.000000,0|" +
                  o +
                  "\n"
                  "pm|Albatross on 2009-01-01 12:00:00|0.750000|1|LAT: 41  15 N LON: 070  30 W COG: 045 SOG: "
                  "6.0|-70.500000,41.250000,0|" +
                  o +
                  "\n"
                  "folder|Bounty|ff0006f2\n"
                  "track|Bounty Track|-20.000000,9.000000,0 -20.000000,10.000000,0\n"
                  "pm|Bounty on 2009-01-01 08:00:00|0.500000|0|LAT: 09   0 N LON: 020   0 W COG: 090 SOG: "
                  "5.0|-20.000000,9.000000,0|" +
                  r +
                  "\n"
                  "pm|Bounty on 2009-01-02 08:00:00|0.750000|1|LAT: 10   0 N LON: 020   0 W COG: 090 SOG: "
                  "5.0|-20.000000,10.000000,0|" +
                  r + "\n");
}

TEST(PositionReport, StylesGoRoundAfterSixteenVessels)
{
    // Seventeen entries for seventeen vessels: the 17th, at index 16, takes style 16 mod 16 = 0,
    // so its entries repeat the first.
    const char* colours[] = {"ff398cff", "ff0006f2", "ffff6c23", "ff00c4e1", "ff000094", "ff39ffa9",
                             "ff019555", "ff9fcf8f", "fffff771", "ffe8698a", "ffd4d4d4", "ff535353",
                             "ff2a3143", "fff200bf", "ff7af6ff", "ff2b3344", "ff398cff"};
    const char* icons[] = {"orange",    "red",       "blue",          "gold",   "brick",  "light_green",
                           "drk_green", "med_green", "teal_blue",     "purple", "silver", "drk_gray",
                           "brown",     "magenta",   "bright_yellow", "olive",  "orange"};
    std::string body;
    // The lines are written in reverse so only the sort can put V01 first. The zero padding keeps
    // name order equal to number order; without it V10 would sort before V2.
    for (int i = 17; i >= 1; --i) {
        char name[8];
        std::snprintf(name, sizeof name, "V%02d", i);
        body += Line(std::to_string(i), name, "21/03/2008", "1405", "41 15 N 070 30 W", "123", "6.5");
    }
    Converted c = Convert(body);
    EXPECT_EQ(c.count, 17);
    std::string want;
    for (int i = 0; i < 17; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "V%02d", i + 1);
        want += "folder|" + std::string(name) + "|" + colours[i] + "\n";
        want += "track|" + std::string(name) + " Track|-70.500000,41.250000,0\n";
        want += "pm|" + std::string(name) + " on 2008-03-21 14:05:00|0.750000|1|" + kSeaDogText +
            "|-70.500000,41.250000,0|" + kIcons + icons[i] + ".gif\n";
    }
    EXPECT_EQ(c.summary, want);
}

TEST(PositionReport, FilterKeepsVesselsWhoseNameBeginsWithIt)
{
    // Red Fox contains the filter but does not begin with it, and Fo is only part of it, so two of
    // the four reports stay.
    const std::string body = Line("1", "Red Fox", "21/03/2008", "1405", "41 15 N 070 30 W", "123", "6.5") +
        Line("2", "Foxtrot", "21/03/2008", "1405", "41 15 N 070 30 W", "123", "6.5") +
        Line("3", "Fox", "21/03/2008", "1405", "41 15 N 070 30 W", "123", "6.5") +
        Line("4", "Fo", "21/03/2008", "1405", "41 15 N 070 30 W", "123", "6.5");
    Converted c = Convert(body, std::string("Fox"));
    EXPECT_EQ(c.count, 2);
    // Styles go to the kept vessels only, so Fox and Foxtrot take the first two colours even
    // though other lines came first.
    EXPECT_NE(c.summary.find("folder|Fox|ff398cff\n"), std::string::npos) << c.summary;
    EXPECT_NE(c.summary.find("folder|Foxtrot|ff0006f2\n"), std::string::npos) << c.summary;
    EXPECT_EQ(c.summary.find("Red Fox"), std::string::npos);
}

TEST(PositionReport, NothingWrittenWhenThereIsNothingToConvert)
{
    const std::string dir = testenv::DataDir();
    const std::string out = dir + "/out.kml";
    struct Case {
        const char* what;
        std::string input;
        std::string output;
    } cases[] = {
        {"no input path", "", out},
        {"missing input", dir + "/missing.trk", out},
        {"empty input", testenv::WriteText(dir + "/empty.trk", ""), out},
        {"header only", testenv::WriteText(dir + "/header.trk", kHeader), out},
        {"only skipped lines", testenv::WriteText(dir + "/short.trk", kHeader + SeaDog(54)), out},
        {"output folder missing", testenv::WriteText(dir + "/good.trk", kHeader + SeaDog()),
         dir + "/no/such/folder/out.kml"},
    };
    // Each case returns 0 and leaves no file, including a good input aimed at a missing folder:
    // the output folder is not created.
    for (auto& c : cases) {
        EXPECT_EQ(ConvertYotrepsToKml(c.input, c.output, std::nullopt), 0) << c.what;
        EXPECT_FALSE(testenv::Exists(c.output)) << c.what;
    }
}

TEST(PositionReport, FormatLatLon)
{
    struct Case {
        float lat, lon;
        const char* text;
    } cases[] = {
        {41.25f, -70.5f, "LAT: 41  15 N LON: 070  30 W"},
        {-0.5f, 0.0f, "LAT: 00  30 S LON: 000   0 E"},
        // Minutes that round to 60 carry into the degree.
        {41.9999f, -70.9999f, "LAT: 42   0 N LON: 071   0 W"},
        {-33.99f, 151.2f, "LAT: 33  59 S LON: 151  12 E"},
    };
    // Each text is 28 characters whatever the value. For example, -33.99 gives 0.99 × 60 = 59.4
    // minutes, shown as 59, and 151.2 gives 12.
    for (auto& c : cases) {
        const std::string text = FormatLatLon(c.lat, c.lon);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(text.size(), 28u);
    }
}
