/*
 * Finds a name a fussy disk accepts for a file named from outside. DiskName removes the characters
 * such disks refuse, and Bounded caps the length. NameRefused decides whether an error blames the
 * name or the folder. DiskTakes finds this by making and removing a test file.
 */
#include "base/diskname.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fileutil.h"
#include "base/md5.h"

namespace diskname {

namespace {

std::string Md5Hex(std::string_view bytes)
{
    CMD5 md5;
    md5.Update(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    md5.Final();
    return fileutil::ToUtf8(md5.GetHexDigest());
}

} // namespace

std::string Bounded(std::string name, std::string_view listed, long variant, std::size_t limit)
{
    constexpr std::size_t kMaxExtensionBytes = 16;
    if (name.empty())
        name = "mail";
    std::string extension;
    const std::size_t dot = name.rfind('.');
    // Only a dot past the first byte that leaves at most 16 bytes, dot included, counts as the
    // extension, for example ".pdf".
    if (dot != std::string::npos && dot > 0 && name.size() - dot <= kMaxExtensionBytes) {
        extension = name.substr(dot);
        name.resize(dot);
    }
    const std::string suffix = variant > 0 ? "-" + std::to_string(variant) : std::string();
    if (name.size() + suffix.size() + extension.size() <= limit)
        return name + suffix + extension;
    // The tag comes from the listed name, so two long names that share a start still differ. With
    // a limit of 100, a suffix of "-2" and ".pdf", the name keeps 85 bytes: 85+9+2+4=100.
    const std::string tag = "~" + Md5Hex(listed).substr(0, 8);
    return fileutil::CutUtf8(name, limit - tag.size() - suffix.size() - extension.size()) + tag + suffix + extension;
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
    // ENOENT while the folder itself exists can only blame the name.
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
    // EEXIST means the disk already holds that name, and other errors blame the folder, not the
    // name.
    return errno == EEXIST || !NameRefused(errno, folder);
}

} // namespace diskname
