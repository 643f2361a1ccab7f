// Compressed batches downloaded from the provider's server.
#include <wx/mstream.h>

#include "base/bzipstream.h"
#include "fuzzenv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzenv::Init();
    wxMemoryInputStream compressed(data, size);
    wxBZipInputStream stream(compressed);
    // A small input may expand a great deal: read a bounded amount.
    char buffer[65536];
    size_t total = 0;
    while (total < (64u << 20)) {
        stream.Read(buffer, sizeof buffer);
        const size_t n = stream.LastRead();
        if (n == 0)
            break;
        total += n;
    }
    return 0;
}
