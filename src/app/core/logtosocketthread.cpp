#include "app/core/logtosocketthread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/core/clientwriter.h"
#include "base/fileutil.h"
#include "settings/init.h"

namespace {
constexpr size_t kChunk = 4096;
}

CLogToSocketThread::CLogToSocketThread(std::shared_ptr<CClientWriter> writer, const std::string& logPath, int pollMs)
{
    const std::string path = logPath.empty() ? fileutil::ToUtf8(CInit().GetAppLogFile()) : logPath;
    // The position is taken here, so that only what is written after the
    // client asked is sent.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    uint64_t start = 0;
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0)
        start = static_cast<uint64_t>(st.st_size);
    // The thread holds the writer and the descriptor itself.
    m_thread.Start("Log stream", [writer = std::move(writer), fd, start, pollMs](std::stop_token token) {
        struct Descriptor {
            int fd;
            ~Descriptor()
            {
                if (fd >= 0)
                    ::close(fd);
            }
        } log{fd};
        uint64_t position = start;
        char buf[kChunk];
        while (OwnedThread::SleepFor(token, std::chrono::milliseconds(pollMs))) {
            struct stat now {};
            if (log.fd < 0 || ::fstat(log.fd, &now) != 0 || static_cast<uint64_t>(now.st_size) <= position)
                continue;
            const ssize_t n = ::pread(log.fd, buf, sizeof buf, static_cast<off_t>(position));
            if (n <= 0)
                continue;                               // nothing sent, the position stays
            writer->Write(buf, static_cast<size_t>(n)); // a failed send is not retried
            position += static_cast<uint64_t>(n);
        }
    });
}

CLogToSocketThread::~CLogToSocketThread() { m_thread.StopAndJoin(); }
