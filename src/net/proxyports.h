// Ports of the provider's compressing web proxy, one per compression level
// (the Lumo/compression setting). The browser's proxy and the devices'
// firewall rules take their ports from this one table.
#pragma once

namespace proxyports {

// 0, 1, 2 give 3119, 3120, 3121; 3 gives -1 (no proxy: browse direct);
// anything else 0 (no proxy).
constexpr int ForCompression(unsigned level)
{
    switch (level) {
    case 0: return 3119;
    case 1: return 3120;
    case 2: return 3121;
    case 3: return -1;
    default: return 0;
    }
}

} // namespace proxyports
