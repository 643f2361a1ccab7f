// Room on the disk for what a download writes. Nothing the server sends may
// take the file system of the data folder below transferlimits::
// kDiskReserveBytes: a download that would is stopped before it writes and
// before it is acknowledged, one that meets a disk filled meanwhile keeps
// what came, and the log says how much room it needs. Either is tried again
// (never a local failure): the mail stays on the server until there is room.
// What the program stages itself (the upload) is its own file: a write that
// finds no room fails the attempt, and NoRoom gives the words.
#pragma once

#include <cstdint>
#include <string>

namespace diskroom {

// Bytes an unprivileged process may still write on the file system that
// holds `path`; -1 when that cannot be told.
int64_t FreeBytes(const std::string& path);

// Empty when `need` more bytes fit on the file system of `path` with the
// reserve left over; otherwise the text that tells the user what is needed.
std::string Shortfall(const std::string& path, int64_t need);

// Whether a write failed for want of room (the disk full, or the user's
// disk quota spent).
bool IsNoRoom(int error);

// The words for a write of the program's own file that found no room: the
// disk of `path` named, with `error`, what `what` needs (`need` bytes), what
// is free and how much to free.
std::string NoRoom(const std::string& path, int error, const std::string& what, int64_t need);

// How free space is found; tests set their own figure. Null restores the
// file system's own.
using FreeProbe = int64_t (*)(const std::string& path);
void SetFreeProbe(FreeProbe probe);

} // namespace diskroom
