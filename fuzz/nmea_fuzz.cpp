// Sentences from a GPS receiver on a serial port.
#include "fuzzenv.h"
#include "mailrobot/nmeaparser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzenv::Init();
    CNMEAParser parser;
    parser.FeedBuffer(reinterpret_cast<const char*>(data), size);
    for (int n = 0; n < 40; ++n)
        parser.IsSatelliteUsed(n);
    // Field extraction straight from the bytes, as the sentence handlers
    // use it (NUL-terminated input).
    std::string text(reinterpret_cast<const char*>(data), size);
    char field[16];
    for (int i = 0; i < 24; ++i)
        CNMEAParser::GetField(text.c_str(), field, i, sizeof field);
    return 0;
}
