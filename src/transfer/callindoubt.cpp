/*
 * Holds, process-wide and under one mutex, the settings of a call whose hang-up was not confirmed:
 * Note replaces them, Settle clears them, and Find hands out the shared pointer, null when none is
 * held.
 */
#include "transfer/callindoubt.h"

#include <mutex>

namespace callindoubt {

namespace {

struct State {
    std::mutex mutex;
    std::shared_ptr<const TransferSettings> settings;
};

State& Call()
{
    static State state;
    return state;
}

} // namespace

void Note(std::shared_ptr<const TransferSettings> settings)
{
    State& s = Call();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.settings = std::move(settings);
}

void Settle()
{
    State& s = Call();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.settings.reset();
}

std::shared_ptr<const TransferSettings> Find()
{
    State& s = Call();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.settings;
}

} // namespace callindoubt
