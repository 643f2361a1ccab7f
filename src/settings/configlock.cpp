/*
 * Hands out one recursive mutex, built on the first call.
 */
#include "settings/configlock.h"

std::recursive_mutex& SettingsLock()
{
    static std::recursive_mutex lock;
    return lock;
}
