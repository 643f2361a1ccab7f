#include "mailrobot/posinfo.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

// Degrees and minutes of one coordinate: the value is first rounded to
// hundredths of a minute so that 59.999 minutes carry into the degree.
wxString FormatCoordinate(double value, char positive, char negative)
{
    const double hundredths = std::round(std::fabs(value) * 6000.0);
    const double degrees = std::floor(hundredths / 6000.0);
    const double minutes = (hundredths - degrees * 6000.0) / 100.0;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%2.0f %2.2f %c", degrees, minutes, value < 0 ? negative : positive);
    return wxString::FromAscii(buf);
}

} // namespace

CPosInfo::CPosInfo()
    : m_time(static_cast<time_t>(0)), m_latitude(0), m_longitude(0), m_speed(0), m_course(0), m_flag(0), m_reserved(0)
{}

wxString CPosInfo::FormatLatitude() const { return FormatCoordinate(m_latitude, 'N', 'S'); }

wxString CPosInfo::FormatLongitude() const { return FormatCoordinate(m_longitude, 'E', 'W'); }

wxString CPosInfo::FormatPosition() const
{
    const std::time_t t = static_cast<std::time_t>(m_time.GetValue().GetValue() / 1000);
    std::tm tm{};
    char buf[128] = "";
    if (gmtime_r(&t, &tm))
        std::strftime(buf, sizeof buf, "%c", &tm);
    return wxString::Format("%s UTC - %s - %s", wxString(buf), FormatLatitude(), FormatLongitude());
}

void CPosInfo::SetUTCTime(int year, int month, int day, int hour, int minute, int second)
{
    // Computed directly in UTC: shifting a local time by today's offset
    // would be an hour out whenever the date lies on the other side of a
    // daylight-saving change.
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    const std::time_t t = timegm(&tm);
    m_time = wxDateTime(t);
}
