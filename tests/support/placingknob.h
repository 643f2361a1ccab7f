// Stand-ins for the calls of fileutil::PublishExclusive (SetPlacingCalls):
// a disk that refuses both a rename that never replaces and a link, as
// exFAT through FUSE and network shares without hard links do, and a kill
// right before the rename over the empty file that holds a file's name (a
// kill leaves the note and the empty file as they are: the exception runs
// nothing of the placing on its way out).
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/fileutil.h"

namespace placingknob {

inline int RefusedAsUnknown(const char*, const char*)
{
    errno = EINVAL;
    return -1;
}
inline int RefusedAsNotPermitted(const char*, const char*)
{
    errno = EPERM;
    return -1;
}

struct Killed {};
inline std::atomic<bool> g_killNext{false};
// The rename over the empty file, or, once after KillNext, a kill before it.
inline int RenameOverOrKilled(const char* from, const char* to)
{
    if (g_killNext.exchange(false))
        throw Killed{};
    return std::rename(from, to);
}
inline void KillNext() { g_killNext = true; }

// A kill right after a step of the third way or of a settling
// (fileutil::SetPlacingStep): "noted", "held", "renamed", ...; once.
inline std::atomic<const char*> g_killAfter{nullptr};
inline void KilledAfterStep(const char* step)
{
    const char* at = g_killAfter.load();
    if (at && std::strcmp(at, step) == 0 && g_killAfter.compare_exchange_strong(at, nullptr))
        throw Killed{};
}
inline void KillAfter(const char* step)
{
    g_killAfter = step;
    fileutil::SetPlacingStep(&KilledAfterStep);
}

// A disk without links nor a rename that never replaces (`refused`), or
// the system's calls (a real exFAT disk refuses them itself); the rename
// over the empty file can be killed either way.
inline void Use(bool refused)
{
    if (refused)
        fileutil::SetPlacingCalls(&RefusedAsNotPermitted, &RefusedAsUnknown, &RenameOverOrKilled);
    else
        fileutil::SetPlacingCalls(nullptr, nullptr, &RenameOverOrKilled);
}
inline void Restore()
{
    g_killNext = false;
    g_killAfter = nullptr;
    fileutil::SetPlacingCalls(nullptr, nullptr);
    fileutil::SetPlacingStep(nullptr);
}

} // namespace placingknob
