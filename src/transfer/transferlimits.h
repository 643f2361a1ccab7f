// Bounds on what the provider's server can make the transfer write, hold or
// list. Whatever it sends is checked against these before anything is
// delivered or acknowledged.
#pragma once

#include <cstdint>

namespace transferlimits {

// A connection table ("xini") decompressed.
inline constexpr std::uint64_t kMaxTableBytes = 1024 * 1024;
// One message as delivered, decompressed.
inline constexpr std::uint64_t kMaxMessageBytes = 100ull * 1024 * 1024;

} // namespace transferlimits
