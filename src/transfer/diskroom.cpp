/*
 * Measures free space with statvfs, or with a probe that tests install, and turns it into the
 * user's text. Shortfall is checked before a download, and NoRoom describes a write that found the
 * disk full. Sizes are shown in bytes and in megabytes rounded up.
 */
#include "transfer/diskroom.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/statvfs.h>

#include "transfer/transferlimits.h"

namespace diskroom {

namespace {

std::atomic<FreeProbe> g_probe{nullptr};

int64_t FileSystemFree(const std::string& path)
{
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0)
        return -1;
    // f_bavail counts the blocks open to an unprivileged process; multiplying by f_frsize turns
    // them into bytes.
    return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

// Rounds up to whole megabytes: 1 byte and 1048576 bytes both give "1 MB", 1048577 gives "2 MB",
// and 0 gives "0 MB".
std::string MB(int64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB"; }

} // namespace

void SetFreeProbe(FreeProbe probe) { g_probe.store(probe); }

int64_t FreeBytes(const std::string& path)
{
    const FreeProbe probe = g_probe.load();
    return probe ? probe(path) : FileSystemFree(path);
}

std::string Shortfall(const std::string& path, int64_t need)
{
    const int64_t reserve = transferlimits::kDiskReserveBytes;
    const int64_t free = FreeBytes(path);
    if (free < 0)
        return "Could not tell the free disk space of " + path + "; the mail stays on the server";
    // The need fits when it leaves the reserve untouched. For example, with the reserve plus 10 MB
    // free and a need of 12 MB, the text asks to free need + reserve − free = 2 MB.
    if (need <= free - reserve)
        return {};
    return "Not enough disk space for the received mail: it needs " + std::to_string(need) + " bytes (" + MB(need) +
        ") and " + MB(reserve) + " must stay free, but " + MB(free) + " are free on the disk of " + path +
        ". Free at least " + MB(need + reserve - free) + "; the mail stays on the server until then.";
}

bool IsNoRoom(int error) { return error == ENOSPC || error == EDQUOT; }

std::string NoRoom(const std::string& path, int error, const std::string& what, int64_t need)
{
    const auto bytes = [](int64_t n) { return std::to_string(n) + " bytes (" + MB(n) + ")"; };
    std::string line = "No room on the disk of " + path + " (" + std::strerror(error) + "): room is needed for " +
        what + ", about " + bytes(need);
    const int64_t free = FreeBytes(path);
    if (free < 0)
        return line;
    line += ", and " + std::to_string(free) + " bytes are free";
    // Unlike Shortfall, this compares the need with the free space alone, without the reserve.
    if (need > free)
        return line + ". Free at least " + bytes(need - free);
    return line + ". Make room for it";
}

} // namespace diskroom
