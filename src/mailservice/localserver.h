// What the local SMTP and POP3 services share: opening the service log and
// starting the listener on the service's port (the listener itself, with
// its session cap and thread pool, is net/listener.h), and the base of a
// mail session: its socket, the service log, the stop request of its server
// and the verbose flag of its configuration.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "mailservice/servicelog.h"
#include "net/listener.h"
#include "net/sockets.h"

// The listener of a local mail service with its log. Opens the log
// (truncating it), writes the banner and the domain line and starts
// listening; `listener` stays null when the log cannot be opened, and
// does not run when the port cannot be taken.
struct CLocalService {
    struct Texts {
        const char* banner; // "SMTP Server v%s"
        CListener::Texts listener;
    };

    // Serves one connection with the service log (see CListener::SessionFn).
    using SessionFn =
        std::function<void(int sock, const std::shared_ptr<CServiceLog>& log, const std::atomic<bool>& stop)>;

    CLocalService(const Texts& texts, const std::string& logPath, const std::string& domain, int port,
                  SessionFn session);
    ~CLocalService();

    CLocalService(const CLocalService&) = delete;
    CLocalService& operator=(const CLocalService&) = delete;

    void Stop();
    bool IsRunning() const { return listener && listener->IsRunning(); }
    // Why the service does not run after its start: the system's error
    // number of opening the log (when `log` is null) or of taking the port.
    int StartError() const { return listener ? listener->StartError() : logError; }

    const std::string logPath;
    const int port;
    int logError = 0;
    std::shared_ptr<CServiceLog> log;
    std::unique_ptr<CListener> listener;
};

// A mail session: replies, log lines and the socket, which the session
// closes when it ends (at the latest when it is destroyed).
class CServiceSession {
public:
    // A refused password is answered only after this wait, as trusted mail
    // servers do: one session cannot try passwords faster than one a second.
    static constexpr int kFailedLoginDelayMs = 1000;
    // A session ends after this many refused logins, once it has answered
    // the last, as trusted mail servers do: a client that writes a pile of
    // guesses at once holds its session slot for a few seconds, not for a
    // second per guess.
    static constexpr int kMaxFailedLogins = 3;
    // A session ends after this many refusals for now (a store or folder
    // it cannot use: "try again later"), once it has answered the last.
    // They are no refused logins and hold up nothing, so a client could
    // otherwise ask again without end and fill the log with their lines.
    static constexpr int kMaxRefusalsForNow = 5;
    // Sets the wait after a refused login (tests use a short one; the
    // program keeps kFailedLoginDelayMs).
    static void SetFailedLoginDelayMs(int ms);

    virtual ~CServiceSession();

    CServiceSession(const CServiceSession&) = delete;
    CServiceSession& operator=(const CServiceSession&) = delete;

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
    // Closes the connection gracefully; once only.
    void Close();
    // Waits out the delay after a refused password on the session's own
    // thread (other sessions go on); ends early when the server is stopped.
    void WaitOutFailedLogin();
    // Counts a refused login: false when it is the session's last
    // (kMaxFailedLogins), after whose answer the session ends.
    bool CountFailedLogin() { return ++m_failedLogins < kMaxFailedLogins; }
    // Counts a refusal for now: false when it is the session's last
    // (kMaxRefusalsForNow), after whose answer the session ends.
    bool CountRefusalForNow() { return ++m_refusalsForNow < kMaxRefusalsForNow; }

    int m_sock;
    std::shared_ptr<CServiceLog> m_log;
    const std::atomic<bool>& m_stop;
    bool m_verbose;

private:
    bool m_closed = false;
    int m_failedLogins = 0;
    int m_refusalsForNow = 0;
};
