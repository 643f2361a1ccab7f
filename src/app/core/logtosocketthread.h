// The log stream of one control-port client: every 100 ms the bytes
// appended to the application log since the client asked are sent to it
// unchanged, at most 4096 bytes per look.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CClientWriter;

class CLogToSocketThread {
public:
    // Starts streaming the log at `logPath` (the application log when
    // empty) from its present end.
    explicit CLogToSocketThread(std::shared_ptr<CClientWriter> writer, const std::string& logPath = {},
                                int pollMs = 100);
    // Stops the thread and waits for it.
    ~CLogToSocketThread();
    CLogToSocketThread(const CLogToSocketThread&) = delete;
    CLogToSocketThread& operator=(const CLogToSocketThread&) = delete;

    void Stop();

private:
    void Entry(int fd, uint64_t position);

    std::shared_ptr<CClientWriter> m_writer;
    int m_pollMs;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_stop = false;
    std::thread m_thread;
};
