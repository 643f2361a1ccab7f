/*
 * Turns the status values of networkservice.h into the names written to the log.
 */
#include "platform/networkservice.h"

const char* ServiceStatusName(int status)
{
    switch (status) {
    case kServiceInvalid: return "Invalid";
    case kServiceDisconnected: return "Disconnected";
    case kServiceConnecting: return "Connecting";
    // Only the connected and disconnecting names carry the "Connection" prefix.
    case kServiceConnected: return "Connection Connected";
    case kServiceDisconnecting: return "Connection Disconnecting";
    default: return "Unknown";
    }
}

const char* PppStatusName(int status)
{
    static const char* const names[] = {
        "PPP Disconnected",     "PPP Initializing",       "PPP Connecting Link",       "PPP Dial On Traffic",
        "PPP Negotiating Link", "PPP Authenticating",     "PPP Waiting For Call Back", "PPP Negotiating Network",
        "PPP Connected",        "PPP Terminating",        "PPP Disconnecting Link",    "PPP Holding Link Off",
        "PPP Suspended",        "PPP Waiting For Redial",
    };
    // The table is indexed by the PppStatus value itself, 0 to 13, so -1 (kPppUnavailable) and
    // anything from 14 up fall outside it and give "unknown".
    if (status < 0 || status >= static_cast<int>(sizeof names / sizeof *names))
        return "unknown";
    return names[status];
}
