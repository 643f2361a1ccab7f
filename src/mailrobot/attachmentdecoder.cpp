#include "mailrobot/attachmentdecoder.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef PROTOTYPES
#define PROTOTYPES 1 // full prototypes from the library header
#endif
#include <uudeview.h>
#include <wx/filename.h>

#include "base/diskname.h"
#include "base/fileutil.h"
#include "base/md5.h"
#include "base/textutil.h"
#include "mailservice/datafolders.h"
#include "platform/appcontext.h"
#include "platform/process.h"

namespace {

// The longest file name the file system takes.
constexpr size_t kMaxNameBytes = 255;
// The result file of the program: a status line, a message line and one
// line per name. Anything longer is not a result of ours.
constexpr size_t kMaxResultBytes = 1 << 20;

std::atomic<int> g_timeoutSeconds{0};

// The library keeps its file list and options process-wide.
std::mutex& LibraryMutex()
{
    static std::mutex m;
    return m;
}

std::string LibraryErrorText(int code)
{
    if (code == UURET_IOERR) {
        int err = 0;
        UUGetOption(UUOPT_ERRNO, &err, nullptr, 0);
        return std::strerror(err);
    }
    const char* text = UUstrerror(code);
    return text ? text : "unknown error";
}

// The library's own choice of a name on disk (used only when it decodes to
// its default destination): the safe base name, never a path.
char* SafeNameFilter(void*, char* name)
{
    static thread_local std::string buffer;
    buffer = fileutil::SafeBaseName(fileutil::TextAsUtf8(name ? name : ""));
    if (buffer.empty())
        buffer = "attachment";
    return buffer.data();
}

// The name an attachment asks for, made safe ("attachment" when nothing of
// it is left).
std::string WantedName(const std::string& given)
{
    std::string base = fileutil::CutUtf8(fileutil::SafeBaseName(given), kMaxNameBytes);
    return base.empty() ? std::string("attachment") : base;
}

// The separator of a staged file's name and the name it asks for on a line
// of the result: no safe base name holds it.
constexpr char kWantedSeparator = '/';

// The marker of a staging folder whose decoding is complete and checked:
// the run folder's name, "ok" or "failed", the message, then one line per
// attachment, its staged name and the name it asks for. Never a safe base
// name.
constexpr const char* kDecodedMark = ".decoded";
// The result file of the decoding program, in its run folder.
constexpr const char* kResultName = ".result";
// A run folder of the decoding program inside a staging folder.
constexpr const char* kRunPrefix = ".run-";
// A staging folder of a decoding inside the folder it decodes into: a
// leading dot, so that no name an attachment can take reaches it.
constexpr const char* kStagingPrefix = ".pelmo-decode-";

// One attachment decoded into a run folder: its name there and the name it
// asks for in the output folder.
struct Staged {
    std::string staged;
    std::string wanted;
};

std::string StripTrailingSlashes(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// Waits for the program, stopping it when it takes too long. True when it
// exited by itself; `code` is then its exit status.
bool WaitForProgram(pid_t pid, int& code)
{
    using Clock = std::chrono::steady_clock;
    const int limit = g_timeoutSeconds.load();
    const auto deadline = Clock::now() + std::chrono::seconds(limit > 0 ? limit : CAttachmentDecoder::kTimeoutSeconds);
    int status = 0;
    // Most decodings take milliseconds: look often at first, then less.
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        if (r < 0 && errno != EINTR)
            return false;
        if (Clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            return false;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
    }
    if (!WIFEXITED(status))
        return false;
    code = WEXITSTATUS(status);
    return true;
}

std::string OneLine(std::string text)
{
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

} // namespace

void CAttachmentDecoder::SetTimeoutSeconds(int seconds) { g_timeoutSeconds.store(seconds); }

bool CAttachmentDecoder::DecodeHere(const std::string& mailFile, const std::string& outputFolder, std::string& message,
                                    std::vector<std::string>& names)
{
    std::lock_guard<std::mutex> lock(LibraryMutex());
    std::string folder = StripTrailingSlashes(outputFolder);
    std::string savePath = folder + "/";
    std::string mail = mailFile;

    UUInitialize();
    // The target of every attachment is a file reserved below, so replacing
    // "an existing file" only ever replaces that empty reservation.
    UUSetOption(UUOPT_OVERWRITE, 1, nullptr);
    UUSetOption(UUOPT_SAVEPATH, 0, savePath.data());
    UUSetFNameFilter(nullptr, SafeNameFilter);

    int rc = UULoadFile(mail.data(), nullptr, 0);
    if (rc != UURET_OK) {
        message = "Could not load " + mailFile + ": " + LibraryErrorText(rc);
        UUCleanUp();
        return false;
    }
    message = "Successfully decoded: ";
    for (int i = 0;; ++i) {
        uulist* item = UUGetFileListItem(i);
        if (!item)
            break;
        if (!(item->state & UUFILE_OK))
            continue;
        const std::string given = fileutil::TextAsUtf8(item->filename ? item->filename : "");
        // Each attachment is staged under its number: the names it asks
        // for, clashing or not, are settled when it is placed.
        const std::string name = std::to_string(names.size());
        std::string target = fileutil::JoinPath(folder, name);
        const int fd = fileutil::CreateExclusive(target, 0644);
        if (fd < 0) {
            message = "Error decoding " + (given.empty() ? std::string("oops") : given) + ": " + std::strerror(errno);
            UUCleanUp();
            return false;
        }
        ::close(fd);
        rc = UUDecodeFile(item, target.data());
        if (rc != UURET_OK) {
            ::unlink(target.c_str());
            message = "Error decoding " + (given.empty() ? std::string("oops") : given) + ": " + LibraryErrorText(rc);
            UUCleanUp();
            return false;
        }
        const std::string wanted = WantedName(given);
        message += " " + wanted + ",";
        names.push_back(name + kWantedSeparator + wanted);
    }
    UUCleanUp();
    return true;
}

int CAttachmentDecoder::ProgramMain(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    // A decoding nobody waits for any more ends with the gateway.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The library's temporary files go beside the result, into the folder
    // of this run, which the gateway removes whatever becomes of the run.
    const std::string runFolder = fileutil::FolderOf(std::string(argv[3]));
    ::setenv("TMPDIR", runFolder.c_str(), 1);
    std::string message;
    std::vector<std::string> names;
    const bool ok = DecodeHere(argv[1], argv[2], message, names);
    std::string result = std::string(ok ? "ok" : "failed") + "\n" + OneLine(message) + "\n";
    for (const std::string& name : names)
        result += name + "\n";
    if (!fileutil::WriteFileAtomic(argv[3], result, 0600))
        return 2;
    return ok ? 0 : 1;
}

namespace {

// A decoding staged inside its output folder: the run folder of the
// program, whether it decoded every attachment, its message and the files.
struct Decoding {
    std::string run;
    bool ok = false;
    std::string message;
    std::vector<Staged> files;
};

// One line of the program's result or of the marker: the staged name and
// the name asked for, both safe base names. False for anything else.
bool ReadStagedLine(const std::string& line, Staged& out)
{
    const size_t cut = line.find(kWantedSeparator);
    out.staged = line.substr(0, cut);
    out.wanted = cut == std::string::npos ? out.staged : line.substr(cut + 1);
    return fileutil::IsSafeBaseName(out.staged) && fileutil::IsSafeBaseName(out.wanted);
}

// The files the program's result names, each a plain file of its run
// folder; false when the result is not one of ours or names anything else.
bool ReadResult(const std::string& runDir, bool exited, int code, Decoding& d)
{
    const auto result = fileutil::ReadFile(fileutil::JoinPath(runDir, kResultName));
    const std::vector<std::string> lines =
        result && result->size() <= kMaxResultBytes ? textutil::SplitLines(*result) : std::vector<std::string>();
    if (!exited || (code != 0 && code != 1) || lines.size() < 2 || (lines[0] != "ok" && lines[0] != "failed") ||
        (lines[0] == "ok") != (code == 0))
        return false;
    d.ok = code == 0;
    d.message = fileutil::TextAsUtf8(lines[1]);
    std::set<std::string> seen;
    for (size_t i = 2; i < lines.size(); ++i) {
        Staged file;
        struct stat st;
        if (!ReadStagedLine(lines[i], file) || !seen.insert(file.staged).second ||
            ::lstat(fileutil::JoinPath(runDir, file.staged).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return false;
        d.files.push_back(file);
    }
    return true;
}

// Runs the decoding program into a fresh run folder inside `staging`. False
// when it could not be started (`why` then says so) or failed.
bool RunProgram(const std::string& mail, const std::string& staging, Decoding& d, std::string& why)
{
    const std::string program = fileutil::JoinPath(fileutil::ToUtf8(GetAppContext().AppDir()),
                                                   CAttachmentDecoder::kProgramName);
    std::string runDir = fileutil::JoinPath(staging, std::string(kRunPrefix) + "XXXXXX");
    if (!::mkdtemp(runDir.data())) {
        why = "cannot make a folder in " + staging + ": " + std::strerror(errno);
        return false;
    }
    d.run = runDir.substr(staging.size() + 1);
    const pid_t pid = proc::Spawn({program, mail, runDir, fileutil::JoinPath(runDir, kResultName)});
    if (pid < 0) {
        why = "cannot start " + program;
        return false;
    }
    int code = -1;
    const bool exited = WaitForProgram(pid, code);
    return ReadResult(runDir, exited, code, d);
}

std::string MarkText(const Decoding& d)
{
    std::string text = d.run + "\n" + (d.ok ? "ok" : "failed") + "\n" + OneLine(d.message) + "\n";
    for (const Staged& f : d.files)
        text += f.staged + kWantedSeparator + f.wanted + "\n";
    return text;
}

// The marker of a staging folder whose decoding completed; false when there
// is none (or it is not one of ours).
bool ReadMark(const std::string& staging, Decoding& d)
{
    const auto text = fileutil::ReadFile(fileutil::JoinPath(staging, kDecodedMark));
    if (!text || text->size() > kMaxResultBytes)
        return false;
    const std::vector<std::string> lines = textutil::SplitLines(*text);
    if (lines.size() < 3 || !fileutil::IsSafeBaseName(lines[0].substr(1)) || !lines[0].starts_with(kRunPrefix) ||
        (lines[1] != "ok" && lines[1] != "failed"))
        return false;
    d.run = lines[0];
    d.ok = lines[1] == "ok";
    d.message = lines[2];
    for (size_t i = 3; i < lines.size(); ++i) {
        Staged file;
        if (!ReadStagedLine(lines[i], file))
            return false;
        d.files.push_back(file);
    }
    return true;
}

// A staged file reaches the output folder by fileutil::PublishExclusive,
// which moves it there (or links it and removes the staged name), never
// over a file. Once moved, the staged file is not there to say where it
// went, so the name it is about to get is noted beside it first
// (PlacedBefore).

// The note of the name a staged file leaves for (a hidden name of the run
// folder, which no staged file has).
std::string NoteOf(const std::string& stagedPath)
{
    const std::filesystem::path path(stagedPath);
    return (path.parent_path() / (".placed-" + path.filename().string())).string();
}

// The name the note of a staged file holds, if any.
std::optional<std::string> NotedName(const std::string& stagedPath)
{
    const auto text = fileutil::ReadFile(NoteOf(stagedPath));
    if (!text || text->size() > kMaxNameBytes + 1 || !text->ends_with("\n"))
        return std::nullopt;
    std::string name = text->substr(0, text->size() - 1);
    if (!fileutil::IsSafeBaseName(name))
        return std::nullopt;
    return name;
}

// Puts `file` into `folder` as `name`: 0, EEXIST when the name is taken,
// or why not.
int PlaceAs(const std::string& file, const std::string& path, const std::string& name)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && !fileutil::PlacingUnderWay(path))
        return EEXIST;
    if (!fileutil::WriteFileAtomic(NoteOf(file), name + "\n", 0600))
        return errno;
    return fileutil::PublishExclusive(file, path) ? 0 : errno;
}

// Places `file` into `folder` under `wanted`, or the first free numbered
// form of it, never over a file. The numbers of a name go on from the last
// one `next` holds, so that many attachments of one name cost one try each.
// A name the folder's disk refuses (exFAT's ":" or "?", one too long) is
// changed to the one it takes (diskname::DiskName, as a received mail's
// is), and `notice` says so.
std::string PlaceFirstFree(const std::string& file, const std::string& folder, const std::string& wanted,
                           std::map<std::string, long>& next, std::string& why, std::string& notice)
{
    std::string asked = wanted;
    for (long n = next[asked]; n < std::numeric_limits<int>::max(); ++n) {
        const std::string name = n == 0 ? asked : fileutil::NumberedName(asked, static_cast<int>(n));
        const std::string path = fileutil::JoinPath(folder, name);
        if (!fileutil::IsInside(folder, path))
            break;
        const int error = PlaceAs(file, path, name);
        if (error == 0) {
            next[asked] = n + 1;
            if (asked != wanted)
                notice += "; the file goes in as " + name;
            return name;
        }
        if (error == EEXIST)
            continue;
        if (const std::string onDisk = diskname::DiskName(asked);
            onDisk != asked && diskname::NameRefused(error, folder)) {
            notice = "The disk of the folder " + folder + " refused the name " + name + " (" + std::strerror(error) +
                ")";
            asked = onDisk;
            n = next[asked] - 1;
            continue;
        }
        why = fileutil::DiskRefusesNaming(error)
            ? "the disk of " + folder + " refused to name the file: " + std::strerror(error)
            : std::strerror(error);
        return {};
    }
    why = "every name for it is taken";
    return {};
}

// Where a placing broken off had moved a staged file: the name its note
// holds, once the staged file is gone.
std::optional<std::string> PlacedBefore(const std::string& file, bool staged)
{
    return staged ? std::nullopt : NotedName(file);
}

// The names in `folder` of the files that are links of staged files: what
// a placing broken off had already placed (read once, when needed).
std::map<ino_t, std::string> PlacedEarlier(const std::string& folder, dev_t device)
{
    std::map<ino_t, std::string> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st;
        const std::string name = it->path().filename().string();
        if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == device &&
            st.st_nlink > 1 && !name.starts_with("."))
            out.emplace(st.st_ino, name);
    }
    return out;
}

// Places the staged files into `folder` in their order: each whole, moved
// there by fileutil::PublishExclusive, under the name it asks for or the
// first free numbered form of it; a file an earlier placing broken off already put there keeps the
// name it got. False at the first that cannot be placed (`why` names it);
// what was placed before stays.
bool PlaceStaged(const std::string& folder, const std::string& runDir, const std::vector<Staged>& files,
                 std::vector<std::string>& placed, std::vector<std::string>& notices, std::string& why)
{
    std::map<std::string, long> next;
    std::optional<std::map<ino_t, std::string>> earlier;
    // What a kill left of a placing on a disk without links is settled.
    fileutil::SettlePlacings(folder);
    for (const Staged& f : files) {
        const std::string path = fileutil::JoinPath(runDir, f.staged);
        struct stat st;
        const bool staged = ::lstat(path.c_str(), &st) == 0;
        const int error = errno;
        if (const auto name = (staged || error == ENOENT) ? PlacedBefore(path, staged) : std::nullopt) {
            placed.push_back(*name);
            continue;
        }
        if (!staged || !S_ISREG(st.st_mode)) {
            why = "Error placing " + f.wanted + ": " + std::strerror(staged ? EINVAL : error);
            return false;
        }
        if (st.st_nlink > 1) {
            if (!earlier)
                earlier = PlacedEarlier(folder, st.st_dev);
            if (const auto it = earlier->find(st.st_ino); it != earlier->end()) {
                placed.push_back(it->second);
                continue;
            }
        }
        std::string notice;
        const std::string name = PlaceFirstFree(path, folder, f.wanted, next, why, notice);
        if (!notice.empty())
            notices.push_back(notice);
        if (name.empty()) {
            why = "Error placing " + f.wanted + " in " + folder + ": " + why;
            return false;
        }
        placed.push_back(name);
    }
    if (!placed.empty())
        fileutil::SyncFolderOf(fileutil::JoinPath(folder, placed.front()));
    return true;
}

// The decoding of `staging`: the one its marker notes, or else a new run
// of the program, checked and noted. False when there is none; `why` then
// says so ("" where the program failed).
bool StagedDecoding(const std::string& mail, const std::string& staging, Decoding& d, std::string& why)
{
    if (ReadMark(staging, d))
        return true;
    d = {};
    std::error_code ec;
    std::filesystem::remove_all(staging, ec);
    if (const std::string refused = datafolders::Make(staging, datafolders::Parents::kMade); !refused.empty()) {
        why = "cannot make " + staging + ": " + refused;
        return false;
    }
    if (!RunProgram(mail, staging, d, why))
        return false;
    if (!fileutil::WriteFileAtomic(fileutil::JoinPath(staging, kDecodedMark), MarkText(d), 0600)) {
        why = "cannot write into " + staging + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace

void CAttachmentDecoder::SetPlacingCalls(PlacingCall link, PlacingCall renameNoReplace, PlacingCall renameOver)
{
    fileutil::SetPlacingCalls(link, renameNoReplace, renameOver);
}

bool CAttachmentDecoder::DecodeStaged(const wxString& mailFile, const wxString& outputFolder,
                                      const std::string& stagingName, wxString& message, std::vector<wxString>& names)
{
    const std::string folder = StripTrailingSlashes(fileutil::ToUtf8(outputFolder));
    const std::string staging = fileutil::JoinPath(folder, stagingName);
    Decoding d;
    std::string why;
    if (!stagingName.starts_with(kStagingPrefix) || !fileutil::IsInside(folder, staging) ||
        !StagedDecoding(fileutil::ToUtf8(mailFile), staging, d, why)) {
        ForgetStaged(outputFolder, stagingName);
        message = "Error decoding " + mailFile + ": " +
                  (why.empty() ? wxString("the decoding program failed") : fileutil::FromUtf8(why));
        return false;
    }
    std::vector<std::string> placed, notices;
    const bool complete = PlaceStaged(folder, fileutil::JoinPath(staging, d.run), d.files, placed, notices, why);
    // A line of its own for each name the disk refused, after the message.
    auto withNotices = [&](std::string text) {
        for (const std::string& notice : notices)
            text += "\n" + notice;
        return fileutil::FromUtf8(text);
    };
    if (!complete) {
        message = withNotices(why);
        return false;
    }
    // The message names each file as it is called in the folder.
    std::string text = d.message;
    if (d.ok) {
        text = "Successfully decoded: ";
        for (const std::string& name : placed)
            text += " " + name + ",";
    }
    message = withNotices(text);
    for (const std::string& name : placed)
        names.push_back(fileutil::FromUtf8(name));
    return d.ok;
}

void CAttachmentDecoder::ForgetStaged(const wxString& outputFolder, const std::string& stagingName)
{
    const std::string folder = StripTrailingSlashes(fileutil::ToUtf8(outputFolder));
    const std::string staging = fileutil::JoinPath(folder, stagingName);
    if (!stagingName.starts_with(kStagingPrefix) || !fileutil::IsInside(folder, staging))
        return;
    std::error_code ec;
    std::filesystem::remove_all(staging, ec);
}

std::string CAttachmentDecoder::StagingName(const std::string& decoding)
{
    CMD5 md5;
    md5.Update(decoding);
    md5.Final();
    return kStagingPrefix + fileutil::ToUtf8(md5.GetHexDigest());
}

bool CAttachmentDecoder::IsStagingName(const std::string& name) { return name.starts_with(kStagingPrefix); }

bool CAttachmentDecoder::Decode(const wxString& mailFile, const wxString& outputFolder, wxString& message,
                                std::vector<wxString>& names)
{
    // A staging folder of this decoding's own, gone when it returns.
    const std::string folder = StripTrailingSlashes(fileutil::ToUtf8(outputFolder));
    std::string staging = fileutil::JoinPath(folder, std::string(kStagingPrefix) + "XXXXXX");
    if (!::mkdtemp(staging.data())) {
        message = "Error decoding " + mailFile + ": cannot make a folder in " + fileutil::FromUtf8(folder) + ": " +
                  fileutil::FromUtf8(std::strerror(errno));
        return false;
    }
    const std::string name = staging.substr(folder.size() + 1);
    const bool ok = DecodeStaged(mailFile, outputFolder, name, message, names);
    ForgetStaged(outputFolder, name);
    return ok;
}
