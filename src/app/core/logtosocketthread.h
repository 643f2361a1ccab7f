// The log stream of one control-port client: every 100 ms the bytes
// appended to the application log since the client asked are sent to it
// unchanged, at most 4096 bytes per look.
#pragma once

#include <memory>
#include <string>

#include "base/ownedthread.h"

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

    void Stop() { m_thread.RequestStop(); }

private:
    OwnedThread m_thread;
};
