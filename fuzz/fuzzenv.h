// What every fuzz target shares: a private HOME and data folder, the
// toolkit's base initialised, an application context pointing there, no
// log output, and a launcher that starts nothing.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <string>

namespace fuzzenv {

// Sets everything up once per process; later calls do nothing.
void Init();

// The private data folder (no trailing "/").
const std::string& DataDir();
// A scratch folder for one input, emptied by each call.
std::string FreshFolder(const std::string& name);
// Writes `size` bytes to `path`; returns the path.
std::string WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size);
// Removes everything in the data folder except the settings file.
void CleanDataDir();

// Ends the run (a finding) when a property of the target does not hold.
inline void Check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace fuzzenv

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
