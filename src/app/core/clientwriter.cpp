/*
 * Sends one whole piece to a client under a per-writer lock without ever blocking inside send; a
 * full socket buffer is waited out with poll, at most 10 seconds per wait.
 */
#include "app/core/clientwriter.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace {
constexpr int kWaitMs = 10000;
}

bool CClientWriter::Write(const char* data, size_t size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(m_fd, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{m_fd, POLLOUT, 0};
            if (::poll(&p, 1, kWaitMs) <= 0)
                return false;
            continue;
        }
        // A zero-byte send or any other error ends the write as failed.
        return false;
    }
    return true;
}
