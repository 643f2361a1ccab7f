#include "mailservice/servicelog.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "base/fileutil.h"
#include "platform/appcontext.h"
#include "platform/descriptors.h"

namespace {

// Opens the log at `path` for appending, emptied in place where `empty`
// says so (counted, so that the window's log monitor reads the new log
// from its start); -1 with errno when it cannot, and with `away` saying why
// while the data folder that holds it is away: neither made nor written
// then, it is opened once the folder is back.
int OpenLog(const std::string& path, bool empty, std::string& away)
{
    const int fd = OpenWithDataFolder(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644, away);
    if (fd < 0 || !empty || fileutil::EmptyInPlace(fd))
        return fd;
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
}

} // namespace

std::shared_ptr<CServiceLog> CServiceLog::Open(const std::string& path)
{
    std::string away;
    const int fd = OpenLog(path, true, away);
    if (fd < 0 && away.empty())
        return nullptr;
    return std::shared_ptr<CServiceLog>(new CServiceLog(path, fd));
}

CServiceLog::~CServiceLog() { Let(); }

void CServiceLog::Let()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

int CServiceLog::Current()
{
    if (!AwayWithDataFolder(m_path).empty()) {
        Let(); // nothing held open on a disk that is gone
        return -1;
    }
    if (m_fd >= 0 && !descriptors::IsFileAt(m_fd, m_path))
        Let();
    if (m_fd < 0) {
        std::string away;
        m_fd = OpenLog(m_path, !m_opened, away);
        m_opened = m_opened || m_fd >= 0;
    }
    return m_fd;
}

void CServiceLog::Write(std::string_view text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A log that cannot be written never stops the service.
    if (const int fd = Current(); fd >= 0)
        fileutil::WriteAll(fd, text);
}

std::string LoggableCommand(std::string_view received)
{
    static const char* const kSecretWords[] = {"PASS", "APOP", "AUTH"};
    size_t start = 0;
    while (start < received.size() && (received[start] == ' ' || received[start] == '\t'))
        ++start;
    for (const char* word : kSecretWords) {
        const size_t len = 4;
        if (received.size() - start < len)
            continue;
        bool same = true;
        for (size_t i = 0; i < len && same; ++i)
            same = std::toupper(static_cast<unsigned char>(received[start + i])) == word[i];
        if (!same)
            continue;
        std::string out(received.substr(0, start + len));
        out += " Password";
        const size_t end = received.find_last_not_of("\r\n");
        out += received.substr(end == std::string_view::npos ? 0 : end + 1);
        return out;
    }
    return std::string(received);
}

std::string LoggableName(std::string text)
{
    std::replace_if(
        text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }, '?');
    return text;
}
