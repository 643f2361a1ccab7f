#include "mailrobot/attachmentdecoder.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef PROTOTYPES
#define PROTOTYPES 1 // full prototypes from the library header
#endif
#include <uudeview.h>
#include <wx/filename.h>

#include "base/fileutil.h"
#include "base/textutil.h"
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

// Cuts a UTF-8 text to at most `bytes` bytes, never inside a character.
std::string CutUtf8(const std::string& text, size_t bytes)
{
    if (text.size() <= bytes)
        return text;
    size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

// "name (n).ext", with the name part shortened so that the whole still fits
// the file system (a clash of two long names must not lose the second file).
// A name without a usable extension gets the number at its end.
std::string NumberedName(const std::string& name, int n)
{
    const std::string suffix = " (" + std::to_string(n) + ")";
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.size() - dot + suffix.size() >= kMaxNameBytes / 2)
        dot = name.size();
    const std::string stem = name.substr(0, dot), ext = name.substr(dot);
    return CutUtf8(stem, kMaxNameBytes - suffix.size() - ext.size()) + suffix + ext;
}

// Reserves a new file for an attachment inside `folder`: the safe form of
// the name, or the first free numbered form of it. Returns the name taken
// ("" when no file could be created).
std::string ReserveTarget(const std::string& folder, const std::string& wanted)
{
    std::string base = CutUtf8(fileutil::SafeBaseName(wanted), kMaxNameBytes);
    if (base.empty())
        base = "attachment";
    for (int n = 0; n < 10000; ++n) {
        const std::string name = n == 0 ? base : NumberedName(base, n);
        const std::string path = fileutil::JoinPath(folder, name);
        if (!fileutil::IsInside(folder, path))
            return {};
        const int fd = fileutil::CreateExclusive(path, 0644);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        if (errno != EEXIST)
            return {};
    }
    return {};
}

std::string StripTrailingSlashes(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

std::set<std::string> FolderEntries(const std::string& folder)
{
    std::set<std::string> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        out.insert(it->path().filename().string());
    return out;
}

// Removes what the program added to the folder.
void RemoveNewEntries(const std::string& folder, const std::set<std::string>& before)
{
    for (const std::string& name : FolderEntries(folder)) {
        if (before.count(name) == 0) {
            std::error_code ec;
            std::filesystem::remove_all(fileutil::JoinPath(folder, name), ec);
        }
    }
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
        const std::string name = ReserveTarget(folder, given);
        if (name.empty()) {
            message = "Error decoding " + (given.empty() ? std::string("oops") : given) + ": " + std::strerror(errno);
            UUCleanUp();
            return false;
        }
        std::string target = fileutil::JoinPath(folder, name);
        rc = UUDecodeFile(item, target.data());
        if (rc != UURET_OK) {
            ::unlink(target.c_str());
            message = "Error decoding " + (given.empty() ? std::string("oops") : given) + ": " + LibraryErrorText(rc);
            UUCleanUp();
            return false;
        }
        message += " " + name + ",";
        names.push_back(name);
    }
    UUCleanUp();
    return true;
}

int CAttachmentDecoder::ProgramMain(int argc, char** argv)
{
    if (argc != 4)
        return 2;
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

bool CAttachmentDecoder::Decode(const wxString& mailFile, const wxString& outputFolder, wxString& message,
                                std::vector<wxString>& names)
{
    const std::string mail = fileutil::ToUtf8(mailFile);
    const std::string folder = StripTrailingSlashes(fileutil::ToUtf8(outputFolder));
    const std::string program = fileutil::JoinPath(fileutil::ToUtf8(GetAppContext().AppDir()), kProgramName);
    const wxString failed = "Error decoding " + mailFile + ": the decoding program failed";

    // The result comes back in a private folder of its own (mode 0700),
    // outside the output folder.
    std::error_code ec;
    std::string tempDir = std::filesystem::temp_directory_path(ec).string();
    if (ec || tempDir.empty())
        tempDir = "/tmp";
    std::string resultDir = fileutil::JoinPath(tempDir, "pelmo-decode-XXXXXX");
    if (!::mkdtemp(resultDir.data())) {
        message = failed;
        return false;
    }
    struct RemoveResult {
        const std::string& folder;
        ~RemoveResult()
        {
            std::error_code rec;
            std::filesystem::remove_all(folder, rec);
        }
    } removeResult{resultDir};
    const std::string resultFile = fileutil::JoinPath(resultDir, "result");

    const std::set<std::string> before = FolderEntries(folder);
    const pid_t pid = proc::Spawn({program, mail, folder, resultFile});
    if (pid < 0) {
        message = "Error decoding " + mailFile + ": cannot start " + fileutil::FromUtf8(program);
        return false;
    }
    int code = -1;
    const bool exited = WaitForProgram(pid, code);
    const auto result = fileutil::ReadFile(resultFile);
    const std::vector<std::string> lines =
        result && result->size() <= kMaxResultBytes ? textutil::SplitLines(*result) : std::vector<std::string>();
    if (!exited || (code != 0 && code != 1) || lines.size() < 2 || (lines[0] != "ok" && lines[0] != "failed") ||
        (lines[0] == "ok") != (code == 0)) {
        RemoveNewEntries(folder, before);
        message = failed;
        return false;
    }

    // Believe only names of new plain files directly inside the folder.
    std::vector<wxString> checked;
    for (size_t i = 2; i < lines.size(); ++i) {
        const std::string& name = lines[i];
        struct stat st;
        if (!fileutil::IsSafeBaseName(name) || before.count(name) != 0 ||
            ::lstat(fileutil::JoinPath(folder, name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            RemoveNewEntries(folder, before);
            message = failed;
            return false;
        }
        checked.push_back(fileutil::FromUtf8(name));
    }
    message = fileutil::FromUtf8(fileutil::TextAsUtf8(lines[1]));
    names.insert(names.end(), checked.begin(), checked.end());
    return code == 0;
}
