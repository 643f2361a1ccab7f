// The local file names of received messages, the same rule for both
// generations of the transfer: a name the gateway server lists becomes a
// safe base name short enough for every folder it goes through, and each
// message of a download gets one of its own.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/diskname.h"

namespace localname {

// The local name of a listed name: a safe base name (bytes that are not
// UTF-8 read as Latin-1), "mail" when nothing of it is usable. `variant` > 0
// gives the variants used when a name is taken: "-<variant>" before the
// extension. The result is at most kMaxLocalNameBytes; a name too long for
// that keeps its start (cut at a character boundary), then "~" and 8 hex
// digits of the listed name's MD5, so that two long names that start alike
// stay apart, then the variant and the extension (at most 16 bytes).
std::string LocalName(std::string_view listed, long variant = 0);

// The name a disk that refused a name takes, whether an error says the
// disk refused the name, and whether a disk takes one: the one rule of
// every disk (base/diskname.h).
using diskname::DiskName;
using diskname::DiskTakes;
using diskname::kMaxDiskNameBytes;
using diskname::NameRefused;

// Gives each listed name a local name that no earlier one got and that
// `taken` does not report (a file already in the folder the messages go
// to), in time linear in the number of names: each name remembers the next
// variant to try.
// With `folder`, the folder the files are written into: a name its disk
// refuses (NameRefused) is given as DiskName gives it, and RefusedByDisk
// says so for that pick.
class NamePicker {
public:
    explicit NamePicker(std::function<bool(const std::string&)> taken = nullptr, std::string folder = {})
        : m_taken(std::move(taken)), m_folder(std::move(folder))
    {}
    std::string Pick(std::string_view listed);
    // Whether the last name picked is not the local name's rule because
    // the folder's disk refused that.
    bool RefusedByDisk() const { return m_refusedByDisk; }

private:
    std::function<bool(const std::string&)> m_taken;
    std::string m_folder;
    bool m_refusedByDisk = false;
    std::unordered_set<std::string> m_used;
    std::unordered_map<std::string, long> m_next;
};

} // namespace localname
