// The usage and connection logs of the link in the data folder: usage.csv
// gets one line per message sent and per mailbox copy delivered,
// connection.csv one line per transfer attempt. Both are comma-separated,
// every field quoted, and trimmed from the front once they grow past
// 10 MiB. Each file has a process-wide lock held for a whole append or trim,
// so the two links of a concurrent transfer can write at once.
#pragma once

#include <cstdint>
#include <string>
#include <wx/datetime.h>
#include <wx/string.h>

namespace usagelog {

// A log is trimmed once it is larger than this, by dropping whole lines
// from its front until this many bytes of text are gone.
constexpr int64_t kCsvLimit = 10485760;
constexpr int64_t kCsvDrop = 5242880;

// The two files in the data folder.
wxString UsageLogPath();
wxString ConnectionLogPath();

// Now, as "\"dd-mm-yyyy\",\"HH:MM:SS\"" in local time (quotes included).
std::string FormatTimestamp();

// The direction field of a usage line: "Recv" mail from the server, "Send"
// mail to it, "Local" mail this program wrote into a mailbox itself (the
// notice of content kept aside), which crossed no link.
enum class Direction { kRecv, kSend, kLocal };

// Appends one usage line: the direction, the two parties, the size and the
// subject; double quotes inside the texts are dropped.
void LogUsage(Direction direction, const std::string& local, const std::string& remote, int64_t size,
              const std::string& subject);
// The line of a mailbox copy delivered to `recipient` ("Recv", or "Local"
// for mail written here).
void LogReceived(const wxString& recipient, const wxString& deliveredFile, Direction direction = Direction::kRecv);
// The "Send" line of an outbox file that the server has taken.
void LogSent(const wxString& outboxFile);

// Appends the line of an attempt that started at `start` and ends now.
void LogConnection(const wxDateTime& start);

// Trims the usage log (`usage`) or the connection log at `path` when it is
// over the limit.
void TrimCsvLog(const wxString& path, bool usage);
// Trims both logs in the data folder: usage.csv, then connection.csv.
void TrimLogs();

} // namespace usagelog
