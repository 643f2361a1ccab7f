// One position fix (time, latitude, longitude, speed, course) with its
// text forms for the weather-observation report.
#pragma once

#include <cstdint>
#include <wx/datetime.h>
#include <wx/string.h>

class CPosInfo {
public:
    CPosInfo();
    virtual ~CPosInfo() = default;

    // "%2.0f %2.2f %c": whole degrees without sign, minutes with two
    // decimals, and "S" below zero, otherwise "N". The minutes are rounded
    // before the degrees are taken, so they never read 60.00.
    wxString FormatLatitude() const;
    // The same for the longitude with "W" below zero, otherwise "E".
    wxString FormatLongitude() const;
    // "<time in UTC, C library %c> UTC - <latitude> - <longitude>".
    wxString FormatPosition() const;
    // Sets the time to the given moment in UTC (month 1-12).
    void SetUTCTime(int year, int month, int day, int hour, int minute, int second);

    wxDateTime m_time;   // the fix time, an absolute instant
    double m_latitude;   // decimal degrees, negative for south
    double m_longitude;  // decimal degrees, negative for west
    double m_speed;      // speed over ground, knots
    double m_course;     // course over ground, degrees true
    std::uint8_t m_flag; // kept for the record's layout; nothing uses it
    std::int64_t m_reserved;
};
