/*
 * File-system work behind the mail list: finding mail files under a folder, reading their headers
 * into rows, and sorting rows by column. It also deletes files with a per-file prompt, composes
 * message text, and copies or moves files between folders. Paths are kept as wxString and
 * converted to UTF-8 through fileutil before each POSIX call. ReadFolder builds on
 * CollectMailFiles and ReadMailInfo. DropFiles copies through CopyIntoFolder, and MovedSources
 * then reports which sources now have a same-sized copy in the target. Each copy is written to a
 * temporary file, synced and renamed, so the target name appears only when complete.
 */
#include "dialogs/mail/maillist_core.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/datetime.h>
#include <wx/log.h>

#include "base/fileutil.h"
#include "base/textutil.h"
#include "mailservice/datafolders.h"
#include "mailservice/mailfile.h"
#include "mailservice/mailtools.h"

namespace maillist {

namespace {

// Files of one folder are gathered before any subfolder is entered, and the result is in readdir
// order, not sorted. lstat keeps symlinks to folders from being entered; a symlink whose name
// matches is collected. An unreadable folder adds nothing, and entries that vanish before lstat
// are skipped.
void Walk(const std::string& folder, std::vector<wxString>& out)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    std::vector<std::string> subfolders;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = folder + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            subfolders.push_back(path);
        else if (::fnmatch("*.?ail", name.c_str(), 0) == 0)
            out.push_back(fileutil::FromUtf8(path));
    }
    ::closedir(dir);
    for (const auto& sub : subfolders)
        Walk(sub, out);
}

// A zero ascending flips the sign. With a=3 and b=5, ascending gives -1 and descending gives 1;
// equal values give 0 either way.
template <class T> int Ordered(const T& a, const T& b, int ascending)
{
    if (a == b)
        return 0;
    const int less = a < b ? -1 : 1;
    return ascending ? less : -less;
}

// Descending swaps the operands instead of negating, and the result is clamped to -1, 0 or 1.
// Order is by bytes, so upper case sorts before lower case.
int Bytewise(const std::string& a, const std::string& b, int ascending)
{
    const int c = ascending ? a.compare(b) : b.compare(a);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Seconds since the epoch of an RFC 822 date; the lowest value when the
// text does not parse, so such a row sorts as the oldest.
long long DateValue(const std::string& text)
{
    wxDateTime when;
    wxString::const_iterator end;
    const wxString value = fileutil::FromUtf8(text);
    if (text.empty() || !when.ParseRfc822Date(value, &end) || !when.IsValid())
        return std::numeric_limits<long long>::min();
    // GetValue is in milliseconds since the epoch, so dividing by 1000 gives seconds.
    return when.GetValue().GetValue() / 1000;
}

// Same device and inode means one file even under different names. The result is false when either
// path cannot be stat'ed.
bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
        sa.st_ino == sb.st_ino;
}

std::string BaseName(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A lone "/" is kept so the root does not become empty; "a//" becomes "a".
std::string WithoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

std::vector<wxString> CollectMailFiles(const wxString& folder)
{
    std::vector<wxString> out;
    Walk(WithoutTrailingSlash(fileutil::ToUtf8(folder)), out);
    return out;
}

// The file is opened only to fstat its size. If the open or fstat fails, the row comes back
// default-constructed. The headers are then read by path through CMailTools.
CMailInfo ReadMailInfo(const wxString& path)
{
    CMailInfo info;
    struct stat st {};
    const std::string file = fileutil::ToUtf8(path);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return info;
    const bool sized = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!sized)
        return info;
    char size[32];
    // The size is stored as decimal text; CompareRows reads it back with LeadingInteger.
    std::snprintf(size, sizeof size, "%ld", static_cast<long>(st.st_size));
    info.size = size;
    info.date = CMailTools::GetDate(path);
    info.from = CMailTools::GetFrom(path);
    info.subject = CMailTools::GetSubject(path);
    info.to = CMailTools::GetTo(path);
    info.path = path;
    return info;
}

std::vector<CMailInfo> ReadFolder(const wxString& folder)
{
    std::vector<CMailInfo> rows;
    for (const auto& path : CollectMailFiles(folder)) {
        CMailInfo info = ReadMailInfo(path);
        // Only rows with a non-empty from are kept.
        if (!info.from.empty())
            rows.push_back(std::move(info));
    }
    return rows;
}

// Columns 0 to 5 are from, to, subject, size, date and path. Any other column compares equal.
int CompareRows(const CMailInfo& a, const CMailInfo& b, int column, int ascending)
{
    switch (column) {
    case 0: return Bytewise(a.from, b.from, ascending);
    case 1: return Bytewise(a.to, b.to, ascending);
    case 2: return Bytewise(a.subject, b.subject, ascending);
    case 3: return Ordered(textutil::LeadingInteger(a.size), textutil::LeadingInteger(b.size), ascending);
    // Dates are parsed again on every comparison; unparsable ones sort as the oldest.
    case 4: return Ordered(DateValue(a.date), DateValue(b.date), ascending);
    case 5: return Bytewise(fileutil::ToUtf8(a.path), fileutil::ToUtf8(b.path), ascending);
    default: return 0;
    }
}

const char* const kDeleteChoices[4] = {"Delete file and continue", "Do not delete file and continue",
                                       "Delete file and continue without prompting", "Cancel delete operation"};

// Returns -1 for an empty list, which sets it apart from a count of 0. Example with five paths and
// the answers Delete, Keep, DeleteAll: the first file is deleted, the second kept, and the last
// three deleted without asking. Cancel stops before the file it was asked about. A failed unlink
// is logged and not counted.
int DeleteFiles(const std::vector<wxString>& paths, const std::function<DeleteAnswer(const wxString&)>& ask)
{
    if (paths.empty())
        return -1;
    int count = 0;
    bool prompting = true;
    for (const auto& path : paths) {
        if (prompting) {
            const DeleteAnswer answer = ask(path);
            if (answer == DeleteAnswer::Cancel)
                break;
            if (answer == DeleteAnswer::Keep)
                continue;
            if (answer == DeleteAnswer::DeleteAll)
                prompting = false;
        }
        if (::unlink(fileutil::ToUtf8(path).c_str()) == 0)
            ++count;
        else
            wxLogWarning("Could not delete %s: %s", path, wxString(std::strerror(errno)));
    }
    return count;
}

// Only checks for an "@" anywhere, so "a@" passes. TO is checked first, so when both are bad only
// the TO message comes back.
wxString CheckAddresses(const wxString& to, const wxString& from)
{
    if (!to.Contains("@"))
        return "Invalid TO email address.";
    if (!from.Contains("@"))
        return "Invalid FROM email address";
    return wxString();
}

// The date is built by hand in UTC with fixed English names, whatever the locale, and marked
// -0000. For when=0 it reads "Date: Thu, 01 Jan 1970 00:00:00 -0000". Lines end with a bare \n,
// and a blank line separates the headers from the body.
std::string ComposeText(const std::string& to, const std::string& from, const std::string& subject,
                        const std::string& body, std::time_t when)
{
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm utc{};
    ::gmtime_r(&when, &utc);
    char date[64];
    std::snprintf(date, sizeof date, "Date: %s, %02d %s %04d %02d:%02d:%02d -0000", days[utc.tm_wday], utc.tm_mday,
                  months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return "To: " + to + "\nFrom: " + from + "\n" + date + "\nSubject: " + subject + "\n\n" + body + "\n";
}

// Mailbox choices are mapped through MailboxFolderName; the outbox choice is used as given. A name
// that fails IsSafeBaseName gives an empty result. lstat returns any existing entry as it is, a
// symlink included.
wxString ShownFolder(const wxString& mailPath, const wxString& choice, bool isOutbox)
{
    const std::string name = fileutil::ToUtf8(isOutbox ? choice : MailboxFolderName(choice));
    if (!fileutil::IsSafeBaseName(name))
        return wxString();
    const std::string folder = fileutil::JoinPath(WithoutTrailingSlash(fileutil::ToUtf8(mailPath)), name);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0)
        return fileutil::FromUtf8(folder);
    // Never one the record of sent mail remembers a file in: it is away
    // (renamed aside, on a disk not mounted), not empty.
    if (const std::string why = datafolders::Make(folder); !why.empty())
        wxLogWarning("Could not create the folder %s: %s", fileutil::FromUtf8(folder), fileutil::FromUtf8(why));
    // A failed creation is only logged; the path is returned either way.
    return fileutil::FromUtf8(folder);
}

bool CopyIntoFolder(const wxString& source, const wxString& targetFolder)
{
    const std::string from = fileutil::ToUtf8(source);
    const std::string folder = WithoutTrailingSlash(fileutil::ToUtf8(targetFolder));
    const std::string dest = fileutil::JoinPath(folder, BaseName(from));
    // Copying a file onto itself counts as success and touches nothing.
    if (SameFile(from, dest))
        return true;
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    // Temporary names join the process id with a process-wide atomic counter, so copies in one
    // process never pick the same name. Up to 16 names are tried, and the loop moves on only when
    // a name already exists.
    static std::atomic<unsigned> counter{0};
    std::string temp;
    int out = -1;
    for (int attempt = 0; attempt < 16 && out < 0; ++attempt) {
        temp = fileutil::JoinPath(
            folder, ".drop-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".tmp");
        out = fileutil::CreateExclusive(temp, 0600);
        if (out < 0 && errno != EEXIST)
            break;
    }
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        // An interrupted read is retried. Any other error or end of file ends the loop, and only
        // end of file (0) counts as success.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!fileutil::WriteAll(out, std::string_view(buf, static_cast<size_t>(n)))) {
            ok = false;
            break;
        }
    }
    ::close(in);
    // fsync and close run even after a failed copy, so the descriptor is always closed and any
    // earlier failure is kept.
    ok = ::fsync(out) == 0 && ok;
    ok = ::close(out) == 0 && ok;
    // rename replaces any file at dest in one step, so readers see either the old file or the full
    // copy.
    if (ok)
        ok = ::rename(temp.c_str(), dest.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        wxLogWarning("Could not copy %s into %s", source, targetFolder);
    }
    return ok;
}

bool DropFiles(const std::vector<wxString>& names, const wxString& target, const wxString& shown)
{
    // An empty target, or the folder already shown (compared with trailing slashes trimmed), does
    // nothing and returns false.
    if (target.empty())
        return false;
    if (WithoutTrailingSlash(fileutil::ToUtf8(target)) == WithoutTrailingSlash(fileutil::ToUtf8(shown)))
        return false;
    bool all = true;
    for (const auto& name : names)
        all = CopyIntoFolder(name, target) && all;
    return all;
}

// A source is listed when a different file of the same size now sits under its base name in the
// target. A source already in the target (same inode) and a file missing on either side are
// skipped.
std::vector<wxString> MovedSources(const std::vector<wxString>& sources, const wxString& target)
{
    std::vector<wxString> out;
    const std::string folder = WithoutTrailingSlash(fileutil::ToUtf8(target));
    for (const auto& source : sources) {
        const std::string from = fileutil::ToUtf8(source);
        const std::string copy = fileutil::JoinPath(folder, BaseName(from));
        struct stat sa {
        }, sb{};
        if (::stat(from.c_str(), &sa) != 0 || ::stat(copy.c_str(), &sb) != 0)
            continue;
        if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino)
            continue;
        if (sa.st_size == sb.st_size)
            out.push_back(source);
    }
    return out;
}

} // namespace maillist
