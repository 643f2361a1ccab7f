/*
 * Turns listed names into local file names. LocalName reduces a name to a bounded safe base name.
 * NamePicker::Pick hands out names unique over its lifetime, stepping through variants until
 * neither its own record nor the taken callback holds the candidate.
 */
#include "transfer/localname.h"

#include "base/diskname.h"
#include "base/fileutil.h"
#include "transfer/transferlimits.h"

namespace localname {

std::string LocalName(std::string_view listed, long variant)
{
    return diskname::Bounded(fileutil::SafeBaseName(fileutil::TextAsUtf8(listed)), listed, variant,
                             transferlimits::kMaxLocalNameBytes);
}

std::string NamePicker::Pick(std::string_view listedIn)
{
    std::string_view listed = listedIn;
    // Only a name with what some disks cannot hold is tried on the disk.
    m_refusedByDisk = false;
    std::string onDisk;
    // The disk is asked only when a folder is set and DiskName would change the local name. If the
    // disk refuses, picking starts over from DiskName(listed).
    if (const std::string local = LocalName(listed); !m_folder.empty() && DiskName(local) != local &&
        !DiskTakes(m_folder, local)) {
        onDisk = DiskName(listed);
        listed = onDisk;
        m_refusedByDisk = true;
    }
    const std::string base = LocalName(listed);
    // Keyed by base name, so a repeated listing resumes at its next variant. For example, "a.txt"
    // picked three times gives "a.txt", then "a-1.txt", then "a-2.txt".
    long& next = m_next[base];
    std::string candidate = LocalName(listed, next);
    while (m_used.count(candidate) || (m_taken && m_taken(candidate)))
        candidate = LocalName(listed, ++next);
    ++next;
    m_used.insert(candidate);
    return candidate;
}

} // namespace localname
