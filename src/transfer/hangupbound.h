// The hang-ups at the end of the program. Once the end begins, every
// hang-up still to come and every one under way has until one deadline,
// kAtProgramEnd from then, so that a device that never confirms its
// hang-up cannot hold the end (nor a shutdown waiting for it) for minutes.
// A device dialer's waits count the passed deadline as a cancel: its
// hang-up gives up and is not confirmed; the end logs that once, last.
#pragma once

#include <chrono>

namespace hangupbound {

inline constexpr std::chrono::seconds kAtProgramEnd{20};

// Begins the end's bound; a later call keeps the first deadline. Any
// thread, also a signal's or a lost display's end; safe in a signal
// handler.
void BeginProgramEnd(std::chrono::milliseconds bound = kAtProgramEnd);
// True once the end began and its bound has passed. Any thread.
bool Expired();
// The end's deadline; the far future while the end has not begun.
std::chrono::steady_clock::time_point Deadline();
// A hang-up found itself cut off by the bound: the end says so, last.
void NoteCutOff();
// True once a hang-up was cut off by the bound.
bool CutOffNoted();
// True the first time the end's notice that a call may still be up is
// taken, false ever after: the end says it once, as its last line.
bool TakeNotice();

} // namespace hangupbound
