// The sending side of one control-port client: every writer to the client
// (replies and the log stream) goes through it, one whole piece at a time,
// so that no reply lands inside a chunk of the log.
#pragma once

#include <cstddef>
#include <mutex>

class CClientWriter {
public:
    // `fd` stays the caller's to close.
    explicit CClientWriter(int fd) : m_fd(fd) {}
    // Sends all `size` bytes under the writer's lock; false when the client
    // is gone or a wait for it ran out (each wait is bounded).
    bool Write(const char* data, size_t size);

private:
    std::mutex m_mutex;
    int m_fd;
};
