// The dials under way in the process, whichever link dials: a transfer's,
// a password request's, browsing's, the held link's. Force Disconnect ends
// every one of them and waits until each has let go of the device (what a
// dial raised before it ended is hung up by its own link meanwhile), so
// that its own hang-up never shares the device connection with a dial. A
// dial that begins while Force Disconnect has not settled is ended at once.
#pragma once

#include <atomic>
#include <functional>

namespace dialsunderway {

// What a dial ended by Force Disconnect answers.
inline constexpr const char* kEndedText = "ERROR: the dial was ended by Force Disconnect";

// One dial, from its start to the end of what its failure hung up. `cancel`
// is the dialling link's cancel flag: set when Force Disconnect ends it.
class Dial {
public:
    explicit Dial(std::atomic<bool>& cancel);
    ~Dial();
    Dial(const Dial&) = delete;
    Dial& operator=(const Dial&) = delete;

    // Force Disconnect ended this dial (also before it began): it fails,
    // whatever it got.
    bool Ended() const { return m_ended.load(); }

private:
    friend void EndAll();
    std::atomic<bool>& m_cancel;
    std::atomic<bool> m_ended{false};
};

// Force Disconnect begins: every dial under way is ended, and so is every
// one that begins until Settle.
void EndAll();
// Waits until no dial is under way; false when `giveUp` (asked every so
// often) said to stop waiting first.
bool WaitUntilNone(const std::function<bool()>& giveUp);
// Force Disconnect has settled: dials may begin again.
void Settle();
// The dials under way now (tests).
int Count();

} // namespace dialsunderway
