// A TCP listener with a cap on its sessions. It listens on every interface
// on one port and hands each accepted connection to a session function that
// runs on a pool of long-lived threads: at most kMaxSessions connections are
// served at a time (the pool never grows beyond that), and at most
// kMaxSessionsPerAddress of them from any one other computer; a client
// beyond either gets the protocol's "busy" reply and is closed, and a slot
// frees when its session ends. Whoever builds the listener stops it (Stop or the
// destructor) before anything the session function uses goes away.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CListener final {
public:
    // The most connections served at once, and the size of the thread pool.
    static constexpr int kMaxSessions = 64;
    // The most of them one address other than this computer's own holds,
    // so that one computer on the network never keeps the others, nor this
    // computer's own mail program, out.
    static constexpr int kMaxSessionsPerAddress = kMaxSessions / 2;

    // The texts of one protocol.
    struct Texts {
        const char* prefix;    // start of every log line: "SMTP"
        const char* service;   // in "Servicing %s on port %d": "SMTP"
        const char* busyReply; // sent to a client beyond the cap
    };
    using LogFn = std::function<void(const std::string&)>;
    // Serves one connection until it ends and closes the socket; `stop`
    // turns true when the listener is asked to end.
    using SessionFn = std::function<void(int sock, const std::atomic<bool>& stop)>;
    // The time stamp of the "Spawning" log line.
    using StampFn = std::function<std::string()>;

    CListener(const Texts& texts, LogFn log, StampFn stamp, SessionFn session);
    ~CListener();

    CListener(const CListener&) = delete;
    CListener& operator=(const CListener&) = delete;

    // Creates the socket, binds it to `port` on every interface (on the
    // loopback address only with `loopbackOnly`) and starts listening; false
    // (after logging why) when that failed. Once true, the listener accepts
    // on a thread of its own until Stop.
    bool Start(int port, bool loopbackOnly = false);
    // True when a listener on every interface could take `port` now.
    static bool CanListen(int port);
    // Asks the listener and every session to end and waits until they have.
    void Stop();
    // True from a successful Start until the listener has ended.
    bool IsRunning() const { return m_running.load(); }
    // The system's error number of the step that made Start fail
    // (EADDRINUSE: another socket holds the port); 0 after a successful one.
    int StartError() const { return m_startError; }

private:
    void AcceptLoop(int listenSock, int port);
    void Accepted(int sock);
    // The peer's address as a key of m_perAddress, or 0 for none to count:
    // a connection from this computer (the peer's address is the one it
    // reached), or one whose addresses cannot be told.
    static uint32_t CountedAddress(int sock);
    // A session from `address` has ended; m_mutex held.
    void Release(uint32_t address);
    void Worker();
    void Log(const std::string& text);

    const Texts m_texts;
    const LogFn m_log;
    const StampFn m_stamp;
    const SessionFn m_session;

    std::atomic<bool> m_running{false};
    int m_startError = 0;
    std::atomic<bool> m_stop{false};
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    std::thread m_acceptThread;

    std::mutex m_mutex; // guards everything below
    std::condition_variable m_work;
    struct Queued {
        int sock;
        uint32_t address; // CountedAddress
    };
    std::deque<Queued> m_queue;           // accepted sockets waiting for a worker
    std::vector<std::thread> m_pool;      // long-lived workers, at most kMaxSessions
    int m_idle = 0;                       // workers not in a session (waiting for a socket or about to take one)
    int m_inUse = 0;                      // connections queued or in session
    std::map<uint32_t, int> m_perAddress; // of them, those from each counted address
};
