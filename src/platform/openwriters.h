// Which files a process still writes: the processes of this user that hold
// a file open for writing, read from /proc (their descriptors and the flags
// each was opened with).
#pragma once

#include <compare>
#include <set>
#include <sys/types.h>

namespace openwriters {

// A file as its disk knows it, whatever its names.
struct FileKey {
    dev_t dev = 0;
    ino_t ino = 0;
    auto operator<=>(const FileKey&) const = default;
};

// Of `files`, those that a process of this user (this one included) holds
// open for writing or for reading and writing. One sweep over the
// processes, however many files are asked; none when none is asked. A
// process whose descriptors cannot be read is passed over. The file systems
// the descriptors lead to are never asked (what the kernel holds of them
// is read), so one that answers no more holds up no sweep.
std::set<FileKey> HeldForWriting(const std::set<FileKey>& files);

} // namespace openwriters
