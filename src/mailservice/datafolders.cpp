/*
 * Makes the program's own folders, owner-only, and refuses while the data folder is away or while
 * the record of sent mail remembers a file inside the topmost folder that would be made. Make
 * trims trailing slashes, returns "" at once for a folder already there, gathers the missing
 * folders above it when asked, checks MayMake on the topmost of them, then makes them from the top
 * down. The two-argument Make reads the transfer folder from CInit only when the folder is
 * missing; MakePrivate then sets mode 0700 even on a folder that was already there.
 */
#include "mailservice/datafolders.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <vector>

#include "base/fileutil.h"
#include "mailservice/sentrecord.h"
#include "platform/appcontext.h"
#include "settings/init.h"

namespace {

std::string WithoutTrailingSlash(std::string path)
{
    // A lone "/" is kept so the root never becomes an empty path; "a/b//" becomes "a/b".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool IsFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

namespace datafolders {

bool MayMake(const std::string& folder, const std::string& transferDir)
{
    if (!AwayWithDataFolder(folder).empty())
        return false;
    CSentRecord record(fileutil::FromUtf8(transferDir));
    std::string why;
    // A record that cannot be loaded counts as remembering nothing, so the folder may be made.
    return !record.Load(why) || !record.RemembersInside(WithoutTrailingSlash(folder));
}

std::string Make(const std::string& folderIn, const std::string& transferDir, Parents parents)
{
    const std::string folder = WithoutTrailingSlash(folderIn);
    if (folder.empty())
        return std::strerror(ENOENT);
    if (IsFolder(folder))
        return {};
    if (const std::string away = AwayWithDataFolder(folder); !away.empty())
        return away + "; nothing is made in it until it is back";
    // The folders to make, the topmost first: each one missing (not even a
    // link to nothing) above the folder.
    std::vector<std::string> levels{folder};
    if (parents == Parents::kMade)
        for (std::string above = fileutil::FolderOf(folder); !above.empty() && above != levels.back();
             above = fileutil::FolderOf(above)) {
            struct stat st {};
            // The walk stops at the first level that exists in any form, a link to nothing
            // included, or whose lstat fails for any reason but ENOENT.
            if (::lstat(above.c_str(), &st) == 0 || errno != ENOENT)
                break;
            levels.push_back(above);
        }
    // Only the topmost missing level is tested: any file remembered in a deeper level also lies
    // inside it.
    if (!MayMake(levels.back(), transferDir))
        return "the record of sent mail " + fileutil::JoinPath(transferDir, CInit::kSentRecordName) +
            " remembers a file in " + levels.back() +
            ": it is away (renamed aside, or on a disk not mounted), not empty, and is not made anew";
    // Walking backwards makes the topmost level first; EEXIST is let through when the folder
    // appeared in the meantime.
    for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
        std::string away;
        if (MakeFolderWithDataFolder(*level, 0700, away) != 0 && errno != EEXIST)
            return away.empty() ? std::strerror(errno) : away + "; nothing is made in it until it is back";
    }
    // A level accepted on EEXIST may be a file, so the result is checked again here.
    return IsFolder(folder) ? std::string() : std::string("it is not a folder");
}

std::string Make(const std::string& folder, Parents parents)
{
    if (IsFolder(WithoutTrailingSlash(folder)))
        return {};
    CInit init;
    return Make(folder, fileutil::ToUtf8(init.GetTransferDir()), parents);
}

bool MakePrivate(const std::string& folder)
{
    if (!Make(folder, Parents::kMade).empty())
        return false;
    ::chmod(folder.c_str(), 0700);
    return true;
}

} // namespace datafolders
