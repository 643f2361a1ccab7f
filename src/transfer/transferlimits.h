// Bounds on what the provider's server can make the transfer write, hold or
// list. Whatever it sends is checked against these before anything is
// delivered or acknowledged.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace transferlimits {

// How long a dial waits for a call in doubt to be asked once more to end,
// before it goes on.
inline constexpr std::chrono::milliseconds kReaskBeforeADial{20000};

// How long a file in a sending folder must lie unchanged (its size and
// time) before it goes: a copy, an export or a download that writes it
// a little at a time, or writes it aside and renames it at its end, is
// whole by then. One a process still holds open for writing waits however
// long it lay still.
inline constexpr std::chrono::milliseconds kSendingFileSettle{5000};

// A connection table ("xini") decompressed.
inline constexpr std::uint64_t kMaxTableBytes = 1024 * 1024;
// One message as delivered, decompressed.
inline constexpr std::uint64_t kMaxMessageBytes = 100ull * 1024 * 1024;
// One message file as the server sends it, compressed: bzip2 may grow what
// does not compress by about one per cent plus a few hundred bytes.
inline constexpr std::uint64_t kMaxCompressedMessageBytes = kMaxMessageBytes + kMaxMessageBytes / 64;
// Entries of one per-message listing ("get"); no account ever has this much
// mail waiting.
inline constexpr std::size_t kMaxListingEntries = 10000;
// The slowest rate an exchange with the server may keep, in bit/s: every
// exchange must be done within its announced bytes at this rate plus the
// transfer timeout. It lies well below any real link: the slowest, HF radio
// modems, move a few hundred bit/s, and this leaves them room for their
// repeats. An exchange held below it (a batch of 50 KB: 4096 s plus the
// timeout) is given up; a block-restart transfer goes on later from the
// byte it reached.
inline constexpr int kFloorBitsPerSecond = 100;
// The low-speed rule beside the deadline, for a server that announces much
// and sends little: an exchange is also given up once, over the last window
// since its first byte, less than the floor rate moved (7,500 bytes in ten
// minutes). No working link pauses that long: a satellite handover or beam
// switch stops it for seconds up to a couple of minutes, an HF modem
// repeats its frames through a fade of seconds to minutes, and TCP's
// retransmission back-off after such a pause (doubling, at most 120 s) can
// keep the link silent about as long again. The window also leaves the
// slowest links room: at 300 bit/s a link can stand still for 400 s of the
// ten minutes and still move the floor's bytes. A server that sends less
// than the floor holds the link at most this long past its first byte.
inline constexpr int kLowSpeedWindowSeconds = 600;
// Bytes of a local file name made from a name the server sends, leaving
// room for the suffixes that delivery adds within the file system's 255.
inline constexpr std::size_t kMaxLocalNameBytes = 200;

// The index at the head of a download batch: one line, the whole index and
// the messages it may list. A real index is a few lines per message.
inline constexpr std::size_t kMaxIndexLineBytes = 4096;
inline constexpr std::uint64_t kMaxIndexBytes = 8ull * 1024 * 1024;
inline constexpr std::size_t kMaxBatchMessages = 100000;

// Bytes of the data folder's file system that no download may take: room
// left for the system, the settings and the logs, and for the mail program,
// which copies the mail it collects once more.
inline constexpr std::int64_t kDiskReserveBytes = 256ll * 1024 * 1024;
// A download asks again for room on the disk each time this many more
// bytes came: another program may fill the disk meanwhile.
inline constexpr std::int64_t kRoomCheckBytes = 64 * 1024;

} // namespace transferlimits
