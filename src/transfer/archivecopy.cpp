#include "transfer/archivecopy.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>
#include <wx/string.h>

#include "base/diskname.h"
#include "base/fileutil.h"
#include "base/md5.h"
#include "transfer/openbelow.h"

namespace fs = std::filesystem;

namespace archivecopy {

namespace {

constexpr int kMaxNumber = 10000;

// `name` (UTF-8) with each letter lowered as Unicode tells it, whatever the
// locale of the program: a disk that ignores case (exFAT, FAT) takes "ÉTÉ"
// for "Été". A name that is not UTF-8 has its ASCII letters lowered.
std::string CaseFolded(const std::string& name)
{
    static const locale_t unicode = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    const wxString text = wxString::FromUTF8(name.data(), name.size());
    if (!unicode || (text.empty() && !name.empty())) {
        std::string out = name;
        for (char& c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    wxString out;
    for (const wxUniChar c : text)
        out += wxUniChar(static_cast<wxUint32>(::towlower_l(static_cast<wint_t>(c.GetValue()), unicode)));
    return std::string(out.utf8_str());
}

// The name under which `folder` lists its entry `part`, which is there:
// `part` itself, or the one name it lists that differs from it only in the
// case of its letters, where the disk ignores case.
fs::path AsListed(const fs::path& folder, const fs::path& part)
{
    const std::string wanted = CaseFolded(part.string());
    std::error_code ec;
    fs::path found;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const fs::path name = entry.path().filename();
        if (name == part)
            return part;
        if (CaseFolded(name.string()) == wanted)
            found = name;
    }
    return found.empty() ? part : found;
}

// Copies `file` (inside `sending`, when given) into the new file `temp`;
// "" or why not.
std::string CopyInto(const std::string& file, const std::string& temp, const std::string& sending)
{
    const fileutil::UniqueFd in =
        sending.empty() ? fileutil::OpenRegular(file) : openbelow::OpenRegularBelow(sending, file);
    if (!in)
        return "could not read " + file + ": " + std::strerror(errno);
    const fileutil::UniqueFd out(fileutil::CreateExclusive(temp, 0644));
    if (!out)
        return "could not create " + temp + ": " + std::strerror(errno);
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(in.Get(), buf, sizeof buf);
        if (n == 0)
            break;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return "could not read " + file + ": " + std::strerror(errno);
        if (!fileutil::WriteAll(out.Get(), std::string_view(buf, static_cast<size_t>(n))))
            return "could not write " + temp + ": " + std::strerror(errno);
    }
    if (::fsync(out.Get()) != 0)
        return "could not write " + temp + ": " + std::strerror(errno);
    return {};
}

// Gives the whole copy `temp` the first free numbered form of `name` in
// `folder`; the path it got, or "" with `why`.
std::string Publish(const std::string& temp, const std::string& folder, const std::string& name, std::string& why)
{
    const std::string given = fileutil::PublishFirstFree(
        temp, [&](int n) { return fileutil::JoinPath(folder, fileutil::NumberedName(name, n)); }, kMaxNumber);
    if (given.empty())
        why = errno == EEXIST ? "every numbered name of " + name + " is taken"
            : fileutil::DiskRefusesNaming(errno)
            ? "the disk of " + folder + " refused to name the copy: " + std::strerror(errno)
            : "could not name the copy in " + folder + ": " + std::strerror(errno);
    return given;
}

// `given` made absolute, symbolic links and ".." resolved as far as it is
// there, and each part that is there spelled as its folder lists it (a disk
// that ignores case finds "Send" for "send"); no trailing separator.
bool RealPath(const std::string& given, fs::path& out)
{
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(fs::absolute(given, ec), ec).lexically_normal();
    if (ec)
        return false;
    out = real.root_path();
    bool listed = true; // the parts so far are there
    for (const fs::path& part : real.relative_path()) {
        if (part.empty())
            continue;
        fs::path spelled = part;
        if (listed && fs::exists(out / part, ec))
            spelled = AsListed(out, part);
        else
            listed = false;
        out /= spelled;
    }
    return true;
}

} // namespace

Kept Keep(const std::string& file, const std::string& folder, const std::string& sending)
{
    Kept kept;
    if (folder.empty()) {
        kept.why = "no archive folder is set";
        return kept;
    }
    std::error_code ec;
    const fs::file_status status = fs::status(folder, ec);
    if (!fs::is_directory(status)) {
        if (status.type() == fs::file_type::not_found)
            kept.why = folder + ": " + std::strerror(ENOENT);
        else
            kept.why = folder + (ec ? ": " + ec.message() : std::string(" is not a folder"));
        return kept;
    }
    const std::string digest = Md5OfFile(file);
    if (digest.empty()) {
        kept.why = "could not read " + file + ": " + std::strerror(errno);
        return kept;
    }
    std::string name = fs::path(file).filename().string();
    // A name the archive's disk refuses (exFAT's ":" or "?") is given as
    // received files are given theirs.
    if (const std::string onDisk = diskname::DiskName(name); onDisk != name && !diskname::DiskTakes(folder, name)) {
        kept.refused = name;
        name = onDisk;
    }
    // What a kill left of a placing on a disk without links is settled.
    fileutil::SettlePlacings(folder);
    // The copy already there: the same bytes under one of the names.
    for (int n = 0; n < kMaxNumber; ++n) {
        const std::string held = fileutil::JoinPath(folder, fileutil::NumberedName(name, n));
        // The empty file that holds a name for a copy being placed is no
        // copy; one a kill left is settled (and the name free again).
        const bool placing = fileutil::PlacingUnderWay(held);
        if (!fs::exists(fs::symlink_status(held, ec)))
            break;
        if (placing)
            continue;
        if (fs::is_regular_file(fs::symlink_status(held, ec)) && fs::file_size(held, ec) == fs::file_size(file, ec) &&
            Md5OfFile(held) == digest)
            return kept;
    }
    const std::string temp = fileutil::JoinPath(folder, "." + fileutil::CutUtf8(name, 200) + ".pelmo-archiving");
    fs::remove(temp, ec); // what a run killed while copying left
    kept.why = CopyInto(file, temp, sending);
    if (kept.why.empty())
        kept.made = Publish(temp, folder, name, kept.why);
    if (kept.made.empty())
        fs::remove(temp, ec);
    else
        fileutil::SyncFolderOf(kept.made);
    return kept;
}

bool WithinFolder(const std::string& archive, const std::string& folder)
{
    if (archive.empty() || folder.empty())
        return false;
    fs::path sending, path;
    if (!RealPath(folder, sending) || !RealPath(archive, path))
        return false;
    struct stat held {};
    const bool there = ::stat(sending.c_str(), &held) == 0;
    // The same folder reached another way (a second mount of it).
    for (fs::path p = path;; p = p.parent_path()) {
        struct stat st {};
        if (there && ::stat(p.c_str(), &st) == 0 && st.st_dev == held.st_dev && st.st_ino == held.st_ino)
            return true;
        if (p == p.parent_path())
            break;
    }
    // The same names, as the folders list them.
    auto a = path.begin();
    for (auto s = sending.begin(); s != sending.end(); ++s, ++a)
        if (a == path.end() || *a != *s)
            return false;
    return true;
}

} // namespace archivecopy
