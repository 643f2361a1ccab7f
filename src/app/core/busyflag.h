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

// Whether a thread of the main window keeps the link up (the browsing
// thread): read without a lock by the transfer deciding whether to hang up.
void SetLinkHeld(bool held);
bool LinkHeld();

} // namespace busy
