// The log file of a local mail service: opened (truncated) by the listener,
// shared by the listener and its sessions, unbuffered (every line is one
// write), and closed when the last of them lets it go.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

class CServiceLog {
public:
    // Opens the file for writing, truncating it; null when it cannot be
    // opened.
    static std::shared_ptr<CServiceLog> Open(const std::string& path);
    ~CServiceLog();

    CServiceLog(const CServiceLog&) = delete;
    CServiceLog& operator=(const CServiceLog&) = delete;

    // Writes the text as it is, in one write.
    void Write(std::string_view text);

private:
    explicit CServiceLog(int fd) : m_fd(fd) {}
    std::mutex m_mutex;
    int m_fd;
};

// A received command as it may be written to a log: a command that carries
// a password or credentials (PASS, APOP, AUTH) keeps only its command word,
// followed by " Password" and the line end.
std::string LoggableCommand(std::string_view received);
// A name or address from the client inside a log line of our own: every
// control character shown as "?", so that it never breaks the line or
// passes for other text.
std::string LoggableName(std::string text);
