// Conversion of a tracking report ("|"-separated position reports of a
// fleet, one line per report after a header line) into a KML document: one
// folder per vessel with its track as a coloured line and one time-stamped
// placemark per report, the latest one emphasised.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One accepted report line.
struct PositionReport {
    std::int32_t number = 0;
    std::string name;        // at most kMaxVesselName bytes
    std::int32_t second = 0; // always 0: the reports carry no seconds
    std::int32_t minute = 0, hour = 0, day = 0, month = 0, year = 0;
    float latitude = 0;      // degrees, south negative
    float longitude = 0;     // degrees, west negative
    std::int32_t course = 0; // degrees
    float speed = 0;
};

inline constexpr std::size_t kMaxVesselName = 11;

// The most reports a file may hold to be read: each becomes a placemark of
// some hundred bytes in the KML, and a short mail can carry a long report.
inline constexpr std::size_t kMaxPositionReports = 100000;

// Colour and icon of a vessel; vessels take the rows in turn.
struct VesselStyle {
    std::uint8_t red, green, blue;
    const char* icon; // file name under "/pics/dots/" on the tracking server
};
inline constexpr std::size_t kVesselStyleCount = 16;
extern const VesselStyle kVesselStyles[kVesselStyleCount];

// Reads `input`, keeps the vessels whose name begins with `filter` (all
// when none), sorts and writes the KML to `output` (standard output when
// none). Returns the number of reports written, 0 when nothing was
// written (no output file is created then).
int ConvertYotrepsToKml(const std::string& input, const std::optional<std::string>& output,
                        const std::optional<std::string>& filter);

// The accepted reports of `input`; nullopt when it cannot be opened, has
// no first line or holds more than kMaxPositionReports accepted reports.
std::optional<std::vector<PositionReport>> ReadYotrepsFile(const std::string& input,
                                                           const std::optional<std::string>& filter);

// "" when the conversion takes `input` (ReadYotrepsFile, no filter, reads
// at least one report from it), else why not (a text for a log line). The
// check and the conversion are one reading, so every report the conversion
// takes passes, whatever else its file holds (a heading, a trailer, short
// lines, fields past the seventh).
std::string PositionReportRefusal(const std::string& input);

// Writes the records (sorted by vessel) as a KML document; false when there
// are none or the output cannot be written.
bool WriteKmlFile(const std::optional<std::string>& output, const std::vector<PositionReport>& records);

// Order of the records: vessel name (byte-wise), then year, month, day,
// hour and minute.
bool ComparePositionReports(const PositionReport& a, const PositionReport& b);

// "LAT: dd mmm H LON: ddd mmm H" with the minutes rounded to whole minutes
// (60 carries into the degree).
std::string FormatLatLon(float latitude, float longitude);
