#include "app/core/logtosocketthread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/log.h>

#include "app/core/clientwriter.h"
#include "base/fileutil.h"
#include "settings/init.h"

namespace {
constexpr size_t kChunk = 4096;
}

CLogToSocketThread::CLogToSocketThread(std::shared_ptr<CClientWriter> writer, const std::string& logPath, int pollMs)
    : m_writer(std::move(writer)), m_pollMs(pollMs)
{
    const std::string path = logPath.empty() ? fileutil::ToUtf8(CInit().GetAppLogFile()) : logPath;
    // The position is taken here, so that only what is written after the
    // client asked is sent.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    uint64_t position = 0;
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0)
        position = static_cast<uint64_t>(st.st_size);
    m_thread = std::thread(&CLogToSocketThread::Entry, this, fd, position);
}

CLogToSocketThread::~CLogToSocketThread()
{
    Stop();
    if (m_thread.joinable())
        m_thread.join();
}

void CLogToSocketThread::Stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
    m_cond.notify_all();
}

void CLogToSocketThread::Entry(int fd, uint64_t position)
{
    try {
        char buf[kChunk];
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                if (m_cond.wait_for(lock, std::chrono::milliseconds(m_pollMs), [this] { return m_stop; }))
                    break;
            }
            struct stat st {};
            if (fd < 0 || ::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) <= position)
                continue;
            const ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(position));
            if (n <= 0)
                continue;                                 // nothing sent, the position stays
            m_writer->Write(buf, static_cast<size_t>(n)); // a failed send is not retried
            position += static_cast<uint64_t>(n);
        }
    } catch (...) {
        wxLogError("Log stream: unexpected error");
    }
    if (fd >= 0)
        ::close(fd);
}
