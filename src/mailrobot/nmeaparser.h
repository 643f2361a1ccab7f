// Reader of the NMEA 0183 sentence stream of a GPS receiver. It keeps the
// latest values of the GGA, GSA, GSV, RMB, RMC and ZDA sentences; callers
// read them straight from the members.
#pragma once

#include <cstddef>
#include <cstdint>

class CNMEAParser {
public:
    CNMEAParser();
    virtual ~CNMEAParser() = default;

    // Passes every byte to FeedByte in order; returns true.
    bool FeedBuffer(const char* bytes, std::size_t length);
    // Advances the receive state machine; a complete sentence whose
    // checksum matches (or that ends with CR and carries none) is parsed.
    void FeedByte(char byte);

    // Copies field `index` (0 = the first after the name) of sentence data
    // into `output`, at most `outputSize` - 1 characters. Fields end at ","
    // and the data at "*" or its end. False, with an empty output, for an
    // empty field or one beyond the last; data that is entirely empty gives
    // an empty output and true.
    static bool GetField(const char* data, char* output, int index, std::size_t outputSize);

    void ParseGGA(const char* data);
    void ParseGSA(const char* data);
    void ParseGSV(const char* data);
    void ParseRMB(const char* data);
    void ParseRMC(const char* data);
    void ParseZDA(const char* data);
    // True when `number` (not 0) is one of the twelve GSA satellites in use.
    bool IsSatelliteUsed(int number) const;

    // Receive state.
    int m_state;
    std::uint8_t m_checksum;
    std::uint8_t m_receivedChecksum;
    std::uint16_t m_index;
    char m_name[8];
    char m_data[256];
    std::uint32_t m_sentenceCount; // complete sentences dispatched, any name

    // GGA: position fix.
    std::uint8_t m_ggaHour, m_ggaMinute, m_ggaSecond;
    double m_ggaLatitude, m_ggaLongitude;
    std::uint8_t m_ggaFixQuality;
    std::uint8_t m_ggaSatellitesUsed;
    double m_ggaHDOP;
    double m_ggaAltitude;
    std::uint32_t m_ggaCount;
    std::int32_t m_ggaPreviousTime; // seconds of the hour
    double m_ggaPreviousAltitude;
    double m_ggaVerticalSpeed; // altitude units per minute

    // GSA: satellites in use.
    char m_gsaMode;
    std::uint8_t m_gsaFixType;
    std::uint16_t m_gsaSatellites[36]; // the first twelve are used
    double m_gsaPDOP, m_gsaHDOP, m_gsaVDOP;
    std::uint32_t m_gsaCount;

    // GSV: satellites in view.
    struct SatelliteInView {
        std::uint16_t number;
        std::uint16_t snr;
        std::uint8_t used;
        std::uint16_t azimuth;
        std::uint16_t elevation;
    };
    std::uint16_t m_gsvSatellitesInView;
    SatelliteInView m_gsvSatellites[36];
    std::uint32_t m_gsvCount;

    // RMB: navigation to a waypoint.
    char m_rmbStatus;
    double m_rmbCrossTrackError;
    char m_rmbSteer;
    char m_rmbOrigin[25];
    char m_rmbDestination[25];
    double m_rmbDestLatitude, m_rmbDestLongitude;
    double m_rmbRange, m_rmbBearing, m_rmbClosingVelocity;
    char m_rmbArrival;
    std::uint32_t m_rmbCount;

    // RMC: recommended minimum data.
    std::uint8_t m_rmcHour, m_rmcMinute, m_rmcSecond;
    char m_rmcStatus;
    double m_rmcLatitude, m_rmcLongitude;
    double m_rmcSpeed, m_rmcCourse;
    std::uint8_t m_rmcDay, m_rmcMonth;
    std::uint16_t m_rmcYear;
    double m_rmcMagneticVariation; // negative for west
    std::uint32_t m_rmcCount;

    // ZDA: date and time.
    std::uint8_t m_zdaHour, m_zdaMinute, m_zdaSecond;
    std::uint8_t m_zdaDay, m_zdaMonth;
    std::uint16_t m_zdaYear;
    std::int8_t m_zdaLocalZoneHours; // signed: zones west of Greenwich are negative (minutes alike)
    std::int8_t m_zdaLocalZoneMinutes;
    std::uint32_t m_zdaCount;

private:
    void Dispatch();
};
