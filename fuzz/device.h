// Playing a device for a dialer: the input is everything the device sends,
// written into one end of a socket pair that the dialer takes as its device
// socket. The dialer's pauses are cut to nothing; once the input is spent
// the device has closed, so every further read fails at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "dialers/dialowner.h"
#include "dialers/ipdialbase.h"
#include "session.h"

namespace fuzzenv {

// A link that logs nothing, never pauses and is never cancelled.
class QuietOwner : public CIPDialOwner {
public:
    struct Aborted {};
    void Log(const wxString&) override {}
    void Sleep(int) override {}
    [[noreturn]] void AbortWithError(const wxString&) override { throw Aborted{}; }
    bool IsCancelled() const override { return false; }
};

inline void RunDevice(const std::uint8_t* data, std::size_t size, const std::function<void(CIPDialOwner&)>& talk)
{
    DialerTiming& timing = GetDialerTiming();
    timing.writePauseMs = 0;
    timing.settleMs = 0;
    timing.pollPauseMs = 0;
    RunSession(data, size, [&](int sock) {
        CIPDialBase::AdoptDevice(sock);
        QuietOwner owner;
        talk(owner);
        CIPDialBase::CloseDevice();
    });
}

} // namespace fuzzenv
