// The compressed-browsing link. For now only its table of the compressing
// proxy's ports, which the device dialers open in the devices' firewalls.
#pragma once

class CLumo {
public:
    // The proxy port of a compression level: 0 gives 3119, 1 gives 3120,
    // 2 gives 3121, 3 gives -1 (no proxy port), anything larger 0. Negative
    // levels, taken as unsigned, are larger.
    static int ProxyPortForCompression(unsigned level);
};
