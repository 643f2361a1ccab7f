#include "integration/lumo.h"

int CLumo::ProxyPortForCompression(unsigned level)
{
    static const int kPorts[] = {3119, 3120, 3121, -1};
    return level < sizeof kPorts / sizeof kPorts[0] ? kPorts[level] : 0;
}
