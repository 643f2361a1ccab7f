// The TCP client socket of the server link. Every wait polls in slices of
// 100 ms up to a timeout given in seconds and gives up early when the
// owner's cancel flag is set, so another thread can stop a transfer within
// a slice. The owner may also set a deadline: no wait goes past it, however
// the peer drips its bytes; and a low-speed watch: no wait goes on once
// less than a floor rate has moved over the watch's window. What is sent
// counts when it has crossed the link (the peer acknowledged it), not when
// the socket takes it: the send queue holds several kilobytes, which on a
// slow link is seconds of data. Reply lines are read through a 1000-byte
// read-ahead buffer; raw blocks bypass it once it is drained. Failures are
// thrown as CBlockingSocketException, which carries a system error number
// only where a system call failed. The socket reads no settings: its owner
// (the server link) hands it the buffer size and the connect timeout of its
// copy of the settings.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <wx/string.h>

#include "base/fileutil.h"

class CBlockingSocketException : public std::exception {
public:
    // `errorNumber` is the errno of the system call that failed, 0 when no
    // system call failed (a timeout, a stop, a closed connection, a refusal).
    CBlockingSocketException(std::string text, int errorNumber);

    // "%s error #%d" (text, error number) when the number is not 0, else the
    // text; cut to at most size - 2 characters and always terminated.
    bool GetErrorMessage(char* buffer, size_t size) const;
    // The same message, whole.
    std::string Message() const;
    wxString MessageText() const { return wxString::FromUTF8(Message()); }
    int ErrorNumber() const { return m_errorNumber; }
    const std::string& Text() const { return m_text; }
    const char* what() const noexcept override { return m_text.c_str(); }

private:
    int m_errorNumber;
    std::string m_text;
};

// The low-speed rule of an exchange: once a whole window has passed since
// the first byte moved, the bytes moved over the last window must come to
// the floor rate. A peer that announces much and drips little is given up
// within a window of its first byte, whatever it announced; before the
// first byte, the timeout of the single wait holds. The caller hands in the
// time points.
class LowSpeedWatch {
public:
    using Clock = std::chrono::steady_clock;

    LowSpeedWatch(int floorBitsPerSecond, std::chrono::seconds window);
    // `bytes` moved (received or sent) at `at`.
    void Moved(std::int64_t bytes, Clock::time_point at);
    // True once a window has passed since the first byte and the bytes
    // moved over the last window stay below the floor rate.
    bool TooSlow(Clock::time_point now);
    // The bytes moved over the window that ends at `now`.
    std::int64_t BytesInWindow(Clock::time_point now);
    // The bytes the floor rate moves in a window.
    std::int64_t Quota() const { return m_quota; }
    std::chrono::seconds Window() const { return m_window; }

private:
    // Forgets what moved before the window that ends at `now`.
    void Expire(Clock::time_point now);

    std::chrono::seconds m_window;
    std::int64_t m_quota;
    std::optional<Clock::time_point> m_first;
    // What moved within the window, oldest first; moves within one slice
    // of the last share its entry, so a window holds at most window/slice
    // entries however fast the link.
    std::deque<std::pair<Clock::time_point, std::int64_t>> m_moves;
    std::int64_t m_held = 0;
};

class CBlockingSocket {
public:
    using Clock = std::chrono::steady_clock;
    // The texts of a wait that the owner ended: its stop (the cancel flag)
    // and its deadline.
    static constexpr const char* kStoppedText = "Transfer canceled by user.";
    static constexpr const char* kDeadlineText = "Deadline passed";
    static constexpr const char* kLowSpeedText = "Below the low-speed limit";

    static constexpr int kBufferSize = 1000;
    static constexpr int kSliceMs = 100;
    // What the settings hold when nothing changed them: the send-buffer
    // size of a connection type that sets none, the Gateway connect timeout.
    static constexpr int kDefaultSendBuffer = 1024;
    static constexpr int kDefaultConnectTimeout = 20;

    // `cancel` is the owner's cancel flag (never written here). Ignores
    // SIGPIPE for the whole process.
    explicit CBlockingSocket(const std::atomic<bool>* cancel);
    // The owner closes first (in order, or given up); a socket still open
    // then is closed here, so that no path leaves it behind.
    ~CBlockingSocket() = default;
    CBlockingSocket(const CBlockingSocket&) = delete;
    CBlockingSocket& operator=(const CBlockingSocket&) = delete;

    // A new IPv4 socket of the type; applies the connection type's socket
    // buffer size (TCP_NODELAY and SO_SNDBUF) unless that is 0.
    void Create(int type, int sendBufferSize = kDefaultSendBuffer);
    // Connects within the connect timeout; throws the error text.
    void Connect(const sockaddr_in& address, int timeoutSeconds = kDefaultConnectTimeout);
    // Connects within `timeoutSeconds`; false with the error text filled in.
    bool ConnectWithTimeout(const sockaddr_in& address, int timeoutSeconds, std::string& error);
    // Polls in 100 ms slices up to the timeout; 0 when the time ran out,
    // the deadline passed, the low-speed watch found the link too slow or
    // the cancel flag is set, else the last poll result. Once the deadline
    // or the low-speed rule is found passed, what had arrived by then is
    // still ready to read (the program may have been stopped meanwhile:
    // Ctrl-Z, a debugger), and nothing that comes after it. A slice in which
    // sent bytes crossed the link starts the timeout again: a wait for a
    // reply while the request still crosses is not idle. Milliseconds are
    // 64-bit: any timeout in whole seconds fits.
    int WaitReady(pollfd* fds, int count, std::int64_t timeoutMs);
    // Every wait from now on fails once the time point has passed, but for
    // what had arrived when that was found (WaitReady); nullopt lifts the
    // deadline.
    void SetDeadline(std::optional<Clock::time_point> deadline);
    // Every receive and every sent byte that crosses the link from now on
    // counts toward the watch, and every wait fails once it finds the link
    // too slow; nullopt lifts it. Where the socket cannot tell what crossed,
    // a send counts when the socket takes it.
    void SetLowSpeedWatch(std::optional<LowSpeedWatch> watch);
    std::optional<LowSpeedWatch>& LowSpeed() { return m_lowSpeed; }
    // Closes the descriptor in order: what the send queue still holds goes
    // out after it. The descriptor is forgotten even when close fails; the
    // failure is then thrown as "Close".
    void Close();
    // Ends the connection at once: the send queue is dropped, not sent, and
    // the peer sees the connection reset. For a connection given up, of
    // which nothing may reach the peer once it was let go. The descriptor
    // is closed and forgotten also when the reset cannot be asked for; that
    // failure is then thrown as "Abort".
    void Abort();
    bool IsOpen() const { return static_cast<bool>(m_fd); }
    // False when closed; else true unless a readiness check fails.
    bool IsAlive() const;
    // The descriptor as printed in the log: 0 when no socket is open.
    int Descriptor() const { return m_fd ? m_fd.Get() : 0; }
    // Sent bytes that have not crossed the link yet (0 where the socket
    // cannot tell).
    std::int64_t NotYetCrossed();

    // One send of up to `length` bytes after the socket is writable.
    int Send(const char* data, int length, int timeoutSeconds);
    // All `length` bytes (each Send with the full timeout).
    int Write(const char* data, int length, int timeoutSeconds);
    // One receive of up to `size` bytes; 0 when the peer closed.
    int Receive(char* buffer, int size, int timeoutSeconds);
    // One line with its line feed, at most size - 1 bytes of it copied and
    // NUL-terminated (the rest of a longer line is dropped). Returns the
    // bytes copied.
    int ReadLine(char* destination, int size, int timeoutSeconds);
    // `count` raw bytes, the buffered ones first; fewer only when the peer
    // closed.
    int ReadBytes(char* destination, int count, int timeoutSeconds);
    // Up to `count` raw bytes as they come: the buffered ones, or else what
    // one receive returns. 0 only when the peer closed (or `count` is 0).
    int ReadSome(char* destination, int count, int timeoutSeconds);

    // The first IPv4 address of the host name, with the port.
    static sockaddr_in GetHostByName(const std::string& host, int port);

private:
    // A timeout in seconds as milliseconds; a negative one counts as 0.
    static std::int64_t Milliseconds(int timeoutSeconds) { return std::max<std::int64_t>(0, timeoutSeconds) * 1000; }
    bool Cancelled() const { return m_cancel && m_cancel->load(); }
    bool DeadlinePassed() const { return m_deadline && Clock::now() >= *m_deadline; }
    bool TooSlow() { return m_lowSpeed && m_lowSpeed->TooSlow(Clock::now()); }
    void Moved(std::int64_t bytes)
    {
        if (m_lowSpeed && bytes > 0)
            m_lowSpeed->Moved(bytes, Clock::now());
    }
    // The sent bytes that crossed the link since the last look (the send
    // queue holds the rest); nullopt where the socket cannot tell.
    std::optional<std::int64_t> NewlyCrossed();
    // Counts what crossed since the last look; true when anything did.
    bool CountCrossed();
    // Whether the deadline or the low-speed rule has passed; the first time
    // it is found so, what has arrived is noted as the most still read.
    bool Overdue();
    // Marks the entries of `fds` that wait to read this socket ready while
    // some of what had arrived in time is left; the number marked.
    int ArrivedInTime(pollfd* fds, int count) const;
    // The failure of a wait that came to nothing: a stop, the deadline, the
    // low-speed rule, or else `timeoutText`.
    [[noreturn]] void ThrowWaitFailure(const char* timeoutText);
    // Hands out up to `count` buffered bytes; the number handed out.
    int TakeBuffered(char* destination, int count);

    fileutil::UniqueFd m_fd;
    std::optional<Clock::time_point> m_deadline;
    std::optional<LowSpeedWatch> m_lowSpeed;
    // Once past the deadline or the low-speed rule: the bytes that had
    // arrived then and are not read yet.
    std::optional<std::int64_t> m_arrivedInTime;
    // Bytes the socket took since Create, and of those the ones seen
    // acknowledged at the last look.
    std::int64_t m_taken = 0;
    std::int64_t m_crossed = 0;
    const std::atomic<bool>* m_cancel;
    char m_buffer[kBufferSize];
    int m_buffered = 0;
};
