// Tracking reports received from the provider, converted to KML.
#include <optional>
#include <string>

#include "fuzzenv.h"
#include "mailrobot/positionreport.h"
#include "mailrobot/trackreport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzenv::Init();
    const std::string folder = fuzzenv::FreshFolder("kml");
    const std::string input = fuzzenv::WriteFile(folder + "/report.trk", data, size);
    // Whether it may be handed to a viewer, then the conversion.
    PositionReportRefusal(input);
    ConvertYotrepsToKml(input, folder + "/report.kml", std::nullopt);
    // The same report filtered by the name its first vessel line may carry.
    ConvertYotrepsToKml(input, folder + "/filtered.kml", std::string(size > 0 && data[0] == '1' ? "Sea" : "S"));
    // A received mail carrying the report uuencoded.
    CTrackReport report;
    report.Decode(wxString::FromUTF8(input));
    return 0;
}
