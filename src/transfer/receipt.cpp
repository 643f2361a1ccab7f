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
#include "base/textutil.h"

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
    // What a kill left of a placing on a disk without links is settled.
    fileutil::SettlePlacings(folder);
    for (const std::string& name : names) {
        const std::string target = fileutil::PublishFirstFree(
            fileutil::JoinPath(ready, name),
            [&](int i) { return fileutil::JoinPath(folder, i == 0 ? name : name + "-" + std::to_string(i)); },
            kMaxNamesTried);
        if (target.empty()) {
            const int error = errno;
            out.why = "could not move " + name + " into " + folder + ": " +
                (fileutil::DiskRefusesNaming(error) ? "the disk of " + folder + " refused to name the file: " : "") +
                Why(error);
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

namespace {

const char* const kBlockNote = ".received";
const char* const kWindowNote = ".window";
const char* const kBatchNote = ".batch";

// Whether `line` is one of a note's own: "<digest> <size> <listed name>",
// the size a whole number and the name not empty.
bool IsNoteLine(const std::string& line)
{
    const size_t a = line.find(' ');
    if (a == std::string::npos)
        return false;
    const size_t b = line.find(' ', a + 1);
    if (b == std::string::npos || b == a + 1 || b + 1 == line.size())
        return false;
    for (size_t i = a + 1; i < b; ++i)
        if (line[i] < '0' || line[i] > '9')
            return false;
    return line.find_first_of("\r\n") == std::string::npos;
}

// The text of the file at `path`: nothing and no `why` when it is not
// there; nothing with `why` when it is there and cannot be read whole.
std::optional<std::string> ReadWhole(const std::string& path, std::string& why)
{
    why.clear();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        // A plain file where the folder of the note should be holds no note.
        if (errno != ENOENT && errno != ENOTDIR)
            why = Why(errno);
        return std::nullopt;
    }
    int error = 0;
    std::optional<std::string> text = fileutil::ReadFile(path, &error);
    if (!text)
        why = Why(error);
    return text;
}

// Reads the note at `path` whole. `mayBeEmpty`: a note written empty where
// nothing was kept (a committed folder's), not one that is removed instead.
NoteRead ReadNote(const std::string& path, bool mayBeEmpty)
{
    NoteRead out;
    const std::optional<std::string> text = ReadWhole(path, out.why);
    if (!text)
        return out;
    if (text->empty()) {
        if (!mayBeEmpty)
            out.why = "it is empty";
        return out;
    }
    if (text->back() != '\n') {
        out.why = "it is cut short";
        return out;
    }
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
        if (!IsNoteLine(line)) {
            out.keys.clear();
            out.why = "it holds a line that is no note of received mail";
            return out;
        }
        out.keys.insert(line);
    }
    return out;
}

// Saves `keys` as the note at `path`; the note goes when none is left.
std::string WriteNote(const std::string& path, const std::set<std::string>& keys)
{
    if (keys.empty()) {
        std::error_code ec;
        if (!fs::remove(path, ec) && ec)
            return "could not remove " + path + ": " + ec.message();
        fileutil::SyncFolderOf(path);
        return {};
    }
    std::string text;
    for (const std::string& key : keys)
        text += key + "\n";
    if (!fileutil::WriteFileAtomic(path, text, 0600))
        return "could not write " + path + ": " + Why(errno);
    return {};
}

std::string Named(const std::string& path, const std::string& why) { return path + " (" + why + ")"; }

bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

} // namespace

Files::Files(std::string identityFolder, std::string download)
    : m_folder(std::move(identityFolder)), m_download(std::move(download))
{}

std::string Files::Beside(const char* suffix) const
{
    const fs::path folder(m_folder);
    return (folder.parent_path() / ("." + folder.filename().string() + suffix)).string();
}

std::string Files::Committed(Generation g) const
{
    return g == Generation::kBlock ? m_download + ".ready" : Beside(".ready");
}

std::string Files::Stage(Generation g) const
{
    return g == Generation::kBlock ? m_download + ".stage" : Beside(".stage");
}

std::string Files::Unacked(Generation g) const
{
    return Beside(g == Generation::kBlock ? ".batch.unacked" : ".unacked");
}

const char* Files::CommittedNoteName(Generation g) { return g == Generation::kBlock ? kBlockNote : kWindowNote; }

std::string Files::CommittedNote(Generation g) const { return fileutil::JoinPath(Committed(g), CommittedNoteName(g)); }

const char* Files::BatchNoteName() { return kBatchNote; }

std::string Files::BatchNote() const { return fileutil::JoinPath(Committed(Generation::kBlock), kBatchNote); }

NoteRead Files::ReadUnacked(Generation g) const { return ReadNote(Unacked(g), false); }

NoteRead Files::ReadCommittedNote(Generation g) const { return ReadNote(CommittedNote(g), true); }

std::optional<long> Files::ReadBatchSum(std::string& why) const
{
    const std::optional<std::string> text = ReadWhole(BatchNote(), why);
    if (!text)
        return std::nullopt;
    const std::optional<std::int64_t> sum = textutil::WholeInteger(fileutil::FromUtf8(*text));
    if (!sum || text->empty() || text->back() != '\n') {
        why = "it holds no sum of a batch";
        return std::nullopt;
    }
    return static_cast<long>(*sum);
}

std::string Files::Unreadable() const
{
    for (const Generation g : {Generation::kBlock, Generation::kPerMessage}) {
        if (const NoteRead note = ReadUnacked(g); !note.why.empty())
            return Named(Unacked(g), note.why);
        if (const NoteRead note = ReadCommittedNote(g); !note.why.empty())
            return Named(CommittedNote(g), note.why);
    }
    std::string why;
    ReadBatchSum(why);
    return why.empty() ? std::string() : Named(BatchNote(), why);
}

std::optional<Generation> Files::Waiting() const
{
    for (const Generation g : {Generation::kBlock, Generation::kPerMessage})
        if (Waits(g))
            return g;
    return std::nullopt;
}

bool Files::Waits(Generation g) const
{
    if (g == Generation::kBlock && (Exists(m_download + ".bz2") || Exists(m_download)))
        return true;
    return Exists(Committed(g)) || Exists(Unacked(g));
}

std::string Files::NoteCommitted(Generation g) const
{
    const NoteRead committed = ReadCommittedNote(g);
    if (!committed.why.empty())
        return "could not read " + Named(CommittedNote(g), committed.why);
    NoteRead note = ReadUnacked(g);
    if (!note.why.empty())
        return "could not read " + Named(Unacked(g), note.why);
    const size_t before = note.keys.size();
    note.keys.insert(committed.keys.begin(), committed.keys.end());
    return note.keys.size() == before ? std::string() : WriteNote(Unacked(g), note.keys);
}

std::string Files::KeepUnacked(Generation g, const std::function<bool(const std::string&)>& keep) const
{
    NoteRead note = ReadUnacked(g);
    if (!note.why.empty())
        return "could not read " + Named(Unacked(g), note.why);
    if (std::erase_if(note.keys, [&](const std::string& key) { return !keep(key); }) == 0)
        return {};
    return WriteNote(Unacked(g), note.keys);
}

} // namespace receipt
