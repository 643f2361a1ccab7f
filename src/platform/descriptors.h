// Descriptors that another part of the process opened without
// close-on-exec (the sockets of the toolkit's command channel), picked out
// and marked close-on-exec, so that no program started later inherits them.
#pragma once

#include <functional>
#include <string>

namespace descriptors {

// Sets close-on-exec on every open descriptor of this process that `which`
// picks and that lacks it; the number set.
int SetCloseOnExec(const std::function<bool(int fd)>& which);

// Whether `fd` is open on the file that `path` names (the same file, by its
// device and inode).
bool IsFileAt(int fd, const std::string& path);

// Whether `fd` is a Unix-domain socket bound to `path`: the listening one,
// or one it accepted.
bool IsSocketAt(int fd, const std::string& path);

} // namespace descriptors
