// The busy flag of the main window: one transfer, password request or held
// link at a time. Process-wide, so that worker threads may ask for it
// whatever the window's lifetime.
#pragma once

namespace busy {

// Takes the flag when it is free; never waits (a lock held elsewhere at that
// moment counts as busy).
bool TryTake();
// Reads the flag (waits for the lock).
bool IsSet();
// Clears the flag.
void Release();

// The ends of send/receives so far, counted before the flag is freed: all
// of them, and those that went well. Whoever started a transfer from
// outside the window (the outbox monitor) reads what it did here.
struct TransferEnds {
    unsigned long all = 0;
    unsigned long good = 0;
};
void NoteTransferEnd(bool good);
TransferEnds CountedTransferEnds();

// Whether a thread of the main window keeps the link up (the browsing
// thread): read without a lock by the transfer deciding whether to hang up.
void SetLinkHeld(bool held);
bool LinkHeld();

} // namespace busy
