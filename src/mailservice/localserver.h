// The listener shared by the local SMTP and POP3 services: it opens the
// service log, listens on every interface on the service's port and runs
// each accepted connection as a session on a thread of its own. Stop() ends
// the listener and every session within a bounded time and waits for them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <wx/string.h>

#include "mailservice/servicelog.h"
#include "net/sockets.h"

class CLocalServer {
public:
    virtual ~CLocalServer();

    CLocalServer(const CLocalServer&) = delete;
    CLocalServer& operator=(const CLocalServer&) = delete;

    // Asks the listener and every session to end, and waits until they have.
    void Stop();
    // True while the listener runs.
    bool IsRunning() const { return m_running.load(); }

protected:
    // The texts that differ between the two services.
    struct Texts {
        const char* banner;  // "SMTP Server v%s"
        const char* prefix;  // "SMTP"
        const char* service; // "SMTP"
    };

    CLocalServer(const Texts& texts, const wxString& iniPath);

    // The path of "Pelmo.Ini" the server was built with.
    const wxString& GetIniPath() const { return m_iniPath; }

    // Starts the listener and returns once it listens or has given up.
    // Called at the end of the derived constructor.
    void Start(const std::string& logPath, const std::string& domain, int port);

    // Serves one connection; returns when it has ended. The socket is the
    // session's to close.
    virtual void RunSession(int sock, const std::shared_ptr<CServiceLog>& log, const std::atomic<bool>& stop) = 0;

private:
    const wxString m_iniPath;

    struct Session {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void Listen(std::string logPath, std::string domain, int port);
    void Serve(int listenSock, const std::shared_ptr<CServiceLog>& log);
    void Spawn(int sock, const std::shared_ptr<CServiceLog>& log);
    void ReapSessions(bool all);
    void Log(const std::shared_ptr<CServiceLog>& log, const std::string& text);

    Texts m_texts;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stop{false};
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    std::thread m_listener;
    std::mutex m_startMutex;
    std::condition_variable m_startCond;
    bool m_started = false;
    std::mutex m_sessionsMutex;
    std::list<std::unique_ptr<Session>> m_sessions;
};

// Prints like printf into a std::string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// What every session of a local service has: its socket, the service log,
// the stop request of its server and the verbose flag of its configuration.
class CServiceSession {
public:
    virtual ~CServiceSession() = default;

protected:
    CServiceSession(int sock, std::shared_ptr<CServiceLog> log, const std::atomic<bool>& stop, bool verbose)
        : m_sock(sock), m_log(std::move(log)), m_stop(stop), m_verbose(verbose)
    {}

    // A log line written only when the verbose setting is on.
    void Log(const std::string& text);
    // A log line written whatever the verbose setting.
    void LogAlways(const std::string& text);
    // Sends a reply; false when it could not be sent (or a stop was asked).
    bool Reply(const std::string& text);
    // The bounded wait of every send of a session.
    CSocketWait SendWait() const;

    int m_sock;
    std::shared_ptr<CServiceLog> m_log;
    const std::atomic<bool>& m_stop;
    bool m_verbose;
};
