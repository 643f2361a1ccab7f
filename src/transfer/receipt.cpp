#include "transfer/receipt.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sstream>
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

std::string UnackedKey(const std::string& digest, int64_t size, const std::string& listed)
{
    return digest + " " + std::to_string(size) + " " + listed;
}

std::string ListedOf(const std::string& key)
{
    const size_t a = key.find(' ');
    return a == std::string::npos ? std::string() : key.substr(a + 1);
}

std::set<std::string> ReadUnacked(const std::string& note)
{
    std::set<std::string> out;
    if (std::optional<std::string> text = fileutil::ReadFile(note)) {
        std::istringstream in(*text);
        for (std::string line; std::getline(in, line);)
            if (!ListedOf(line).empty())
                out.insert(line);
    }
    return out;
}

bool WriteUnacked(const std::string& note, const std::set<std::string>& keys)
{
    if (keys.empty()) {
        std::error_code ec;
        if (!fs::exists(note, ec))
            return true;
        fs::remove(note, ec);
        fileutil::SyncFolderOf(note);
        return true;
    }
    std::string text;
    for (const std::string& key : keys)
        text += key + "\n";
    return fileutil::WriteFileAtomic(note, text, 0600);
}

std::string NoteUnacked(const std::string& ready, const std::string& readyNote, const std::string& note)
{
    const std::optional<std::string> text = fileutil::ReadFile(fileutil::JoinPath(ready, readyNote));
    if (!text)
        return {};
    std::set<std::string> unacked = ReadUnacked(note);
    const size_t before = unacked.size();
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);)
        if (!ListedOf(line).empty())
            unacked.insert(line);
    if (unacked.size() != before && !WriteUnacked(note, unacked))
        return "could not write " + note + ": " + Why(errno);
    return {};
}

} // namespace receipt
