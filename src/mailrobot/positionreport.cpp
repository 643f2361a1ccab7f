/*
 * Reads a tracking report of "|"-separated position lines into PositionReport records and writes
 * them as a KML document with one folder per vessel. ReadReports is the single parser: it skips
 * the header line, drops short, incomplete, unnumbered or filtered-out lines, and refuses files it
 * cannot read or that hold too many reports. ReadYotrepsFile and PositionReportRefusal both go
 * through it, so the check and the conversion agree. ConvertYotrepsToKml stable-sorts the records
 * with ComparePositionReports before WriteKmlFile, which relies on each vessel's records being
 * adjacent. The KML is built in one string with OpenVessel, per-record track coordinates and
 * CloseVessel, then written to standard output or to a file.
 */
#include "mailrobot/positionreport.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "base/fileutil.h"
#include "base/textutil.h"
#include "platform/deployment.h"

// The triples are red, green, blue, and OpenVessel writes them in reverse for KML. Vessel n,
// counted from 0 in sorted name order, takes row n % 16, so the 17th vessel reuses the first row.
const VesselStyle kVesselStyles[kVesselStyleCount] = {
    {255, 140, 57, "orange.gif"},  {242, 6, 0, "red.gif"},           {35, 108, 255, "blue.gif"},
    {225, 196, 0, "gold.gif"},     {148, 0, 0, "brick.gif"},         {169, 255, 57, "light_green.gif"},
    {85, 149, 1, "drk_green.gif"}, {143, 207, 159, "med_green.gif"}, {113, 247, 255, "teal_blue.gif"},
    {138, 105, 232, "purple.gif"}, {212, 212, 212, "silver.gif"},    {83, 83, 83, "drk_gray.gif"},
    {67, 49, 42, "brown.gif"},     {191, 0, 242, "magenta.gif"},     {255, 246, 122, "bright_yellow.gif"},
    {68, 51, 43, "olive.gif"},
};

namespace {

// Lines are read in pieces of at most this many characters; the rest of a
// longer line is read as a line of its own.
const int kLinePiece = 511;
// A report line counts only with at least this many characters, line end
// included.
const std::size_t kMinLine = 55;
// A line needs at least this many non-empty fields, and SplitFields splits off no more than this.
const int kFieldCount = 7;

// Characters [first, first + count) of a field (positions from 0); only
// the characters that are there.
std::string Piece(const std::string& field, std::size_t first, std::size_t count)
{
    // substr clips the count at the end of the field, so Piece("1430", 2, 5) gives "30", and a
    // start past the end gives "".
    return first < field.size() ? field.substr(first, count) : std::string();
}

// The decimal number a text begins with: leading blanks, an optional sign,
// digits with an optional fraction and exponent; 0 when there is none.
// Only that form is read (no "inf", "nan" or hexadecimal forms).
float ReadDecimal(const std::string& text)
{
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto digits = [&](std::size_t& k) {
        const std::size_t start = k;
        while (k < n && text[k] >= '0' && text[k] <= '9')
            ++k;
        return k > start;
    };
    while (
        i < n &&
        (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' || text[i] == '\v' || text[i] == '\f'))
        ++i;
    const std::size_t start = i;
    if (i < n && (text[i] == '+' || text[i] == '-'))
        ++i;
    // any records whether the integer part or the fraction had a digit, so ".5" and "5." are
    // numbers, but a lone "-" or "." gives 0.
    bool any = digits(i);
    if (i < n && text[i] == '.') {
        ++i;
        any = digits(i) || any;
    }
    if (!any)
        return 0.0f;
    std::size_t end = i;
    // An exponent counts only with at least one digit: for "3e" or "3e+" the end stays after "3".
    // Example: "  -12.5e3x" passes "-12.5e3" on and gives -12500.
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t k = i + 1;
        if (k < n && (text[k] == '+' || text[k] == '-'))
            ++k;
        if (digits(k))
            end = k;
    }
    // Only the span checked above reaches strtof, so forms that strtof would otherwise take, such
    // as "inf" or hexadecimal, never get through.
    const std::string number = text.substr(start, end - start);
    return std::strtof(number.c_str(), nullptr);
}

// Fields separated by "|"; empty fields are not counted.
std::vector<std::string> SplitFields(const std::string& line)
{
    std::vector<std::string> fields;
    std::size_t pos = 0;
    // Example: "a||b" yields "a" and "b", because the empty piece is skipped and later fields move
    // one place forward. The last field of a line keeps its line end, which ReadDecimal stops at.
    while (pos < line.size() && static_cast<int>(fields.size()) < kFieldCount) {
        const std::size_t bar = line.find('|', pos);
        const std::size_t end = bar == std::string::npos ? line.size() : bar;
        if (end > pos)
            fields.push_back(line.substr(pos, end - pos));
        // This steps past the bar. At the line end it passes size() and ends the loop.
        pos = end + 1;
    }
    return fields;
}

// The vessel name cut to the record's size, never in the middle of a UTF-8
// sequence.
std::string BoundedName(const std::string& name)
{
    if (name.size() <= kMaxVesselName)
        return name;
    // Backs off while the byte at the cut is a UTF-8 continuation byte (10xxxxxx), so the cut
    // falls before the first byte of the sequence. Example: ten ASCII bytes followed by a two-byte
    // sequence at bytes 10 and 11: name[11] is a continuation byte, so n becomes 10 and ten bytes
    // are kept.
    std::size_t n = kMaxVesselName;
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80)
        --n;
    return name.substr(0, n);
}

// Length of the valid UTF-8 sequence at `s`, 0 when it is not one.
std::size_t Utf8Length(std::string_view s)
{
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = b(0);
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    // lo and hi bound the second byte. E0 needs A0 or more (no overlong form), ED allows at most
    // 9F (no surrogate), F0 needs 90 or more, and F4 allows at most 8F (nothing above U+10FFFF).
    // C0, C1, F5 and above, and stray continuation bytes return 0.
    if (c >= 0xC2 && c <= 0xDF)
        len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0)
            lo = 0xA0;
        if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F;
    } else
        return 0;
    // The size check comes first, so a sequence cut off at the end of the text returns 0 without
    // reading past it. Example: C3 A9 gives 2, and C3 followed by 41 gives 0.
    if (s.size() < len || b(1) < lo || b(1) > hi)
        return 0;
    for (std::size_t i = 2; i < len; ++i)
        if (b(i) < 0x80 || b(i) > 0xBF)
            return 0;
    return len;
}

// Text from the report made safe as XML character data: the markup
// characters are escaped, and what XML or UTF-8 does not allow (control
// characters, broken bytes, U+FFFE and U+FFFF) becomes "?".
std::string XmlText(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            // Control characters other than tab, CR and LF included, become "?". DEL and other
            // ASCII pass through and are escaped below.
            out += (c < 0x20 && c != '\t') ? '?' : static_cast<char>(c);
            ++i;
            continue;
        }
        const std::size_t len = Utf8Length(s.substr(i));
        // U+FFFE and U+FFFF are no characters of XML.
        const bool notXml = len == 3 && c == 0xEF && s[i + 1] == '\xBF' && (s[i + 2] == '\xBE' || s[i + 2] == '\xBF');
        // Only the broken byte itself is replaced, and scanning resumes at the next byte, so one
        // bad lead byte does not swallow the valid bytes after it.
        if (len == 0) {
            out += '?';
            ++i;
        } else if (notXml) {
            out += '?';
            i += len;
        } else {
            out.append(s.substr(i, len));
            i += len;
        }
    }
    // Escaping runs last, over the already cleaned text.
    return textutil::XmlEscape(out);
}

// snprintf returns the full length it wanted, so a result longer than the buffer is cut to 511
// characters. A negative (error) or zero result appends nothing.
template <typename... Args> void Append(std::string& out, const char* format, Args... args)
{
    char buf[512];
    const int n = std::snprintf(buf, sizeof buf, format, args...);
    if (n > 0)
        out.append(buf, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1));
}

// Example: row 1 gives ".../pics/dots/red.gif" on the tracking host.
std::string IconAddress(const VesselStyle& style)
{
    return std::string("http://") + deploy::kTrackingHost + "/pics/dots/" + style.icon;
}

// Opens a vessel's folder and its track placemark, and leaves the LineString's coordinates open.
// The caller appends one coordinate line per record and must then call CloseVessel.
void OpenVessel(std::string& out, const std::string& name, const VesselStyle& style)
{
    const std::string n = XmlText(name);
    out += "<Folder>\n";
    out += "<name>" + n + "</name>\n";
    out += "<Placemark>\n";
    out += "<name>" + n + " Track</name>\n";
    out += "<Style>\n<LineStyle>\n";
    // KML colours are alpha, blue, green, red, each as two hex digits, so row 0 (255, 140, 57)
    // becomes "ff398cff".
    Append(out, "<color>%02x%02x%02x%02x</color>\n", 255u, unsigned(style.blue), unsigned(style.green),
           unsigned(style.red));
    out += "<width>2</width>\n</LineStyle>\n</Style>\n<LineString>\n<coordinates>\n";
}

// Writes one time-stamped point per record. The latest is drawn at scale 0.75 and shown; the
// others are drawn at 0.5 and hidden.
void WritePlacemark(std::string& out, const PositionReport& r, const VesselStyle& style, bool latest)
{
    out += "<Placemark>\n";
    out += "<name>" + XmlText(r.name);
    Append(out, " on %04d-%02d-%02d %02d:%02d:%02d</name>\n", r.year, r.month, r.day, r.hour, r.minute, r.second);
    out += "<Style>\n<IconStyle>\n";
    Append(out, "<scale>%f</scale>\n", latest ? 0.75 : 0.5);
    out += "<Icon>\n<href>" + IconAddress(style) + "</href>\n</Icon>\n</IconStyle>\n</Style>\n";
    // KML's boolean is 1/0.
    out += latest ? "<visibility>1</visibility>" : "<visibility>0</visibility>";
    out += "<description>" + FormatLatLon(r.latitude, r.longitude);
    // A negative course means none was reported.
    if (r.course < 0)
        Append(out, " COG: --- SOG: %.1f</description>", double(r.speed));
    else
        Append(out, " COG: %03d SOG: %.1f</description>", r.course, double(r.speed));
    // KML takes longitude first, then latitude, then altitude.
    Append(out, "<Point>\n<coordinates>%f,%f,0</coordinates>\n</Point>\n</Placemark>\n", double(r.longitude),
           double(r.latitude));
}

// Closes the track opened by OpenVessel, then writes the points for records[first..last]
// inclusive. records[last] is marked as latest, which is the newest fix because records are sorted
// by time within a vessel.
void CloseVessel(std::string& out, const std::vector<PositionReport>& records, std::size_t first, std::size_t last,
                 const VesselStyle& style)
{
    out += "</coordinates>\n</LineString>\n</Placemark>\n";
    for (std::size_t i = first; i <= last; ++i)
        WritePlacemark(out, records[i], style, i == last);
    out += "</Folder>\n";
}

} // namespace

std::string FormatLatLon(float latitude, float longitude)
{
    // The magnitude is rounded to whole minutes before it is split, so a value just under a degree
    // carries over: 12.9999 gives 779.994 minutes, rounded to 780, which is 13 degrees 0 minutes.
    // Non-finite or huge magnitudes become 0, which keeps llround in range.
    auto split = [](float value, long long& degrees, long long& minutes) {
        float a = std::fabs(value);
        if (!std::isfinite(a) || a > 1.0e9f)
            a = 0.0f;
        const long long total = std::llround(a * 60.0f);
        degrees = total / 60;
        minutes = total % 60;
    };
    long long latDeg, latMin, lonDeg, lonMin;
    split(latitude, latDeg, latMin);
    split(longitude, lonDeg, lonMin);
    char buf[96];
    // Example: longitude -45.25 gives 2715 minutes and prints "045  15 W". The letter comes from
    // the sign of the original value, so 0 reads N or E.
    std::snprintf(buf, sizeof buf, "LAT: %02lld %3lld %c LON: %03lld %3lld %c", latDeg, latMin,
                  latitude >= 0 ? 'N' : 'S', lonDeg, lonMin, longitude >= 0 ? 'E' : 'W');
    return buf;
}

// Seconds and the report number are not compared. Records equal in name and time up to the minute
// compare equal, and stable_sort keeps them in file order.
bool ComparePositionReports(const PositionReport& a, const PositionReport& b)
{
    if (const int c = a.name.compare(b.name); c != 0)
        return c < 0;
    if (a.year != b.year)
        return a.year < b.year;
    if (a.month != b.month)
        return a.month < b.month;
    if (a.day != b.day)
        return a.day < b.day;
    if (a.hour != b.hour)
        return a.hour < b.hour;
    return a.minute < b.minute;
}

namespace {

// The one reading of a report file, for the conversion and for the check of
// what may be opened alike. `why` (when given) gets why nothing was read.
std::optional<std::vector<PositionReport>> ReadReports(const std::string& input,
                                                       const std::optional<std::string>& filter, std::string* why)
{
    // errno is read right after the open fails, before another call can change it.
    const fileutil::UniqueFile file = fileutil::OpenFile(input, "r");
    if (!file) {
        if (why)
            *why = std::string("it cannot be read: ") + std::strerror(errno);
        return std::nullopt;
    }
    // The buffer is one byte longer than the piece, for the NUL that fgets adds.
    char buf[kLinePiece + 1];
    // The header line is read and not examined.
    if (!std::fgets(buf, sizeof buf, file.get())) {
        // An empty file and a read error both end here, and ferror tells them apart.
        if (why)
            *why = std::ferror(file.get()) ? std::string("it cannot be read: ") + std::strerror(errno)
                                           : std::string("it is empty");
        return std::nullopt;
    }

    std::vector<PositionReport> records;
    // Each fgets returns at most 511 characters. The rest of a longer line arrives as a line of
    // its own and is judged as one.
    while (std::fgets(buf, sizeof buf, file.get())) {
        // strlen stops at the first NUL byte, so a line holding one counts only up to it.
        const std::string line(buf, std::strlen(buf));
        // The line end counts toward kMinLine, so 54 characters plus "\n" pass.
        if (line.size() < kMinLine)
            continue;
        const std::vector<std::string> f = SplitFields(line);
        if (static_cast<int>(f.size()) < kFieldCount)
            continue;

        PositionReport r;
        r.number = textutil::LeadingInt(f[0]);
        // Trailing blanks are trimmed before the filter check and the truncation, so a padded name
        // field matches and sorts as its bare text.
        std::string name = f[1];
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        // Prefix match: the filter is compared with the name's first filter-size bytes. A name
        // shorter than the filter never matches, and an empty filter matches every name. Lines
        // skipped here or for their number never count toward the limit below.
        if (filter && name.compare(0, filter->size(), *filter) != 0)
            continue;
        if (r.number < 1)
            continue;
        r.name = BoundedName(name);

        // The date is read at fixed positions: day 0-1, month 3-4, year 6-9. The time is "hhmm",
        // with the hour at 0-1 and the minute at 2-3, so "1430" gives 14:30.
        const std::string& date = f[2];
        r.day = textutil::LeadingInt(Piece(date, 0, 2));
        r.month = textutil::LeadingInt(Piece(date, 3, 2));
        r.year = textutil::LeadingInt(Piece(date, 6, 4));
        const std::string& time = f[3];
        r.hour = textutil::LeadingInt(Piece(time, 0, 2));
        r.minute = textutil::LeadingInt(Piece(time, 2, 2));
        r.second = 0;

        // The position is read at fixed columns: latitude degrees 0-1, minutes 3-4, hemisphere 6;
        // longitude degrees 8-10, minutes 12-13, hemisphere 15. Example: "12 30 S 045 15 W" gives
        // latitude -12.5 and longitude -45.25. Any letter other than S or W, or none, leaves the
        // value positive.
        const std::string& pos = f[4];
        r.latitude = ReadDecimal(Piece(pos, 0, 2)) + ReadDecimal(Piece(pos, 3, 2)) / 60.0f;
        if (Piece(pos, 6, 1) == "S")
            r.latitude = -r.latitude;
        r.longitude = ReadDecimal(Piece(pos, 8, 3)) + ReadDecimal(Piece(pos, 12, 2)) / 60.0f;
        if (Piece(pos, 15, 1) == "W")
            r.longitude = -r.longitude;

        r.course = textutil::LeadingInt(f[5]);
        r.speed = ReadDecimal(f[6]);
        // The check runs before an accepted record is stored, so exactly kMaxPositionReports
        // records pass. One more refuses the whole file, and no partial list is returned.
        if (records.size() == kMaxPositionReports) {
            if (why)
                *why = "it holds more than " + std::to_string(kMaxPositionReports) + " position reports";
            return std::nullopt;
        }
        try {
            // If allocation fails, this record is dropped and reading goes on.
            records.push_back(std::move(r));
        } catch (const std::bad_alloc&) {
            // The records read so far stay.
        }
    }
    return records;
}

} // namespace

std::optional<std::vector<PositionReport>> ReadYotrepsFile(const std::string& input,
                                                           const std::optional<std::string>& filter)
{
    return ReadReports(input, filter, nullptr);
}

// Reads with no filter and with a reason string. An unreadable, empty or oversized file returns
// its reason, a file read without any accepted line gets its own text, and "" means the file is
// taken.
std::string PositionReportRefusal(const std::string& input)
{
    std::string why;
    const auto records = ReadReports(input, std::nullopt, &why);
    if (!records)
        return why;
    if (records->empty())
        return "it holds no position report";
    return {};
}

// Each change of name between neighbours closes the previous vessel and opens the next one with
// the next style row. The records must therefore be sorted by name first, or a vessel would get
// several folders.
bool WriteKmlFile(const std::optional<std::string>& output, const std::vector<PositionReport>& records)
{
    if (records.empty())
        return false;

    std::string out;
    out += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    out += "<kml xmlns=\"http://earth.google.com/kml/2.1\">\n";
    out += "<Folder>\n";
    std::size_t style = 0;
    std::size_t first = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const PositionReport& r = records[i];
        // The first record always opens a vessel, also when its name is empty.
        if (i == 0 || r.name != records[first].name) {
            if (i != 0) {
                CloseVessel(out, records, first, i - 1, kVesselStyles[style]);
                // The style row wraps to 0 after the last of the 16 rows.
                style = (style + 1) % kVesselStyleCount;
            }
            OpenVessel(out, r.name, kVesselStyles[style]);
            first = i;
        }
        // Every record adds one point to its vessel's track, in sorted order.
        Append(out, "%f,%f,0\n", double(r.longitude), double(r.latitude));
    }
    // The last vessel is still open after the loop. records is non-empty here, so size() - 1 is
    // valid.
    CloseVessel(out, records, first, records.size() - 1, kVesselStyles[style]);
    out += "</Folder>\n</kml>\n";

    if (!output) {
        // The flush is checked as well, since written data may still sit in stdout's buffer. It
        // runs even after a short write.
        const bool ok = std::fwrite(out.data(), 1, out.size(), stdout) == out.size();
        return std::fflush(stdout) == 0 && ok;
    }
    return fileutil::WriteFileAtomic(*output, out);
}

int ConvertYotrepsToKml(const std::string& input, const std::optional<std::string>& output,
                        const std::optional<std::string>& filter)
{
    // An empty path returns 0 without opening anything.
    if (input.empty())
        return 0;
    auto records = ReadYotrepsFile(input, filter);
    if (!records || records->empty())
        return 0;
    // stable_sort makes each vessel's records adjacent, which WriteKmlFile's grouping needs, and
    // keeps equal-time records in file order.
    std::stable_sort(records->begin(), records->end(), ComparePositionReports);
    if (!WriteKmlFile(output, *records))
        return 0;
    // The count is clamped so it fits the int return.
    return static_cast<int>(std::min<std::size_t>(records->size(), INT_MAX));
}
