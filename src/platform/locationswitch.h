// Switching the network location before a dial-up. Where the system has a
// tool for it, the tool runs with the location as its one argument (an
// argument vector, never a shell), its wait bounded, followed by a pause of
// a second for the system to settle. On Linux the dial-up's peers file is
// the location, and there is nothing to switch: an empty program makes the
// switch do nothing.
#pragma once

#include <string>

class LocationSwitch {
public:
    // `program` empty: Switch does nothing and succeeds.
    explicit LocationSwitch(std::string program = {}, int timeoutMs = 10000, int settleMs = 1000);
    // True when the tool ran and ended within the time (its exit status is
    // not examined, as a failed switch leaves the current location); a tool
    // that does not end in time is killed and gives false.
    bool Switch(const std::string& location) const;

private:
    std::string m_program;
    int m_timeoutMs;
    int m_settleMs;
};
