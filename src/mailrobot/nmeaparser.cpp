/*
 * Turns a byte stream from a GPS receiver into the latest NMEA sentence values. FeedByte runs a
 * five-state machine: it waits for "$", collects the name, then the data, and then up to two
 * checksum hex digits, XORing the bytes as it goes. Dispatch then sends the stored data to one
 * Parse method by name. Each Parse method pulls comma-separated fields out with GetField and
 * converts them with the helpers in the unnamed namespace. Results land in public members, and
 * each sentence type has its own counter.
 */
#include "mailrobot/nmeaparser.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/textutil.h"

namespace {

// Size of each field scratch buffer, so GetField keeps at most 24 characters of a field.
const std::size_t kFieldSize = 25;

using textutil::LeadingInt;

double ToDouble(const char* text) { return std::strtod(text, nullptr); }

// Integer from `count` characters of `text` starting at `start`; only the
// characters that are there are read.
long PieceToInt(const char* text, std::size_t start, std::size_t count)
{
    // Input longer than seven characters from `start` is cut to seven. For example, "123519" with
    // start 2 and count 2 gives "35", then 35.
    char buf[8] = "";
    const std::size_t len = std::strlen(text);
    // A start at or past the end leaves buf empty, so LeadingInt sees no digits.
    if (start < len) {
        const std::size_t n = std::min(count, std::min(len - start, sizeof buf - 1));
        std::memcpy(buf, text + start, n);
        buf[n] = '\0';
    }
    return LeadingInt(buf);
}

// A latitude ddmm.mmmm (two degree characters) or longitude dddmm.mmmm
// (three): degrees plus the rest as minutes.
double ToDegrees(const char* text, std::size_t degreeChars, bool negative)
{
    // Degrees come from the first characters and minutes from the rest, over 60. For example,
    // "4807.038" with 2 gives 48 + 7.038/60 ≈ 48.1173, and "01131.000" with 3 gives 11 + 31/60 ≈
    // 11.5167.
    const std::size_t len = std::strlen(text);
    double value = static_cast<double>(PieceToInt(text, 0, degreeChars));
    if (len > degreeChars)
        value += ToDouble(text + degreeChars) / 60.0;
    return negative ? -value : value;
}

// Value of one hex digit, or -1 if it is not one. Lowercase a-f is accepted only when `lowerCase`
// is set.
int HexDigit(char c, bool lowerCase)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (lowerCase && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

CNMEAParser::CNMEAParser()
    : m_state(0), m_checksum(0), m_receivedChecksum(0), m_index(0), m_name{}, m_data{}, m_sentenceCount(0),
      m_ggaHour(0), m_ggaMinute(0), m_ggaSecond(0), m_ggaLatitude(0), m_ggaLongitude(0), m_ggaFixQuality(0),
      m_ggaSatellitesUsed(0), m_ggaHDOP(0), m_ggaAltitude(0), m_ggaCount(0), m_ggaPreviousTime(0),
      m_ggaPreviousAltitude(0), m_ggaVerticalSpeed(0), m_gsaMode('M'), m_gsaFixType(1), m_gsaSatellites{}, m_gsaPDOP(0),
      m_gsaHDOP(0), m_gsaVDOP(0), m_gsaCount(0), m_gsvSatellitesInView(0), m_gsvSatellites{}, m_gsvCount(0),
      m_rmbStatus('V'), m_rmbCrossTrackError(0), m_rmbSteer('?'), m_rmbOrigin{}, m_rmbDestination{},
      m_rmbDestLatitude(0), m_rmbDestLongitude(0), m_rmbRange(0), m_rmbBearing(0), m_rmbClosingVelocity(0),
      m_rmbArrival('V'), m_rmbCount(0), m_rmcHour(0), m_rmcMinute(0), m_rmcSecond(0), m_rmcStatus('V'),
      m_rmcLatitude(0), m_rmcLongitude(0), m_rmcSpeed(0), m_rmcCourse(0), m_rmcDay(1), m_rmcMonth(1), m_rmcYear(2000),
      m_rmcMagneticVariation(0), m_rmcCount(0), m_zdaHour(0), m_zdaMinute(0), m_zdaSecond(0), m_zdaDay(1),
      m_zdaMonth(1), m_zdaYear(2000), m_zdaLocalZoneHours(0), m_zdaLocalZoneMinutes(0), m_zdaCount(0)
{}

// Returns true whatever the bytes were. A sentence split across calls resumes, because all parse
// state lives in members.
bool CNMEAParser::FeedBuffer(const char* bytes, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i)
        FeedByte(bytes[i]);
    return true;
}

void CNMEAParser::FeedByte(char byte)
{
    // An unsigned copy for the XOR, so bytes above 0x7F don't sign-extend into the checksum.
    const auto c = static_cast<std::uint8_t>(byte);
    switch (m_state) {
    // Any byte other than "$" is dropped here, and a "$" in any other state is stored as data.
    case 0:
        if (byte == '$') {
            m_checksum = 0;
            m_index = 0;
            m_state = 1;
        }
        break;
    case 1:
        // The separator that ends the name is XORed into the checksum like any other byte. m_index
        // is reset because the same counter then indexes m_data.
        if (byte == ',' || byte == '*') {
            m_name[m_index] = '\0';
            m_checksum ^= c;
            m_index = 0;
            m_state = 2;
        } else {
            m_name[m_index++] = byte;
            m_checksum ^= c;
            if (m_index >= sizeof m_name)
                m_state = 0; // name too long: wait for the next "$"
        }
        break;
    case 2:
        // A CR before any "*" dispatches with no checksum test at all.
        if (byte == '\r') {
            m_data[m_index] = '\0';
            Dispatch();
            m_state = 0;
        } else if (byte == '*') {
            m_data[m_index] = '\0';
            m_state = 3;
        } else {
            m_checksum ^= c;
            m_data[m_index++] = byte;
            if (m_index >= sizeof m_data)
                m_state = 0; // data too long: wait for the next "$"
        }
        break;
    // First checksum digit, upper or lower case, becomes the high nibble. Any other byte drops the
    // sentence.
    case 3: {
        const int v = HexDigit(byte, true);
        if (v < 0) {
            m_state = 0;
        } else {
            m_receivedChecksum = static_cast<std::uint8_t>(v << 4);
            m_state = 4;
        }
        break;
    }
    case 4: {
        // Second digit, uppercase only. A non-hex byte or a mismatch drops the sentence, and both
        // cases go back to waiting for "$".
        const int v = HexDigit(byte, false);
        if (v >= 0) {
            m_receivedChecksum = static_cast<std::uint8_t>(m_receivedChecksum | v);
            if (m_receivedChecksum == m_checksum)
                Dispatch();
        }
        m_state = 0;
        break;
    }
    default: m_state = 0; break;
    }
}

void CNMEAParser::Dispatch()
{
    // Counted before the name test, so unknown names raise it too.
    ++m_sentenceCount;
    if (std::strcmp(m_name, "GPGGA") == 0)
        ParseGGA(m_data);
    else if (std::strcmp(m_name, "GPGSA") == 0)
        ParseGSA(m_data);
    else if (std::strcmp(m_name, "GPGSV") == 0)
        ParseGSV(m_data);
    else if (std::strcmp(m_name, "GPRMB") == 0)
        ParseRMB(m_data);
    else if (std::strcmp(m_name, "GPRMC") == 0 || std::strcmp(m_name, "IIRMC") == 0)
        ParseRMC(m_data);
    else if (std::strcmp(m_name, "GPZDA") == 0)
        ParseZDA(m_data);
}

bool CNMEAParser::GetField(const char* data, char* output, int index, std::size_t outputSize)
{
    if (!output || outputSize == 0)
        return false;
    output[0] = '\0';
    // The output is cleared before these checks, so every false return leaves an empty string.
    if (!data || index < 0)
        return false;
    if (data[0] == '\0')
        return true;

    const char* p = data;
    // Skips `index` commas. Hitting "*" or the end first means the field is not there. For
    // example, data "123519,4807.038,N" with index 1 gives "4807.038".
    for (int i = 0; i < index; ++i) {
        while (*p != ',' && *p != '*' && *p != '\0')
            ++p;
        if (*p != ',')
            return false;
        ++p;
    }
    std::size_t n = 0;
    // Copying stops at the next separator or when the buffer is full, so an oversized field is
    // truncated and still returns true.
    while (p[n] != ',' && p[n] != '*' && p[n] != '\0' && n < outputSize - 1) {
        output[n] = p[n];
        ++n;
    }
    output[n] = '\0';
    return n > 0;
}

void CNMEAParser::ParseGGA(const char* data)
{
    char f[kFieldSize];
    char h[kFieldSize];
    // Fields that are empty keep their previous values, unlike GSA/RMB/RMC where most reset to a
    // default.
    if (GetField(data, f, 0, sizeof f)) {
        m_ggaHour = static_cast<std::uint8_t>(PieceToInt(f, 0, 2));
        m_ggaMinute = static_cast<std::uint8_t>(PieceToInt(f, 2, 2));
        m_ggaSecond = static_cast<std::uint8_t>(PieceToInt(f, 4, 2));
    }
    if (GetField(data, f, 1, sizeof f)) {
        const bool south = GetField(data, h, 2, sizeof h) && h[0] == 'S';
        m_ggaLatitude = ToDegrees(f, 2, south);
    }
    if (GetField(data, f, 3, sizeof f)) {
        const bool west = GetField(data, h, 4, sizeof h) && h[0] == 'W';
        m_ggaLongitude = ToDegrees(f, 3, west);
    }
    if (GetField(data, f, 5, sizeof f))
        m_ggaFixQuality = static_cast<std::uint8_t>(PieceToInt(f, 0, 1));
    if (GetField(data, f, 6, sizeof f))
        m_ggaSatellitesUsed = static_cast<std::uint8_t>(PieceToInt(f, 0, 2));
    if (GetField(data, f, 7, sizeof f))
        m_ggaHDOP = ToDouble(f);
    if (GetField(data, f, 8, sizeof f))
        m_ggaAltitude = ToDouble(f);

    // Time is taken as seconds within the hour. For example, altitude 100 at second 90 and 103 at
    // second 120 gives 3 / (30/60) = 6 per minute.
    const std::int32_t now = m_ggaMinute * 60 + m_ggaSecond;
    // If the time did not advance, such as a repeat or the hour rolling over, the old vertical
    // speed is kept but the baseline still moves.
    if (now > m_ggaPreviousTime)
        m_ggaVerticalSpeed = (m_ggaAltitude - m_ggaPreviousAltitude) / ((now - m_ggaPreviousTime) / 60.0);
    m_ggaPreviousAltitude = m_ggaAltitude;
    m_ggaPreviousTime = now;
    ++m_ggaCount;
}

void CNMEAParser::ParseGSA(const char* data)
{
    char f[kFieldSize];
    if (GetField(data, f, 0, sizeof f))
        m_gsaMode = f[0];
    if (GetField(data, f, 1, sizeof f))
        m_gsaFixType = static_cast<std::uint8_t>(PieceToInt(f, 0, 1));
    // Fields 2–13 are the twelve satellite slots. An empty slot becomes 0, which IsSatelliteUsed
    // never matches.
    for (int i = 0; i < 12; ++i)
        m_gsaSatellites[i] = GetField(data, f, 2 + i, sizeof f) ? static_cast<std::uint16_t>(PieceToInt(f, 0, 2)) : 0;
    m_gsaPDOP = GetField(data, f, 14, sizeof f) ? ToDouble(f) : 0;
    m_gsaHDOP = GetField(data, f, 15, sizeof f) ? ToDouble(f) : 0;
    m_gsaVDOP = GetField(data, f, 16, sizeof f) ? ToDouble(f) : 0;
    ++m_gsaCount;
}

void CNMEAParser::ParseGSV(const char* data)
{
    char f[kFieldSize];
    // Sentence count and sequence number are range-checked before any write. Out-of-range or
    // missing values drop the whole sentence.
    const long messages = GetField(data, f, 0, sizeof f) ? LeadingInt(f) : 0;
    if (messages < 1 || messages > 8)
        return;
    const long message = GetField(data, f, 1, sizeof f) ? LeadingInt(f) : 0;
    if (message < 1 || message > 9)
        return;
    if (GetField(data, f, 2, sizeof f))
        m_gsvSatellitesInView = static_cast<std::uint16_t>(LeadingInt(f));

    auto number = [&](int field) -> std::uint16_t {
        return GetField(data, f, field, sizeof f) ? static_cast<std::uint16_t>(LeadingInt(f)) : 0;
    };
    for (int i = 0; i < 4; ++i) {
        // Message n fills slots 4(n-1) to 4(n-1)+3. Message 9 reaches slot 35, the last of the 36.
        SatelliteInView& s = m_gsvSatellites[4 * (message - 1) + i];
        const int first = 3 + 4 * i;
        s.number = number(first);
        s.elevation = number(first + 1);
        s.azimuth = number(first + 2);
        s.snr = number(first + 3);
        // The used flag reflects the latest GSA parsed before this GSV, so it depends on the order
        // sentences arrive.
        s.used = (s.number != 0 && IsSatelliteUsed(s.number)) ? 1 : 0;
    }
    ++m_gsvCount;
}

void CNMEAParser::ParseRMB(const char* data)
{
    char f[kFieldSize];
    char h[kFieldSize];
    m_rmbStatus = GetField(data, f, 0, sizeof f) ? f[0] : 'V';
    m_rmbCrossTrackError = GetField(data, f, 1, sizeof f) ? ToDouble(f) : 0;
    m_rmbSteer = GetField(data, f, 2, sizeof f) ? f[0] : '?';
    // Waypoint names go straight into the members, truncated to 24 characters. They are cleared
    // when the field is empty.
    GetField(data, m_rmbOrigin, 3, sizeof m_rmbOrigin);
    GetField(data, m_rmbDestination, 4, sizeof m_rmbDestination);
    if (GetField(data, f, 5, sizeof f)) {
        const bool south = GetField(data, h, 6, sizeof h) && h[0] == 'S';
        m_rmbDestLatitude = ToDegrees(f, 2, south);
    }
    if (GetField(data, f, 7, sizeof f)) {
        const bool west = GetField(data, h, 8, sizeof h) && h[0] == 'W';
        m_rmbDestLongitude = ToDegrees(f, 3, west);
    }
    m_rmbRange = GetField(data, f, 9, sizeof f) ? ToDouble(f) : 0;
    m_rmbBearing = GetField(data, f, 10, sizeof f) ? ToDouble(f) : 0;
    m_rmbClosingVelocity = GetField(data, f, 11, sizeof f) ? ToDouble(f) : 0;
    m_rmbArrival = GetField(data, f, 12, sizeof f) ? f[0] : 'V';
    ++m_rmbCount;
}

void CNMEAParser::ParseRMC(const char* data)
{
    char f[kFieldSize];
    char h[kFieldSize];
    if (GetField(data, f, 0, sizeof f)) {
        m_rmcHour = static_cast<std::uint8_t>(PieceToInt(f, 0, 2));
        m_rmcMinute = static_cast<std::uint8_t>(PieceToInt(f, 2, 2));
        m_rmcSecond = static_cast<std::uint8_t>(PieceToInt(f, 4, 2));
    }
    m_rmcStatus = GetField(data, f, 1, sizeof f) ? f[0] : 'V';
    if (GetField(data, f, 2, sizeof f)) {
        const bool south = GetField(data, h, 3, sizeof h) && h[0] == 'S';
        m_rmcLatitude = ToDegrees(f, 2, south);
    }
    if (GetField(data, f, 4, sizeof f)) {
        const bool west = GetField(data, h, 5, sizeof h) && h[0] == 'W';
        m_rmcLongitude = ToDegrees(f, 3, west);
    }
    m_rmcSpeed = GetField(data, f, 6, sizeof f) ? ToDouble(f) : 0;
    m_rmcCourse = GetField(data, f, 7, sizeof f) ? ToDouble(f) : 0;
    // The date field is ddmmyy, and the two-digit year is added to 2000.
    if (GetField(data, f, 8, sizeof f)) {
        m_rmcDay = static_cast<std::uint8_t>(PieceToInt(f, 0, 2));
        m_rmcMonth = static_cast<std::uint8_t>(PieceToInt(f, 2, 2));
        m_rmcYear = static_cast<std::uint16_t>(2000 + PieceToInt(f, 4, 2));
    }
    m_rmcMagneticVariation = GetField(data, f, 9, sizeof f) ? ToDouble(f) : 0;
    // West variation is stored as negative, so an east value or a missing direction leaves it
    // positive.
    if (GetField(data, f, 10, sizeof f) && f[0] == 'W')
        m_rmcMagneticVariation = -m_rmcMagneticVariation;
    ++m_rmcCount;
}

void CNMEAParser::ParseZDA(const char* data)
{
    char f[kFieldSize];
    if (GetField(data, f, 0, sizeof f)) {
        m_zdaHour = static_cast<std::uint8_t>(PieceToInt(f, 0, 2));
        m_zdaMinute = static_cast<std::uint8_t>(PieceToInt(f, 2, 2));
        m_zdaSecond = static_cast<std::uint8_t>(PieceToInt(f, 4, 2));
    }
    // Missing day, month and year fall back to 1, and missing zone parts fall back to 0. Values
    // are cast without range checks.
    m_zdaDay = static_cast<std::uint8_t>(GetField(data, f, 1, sizeof f) ? LeadingInt(f) : 1);
    m_zdaMonth = static_cast<std::uint8_t>(GetField(data, f, 2, sizeof f) ? LeadingInt(f) : 1);
    m_zdaYear = static_cast<std::uint16_t>(GetField(data, f, 3, sizeof f) ? LeadingInt(f) : 1);
    m_zdaLocalZoneHours = static_cast<std::int8_t>(GetField(data, f, 4, sizeof f) ? LeadingInt(f) : 0);
    m_zdaLocalZoneMinutes = static_cast<std::int8_t>(GetField(data, f, 5, sizeof f) ? LeadingInt(f) : 0);
    ++m_zdaCount;
}

bool CNMEAParser::IsSatelliteUsed(int number) const
{
    if (number == 0)
        return false;
    // Only the first twelve GSA entries are searched, matching the twelve ParseGSA writes.
    for (int i = 0; i < 12; ++i)
        if (m_gsaSatellites[i] == number)
            return true;
    return false;
}
