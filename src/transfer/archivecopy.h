// The copy a file-transfer account keeps of each file it sends: made in the
// account's archive folder under the file's own name, or the name its disk
// takes where it refuses that one (diskname::DiskName), never over a file
// already there (the next copy of that name takes "name (1).ext", ...).
#pragma once

#include <string>

namespace archivecopy {

// What Keep did.
struct Kept {
    std::string made; // the copy made now; "" when none was needed or made
    std::string why;  // "" when the archive holds the file's bytes
    // The file's own name where the archive's disk refused it and the copy
    // is kept under the name it takes; "" otherwise.
    std::string refused;
};

// Keeps a copy of `file` in `folder`. A copy of the same bytes there under
// its name or a numbered form of it is the copy already (a batch built
// again archives nothing twice). The copy is written beside its name first
// and given the name whole, so no half copy ever holds it. A `file` listed
// inside the sending folder `sending` is read from it through no link
// (openbelow::OpenRegularBelow).
Kept Keep(const std::string& file, const std::string& folder, const std::string& sending = {});

// Whether the archive folder `archive` is the sending folder `folder` or lies
// inside it, where its copies would be sent again. Told by what the file
// system holds: symbolic links and ".." resolved, each folder on the
// archive's path compared with the sending folder as the same folder on the
// same disk (so the case a disk ignores makes no difference, and /a/send2 is
// not inside /a/send); where the sending folder is not there, by the paths.
bool WithinFolder(const std::string& archive, const std::string& folder);

} // namespace archivecopy
