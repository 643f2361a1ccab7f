// The one process-wide lock of the settings and of every configuration
// file object. Building several file-configuration objects at the same
// moment on different threads corrupts the framework's state, so every
// construction, use and destruction of one happens under this lock. It is
// recursive: a thread that holds it may take it again.
#pragma once

#include <mutex>

std::recursive_mutex& SettingsLock();
