#include "transfer/localname.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fileutil.h"
#include "base/md5.h"
#include "transfer/transferlimits.h"

namespace localname {

namespace {

// The first `bytes` bytes of a UTF-8 text, never ending inside a character.
std::string CutUtf8(const std::string& s, size_t bytes)
{
    if (s.size() <= bytes)
        return s;
    while (bytes > 0 && (static_cast<unsigned char>(s[bytes]) & 0xC0) == 0x80)
        --bytes;
    return s.substr(0, bytes);
}

std::string Md5Hex(std::string_view bytes)
{
    CMD5 md5;
    md5.Update(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    md5.Final();
    return fileutil::ToUtf8(md5.GetHexDigest());
}

// `name` (a safe base name) with its variant, at most `limit` bytes: a
// name too long keeps its start, then "~" and 8 hex digits of the MD5 of
// `listed`, then the variant and the extension.
std::string Bounded(std::string name, std::string_view listed, long variant, size_t limit)
{
    constexpr size_t kMaxExtensionBytes = 16;
    if (name.empty())
        name = "mail";
    std::string extension;
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0 && name.size() - dot <= kMaxExtensionBytes) {
        extension = name.substr(dot);
        name.resize(dot);
    }
    const std::string suffix = variant > 0 ? "-" + std::to_string(variant) : std::string();
    if (name.size() + suffix.size() + extension.size() <= limit)
        return name + suffix + extension;
    const std::string tag = "~" + Md5Hex(listed).substr(0, 8);
    return CutUtf8(name, limit - tag.size() - suffix.size() - extension.size()) + tag + suffix + extension;
}

} // namespace

std::string LocalName(std::string_view listed, long variant)
{
    return Bounded(fileutil::SafeBaseName(fileutil::TextAsUtf8(listed)), listed, variant,
                   transferlimits::kMaxLocalNameBytes);
}

std::string DiskName(std::string_view name)
{
    std::string safe = fileutil::SafeBaseName(fileutil::TextAsUtf8(name));
    for (char& c : safe)
        if (std::string_view("\"*:<>?\\|").find(c) != std::string_view::npos)
            c = '_';
    return Bounded(safe, name, 0, kMaxDiskNameBytes);
}

bool NameRefused(int error, const std::string& folder)
{
    if (error == EINVAL || error == ENAMETOOLONG || error == EILSEQ)
        return true;
    struct stat st {};
    return error == ENOENT && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DiskTakes(const std::string& folder, const std::string& name)
{
    const std::string path = fileutil::JoinPath(folder, name);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        ::unlink(path.c_str());
        return true;
    }
    return errno == EEXIST || !NameRefused(errno, folder);
}

std::string NamePicker::Pick(std::string_view listedIn)
{
    std::string_view listed = listedIn;
    // Only a name with what some disks cannot hold is tried on the disk.
    m_refusedByDisk = false;
    std::string onDisk;
    if (const std::string local = LocalName(listed); !m_folder.empty() && DiskName(local) != local &&
        !DiskTakes(m_folder, local)) {
        onDisk = DiskName(listed);
        listed = onDisk;
        m_refusedByDisk = true;
    }
    const std::string base = LocalName(listed);
    long& next = m_next[base];
    std::string candidate = LocalName(listed, next);
    while (m_used.count(candidate) || (m_taken && m_taken(candidate)))
        candidate = LocalName(listed, ++next);
    ++next;
    m_used.insert(candidate);
    return candidate;
}

} // namespace localname
