#include "transfer/receipt.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/fileutil.h"

namespace fs = std::filesystem;

namespace receipt {

namespace {

std::string Why(int error) { return std::strerror(error); }

// The mail of `ready` in name order (its note and nothing else starts with
// a dot); false with `why` when it cannot be listed.
bool MailIn(const std::string& ready, std::vector<std::string>& names, std::string& why)
{
    std::error_code ec, kind;
    for (fs::directory_iterator it(ready, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(kind) && !it->path().filename().string().starts_with("."))
            names.push_back(it->path().filename().string());
    if (ec) {
        why = "could not list " + ready + ": " + ec.message();
        return false;
    }
    std::sort(names.begin(), names.end());
    return true;
}

// Removes what is left in `ready` once its mail went (its note), then
// `ready` itself; "" or what failed and why.
std::string RemoveEmptied(const std::string& ready)
{
    std::error_code ec;
    for (fs::directory_iterator it(ready, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with("."))
            fs::remove(it->path(), ec);
    if (!ec)
        fs::remove(ready, ec);
    return ec ? "could not remove " + ready + ": " + ec.message() : std::string();
}

} // namespace

Placed Place(const std::string& ready, const std::string& folder)
{
    Placed out;
    std::vector<std::string> names;
    if (!MailIn(ready, names, out.why))
        return out;
    for (const std::string& name : names) {
        const std::string target = fileutil::PublishFirstFree(
            fileutil::JoinPath(ready, name),
            [&](int i) { return fileutil::JoinPath(folder, i == 0 ? name : name + "-" + std::to_string(i)); },
            kMaxNamesTried);
        if (target.empty()) {
            out.why = "could not move " + name + " into " + folder + ": " + Why(errno);
            return out;
        }
        out.names[name] = fs::path(target).filename().string();
    }
    const fileutil::UniqueFd dir = fileutil::OpenFd(folder, O_RDONLY | O_DIRECTORY);
    if (!dir || ::fsync(dir.Get()) != 0) {
        out.why = "could not save " + folder + " to the disk: " + Why(errno);
        return out;
    }
    out.why = RemoveEmptied(ready);
    return out;
}

std::string CannotTake(const std::string& folder)
{
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return folder + ": " + Why(errno);
    if (!S_ISDIR(st.st_mode))
        return folder + ": " + Why(ENOTDIR);
    // With the effective ids and powers, as every step on it runs.
    if (::faccessat(AT_FDCWD, folder.c_str(), R_OK | W_OK | X_OK, AT_EACCESS) != 0)
        return folder + ": " + Why(errno);
    return {};
}

} // namespace receipt
