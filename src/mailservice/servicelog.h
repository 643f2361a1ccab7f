// The log file of a local mail service: opened (truncated) by the listener,
// shared by the listener and its sessions, unbuffered (every line is one
// write), and closed when the last of them lets it go. While the data
// folder that holds it is away (its disk pulled) nothing is written and no
// file on the lost disk is kept open; once the folder is back, the file at
// the log's path is opened anew and written again.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

class CServiceLog {
public:
    // Opens the file for writing, truncating it; null when it cannot be
    // opened. One in the data folder while that is away is opened (and
    // truncated) at the first line written once it is back.
    static std::shared_ptr<CServiceLog> Open(const std::string& path);
    ~CServiceLog();

    CServiceLog(const CServiceLog&) = delete;
    CServiceLog& operator=(const CServiceLog&) = delete;

    // Writes the text as it is, in one write, into the file now at the
    // log's path; nothing while the data folder that holds it is away.
    void Write(std::string_view text);

private:
    CServiceLog(std::string path, int fd) : m_path(std::move(path)), m_fd(fd), m_opened(fd >= 0) {}
    // Under the mutex: the descriptor of the file at the path, opened anew
    // where the one held is not that file (its disk gone, mounted again);
    // -1 while the folder is away or it cannot be opened.
    int Current();
    void Let();

    std::mutex m_mutex;
    const std::string m_path;
    int m_fd;
    bool m_opened; // opened once in this run: a later opening appends
};

// A received command as it may be written to a log: a command that carries
// a password or credentials (PASS, APOP, AUTH) keeps only its command word,
// followed by " Password" and the line end.
std::string LoggableCommand(std::string_view received);
// A name or address from the client inside a log line of our own: every
// control character shown as "?", so that it never breaks the line or
// passes for other text.
std::string LoggableName(std::string text);
