// The control port: TCP on the loopback address, where programs on this
// computer drive the gateway (they rely on its number). The local servers
// cannot listen on it too.
#pragma once

namespace controlport {

inline constexpr int kPort = 3020;

} // namespace controlport
