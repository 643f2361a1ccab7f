/*
 * Builds and appends the lines of the usage and connection CSV logs, and cuts each one back when
 * it grows too large. LogReceived and LogSent pull the headers and the file size of a mail and
 * pass them to LogUsage, and LogConnection times one attempt. An append and a trim of the same
 * file share that file's mutex, so no line is written into a log while its trimmed copy is being
 * renamed over it.
 */
#include "transfer/usagelog.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include "base/fileutil.h"
#include "mailservice/mailtools.h"
#include "platform/appcontext.h"

namespace usagelog {

namespace {

// A function-local static, built on first use; LogUsage and TrimCsvLog with usage set both lock
// it.
std::mutex& UsageLogMutex()
{
    static std::mutex m;
    return m;
}

std::mutex& ConnectionLogMutex()
{
    static std::mutex m;
    return m;
}

// Appends one line to a log file created 0666 (less the umask); nothing
// while the data folder that holds it is away.
void AppendLine(const wxString& path, const std::string& line)
{
    std::string away;
    const fileutil::UniqueFd fd(
        OpenWithDataFolder(fileutil::ToUtf8(path), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666, away));
    // When the open fails, the line is dropped without any error.
    if (fd)
        fileutil::WriteAll(fd.Get(), line);
}

// What of a header line the usage line looks at and holds: a mail of one
// line of any length costs no more than this.
constexpr size_t kHeldField = 64 * 1024;

std::string WithoutQuotes(std::string s)
{
    // Every double quote is removed, so a subject such as say "hi" becomes say hi and cannot end
    // its quoted field early.
    s.erase(std::remove(s.begin(), s.end(), '"'), s.end());
    return s;
}

} // namespace

wxString UsageLogPath() { return GetAppContext().DataDir() + "/usage.csv"; }
wxString ConnectionLogPath() { return GetAppContext().DataDir() + "/connection.csv"; }

std::string FormatTimestamp() { return fileutil::ToUtf8(wxDateTime::Now().Format("\"%d-%m-%Y\",\"%H:%M:%S\"")); }

void LogUsage(Direction direction, const std::string& local, const std::string& remote, int64_t size,
              const std::string& subject)
{
    const char* const word = direction == Direction::kRecv ? "Recv" : direction == Direction::kSend ? "Send" : "Local";
    // The lock is taken before the timestamp is read, so the lines land in the file in the order
    // of their times.
    std::lock_guard<std::mutex> lock(UsageLogMutex());
    const std::string line = FormatTimestamp() + ",\"" + word + "\",\"" + WithoutQuotes(local) +
        "\",\"" + WithoutQuotes(remote) + "\",\"" + std::to_string(size) + "\",\"" + WithoutQuotes(subject) + "\"\n";
    AppendLine(UsageLogPath(), line);
}

void LogReceived(const wxString& recipient, const wxString& deliveredFile, Direction direction)
{
    LogUsage(direction, fileutil::ToUtf8(recipient), CMailTools::GetHeader("From: ", deliveredFile, kHeldField),
             fileutil::FileSize(deliveredFile), CMailTools::GetHeader("Subject: ", deliveredFile, kHeldField));
}

void LogSent(const wxString& outboxFile)
{
    LogUsage(Direction::kSend, CMailTools::GetHeader("From: ", outboxFile, kHeldField),
             CMailTools::GetHeader("To: ", outboxFile, kHeldField), fileutil::FileSize(outboxFile),
             CMailTools::GetHeader("Subject: ", outboxFile, kHeldField));
}

void LogConnection(const wxDateTime& start)
{
    const wxDateTime now = wxDateTime::UNow();
    // A start later than now, as after a clock change, gives 0 rather than a negative duration.
    const long long seconds = std::max<long long>(0, (now - start).GetSeconds().GetValue());
    char duration[64];
    // Hours do not wrap: 3725 s gives 01:02:05 and 90000 s gives 25:00:00.
    std::snprintf(duration, sizeof duration, "\"%02lld:%02lld:%02lld\"", seconds / 3600, (seconds / 60) % 60,
                  seconds % 60);
    const std::string line = fileutil::ToUtf8(start.Format("\"%d-%m-%Y\",\"%H:%M:%S\"")) + "," +
        fileutil::ToUtf8(now.Format("\"%H:%M:%S\"")) + "," + duration + "\n";
    std::lock_guard<std::mutex> lock(ConnectionLogMutex());
    AppendLine(ConnectionLogPath(), line);
}

void TrimCsvLog(const wxString& path, bool usage)
{
    // A file at or under the limit is left as it is.
    if (fileutil::FileSize(path) <= kCsvLimit)
        return;
    std::lock_guard<std::mutex> lock(usage ? UsageLogMutex() : ConnectionLogMutex());
    const std::string from = fileutil::ToUtf8(path), to = from + ".tmp";
    const fileutil::UniqueFile in = fileutil::OpenFile(from, "rb");
    fileutil::UniqueFile out = fileutil::OpenFile(to, "wb");
    if (!in || !out)
        return;
    // Whole lines go from the front until they held kCsvDrop bytes (their
    // ends not counted); the rest stays, its last line ended.
    int64_t dropped = 0;
    // With lines of 100 characters, 52428 lines count 5242800, which is under kCsvDrop. The
    // 52429th brings the count to 5242900, and the loop stops at its newline, so 52429 lines go.
    // If no newline follows the mark, the whole file is read and nothing is copied.
    for (int c = 0; (c = std::getc(in.get())) != EOF;) {
        if (c != '\n')
            ++dropped;
        else if (dropped >= kCsvDrop)
            break;
    }
    bool ok = true;
    // Starts as a newline so that an empty remainder gets no newline added.
    char last = '\n';
    char buf[65536];
    for (size_t n = 0; (n = std::fread(buf, 1, sizeof buf, in.get())) > 0;) {
        ok = ok && std::fwrite(buf, 1, n, out.get()) == n;
        last = buf[n - 1];
    }
    if (last != '\n')
        ok = ok && std::fputc('\n', out.get()) != EOF;
    // fclose runs first, so the file is always closed. Its result counts because buffered data can
    // fail to write at close. release keeps UniqueFile from closing the file again.
    ok = std::fclose(out.release()) == 0 && ok;
    if (!ok) {
        // The log itself is untouched; only the temporary copy is removed.
        std::remove(to.c_str());
        return;
    }
    fileutil::SyncFile(to);
    std::rename(to.c_str(), from.c_str());
}

void TrimLogs()
{
    TrimCsvLog(UsageLogPath(), true);
    TrimCsvLog(ConnectionLogPath(), false);
}

} // namespace usagelog
