// The name a file gets on a disk that refuses the one it asks for (exFAT,
// a memory card, a disk of another system): one rule for every file the
// gateway places under a name from outside (received mail, decoded
// attachments).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace diskname {

// `name` (a safe base name) with its variant, at most `limit` bytes: "mail"
// when it is empty, "-<variant>" before the extension (at most 16 bytes)
// when `variant` > 0; a name too long keeps its start (cut at a character
// boundary), then "~" and 8 hex digits of the MD5 of `listed`, then the
// variant and the extension.
std::string Bounded(std::string name, std::string_view listed, long variant, std::size_t limit);

// The name a disk that refused `name` takes: its safe base name (bytes
// that are not UTF-8 read as Latin-1), with the characters exFAT and the
// disks of other systems refuse ("*:<>?\| and control characters) each
// replaced by "_", and at most kMaxDiskNameBytes, cut as Bounded cuts.
// `name` itself where it is such a name already.
inline constexpr std::size_t kMaxDiskNameBytes = 100;
std::string DiskName(std::string_view name);

// Whether the error of a failed placing into `folder` says that the disk
// refused the name, not the folder: EINVAL, ENAMETOOLONG or EILSEQ, and,
// while `folder` is a folder, ENOENT (FUSE's exFAT answers so for a name
// it cannot hold).
bool NameRefused(int error, const std::string& folder);

// False where the disk of `folder` refuses `name` (NameRefused), found by
// making a file of that name there and removing it at once; true where it
// takes it or is there already, or the folder fails otherwise (its own
// words then come from the write that follows).
bool DiskTakes(const std::string& folder, const std::string& name);

} // namespace diskname
