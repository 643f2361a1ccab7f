/*
 * Implements a blocking IPv4 TCP client on poll-based waits, plus a sliding-window byte counter
 * that judges a link too slow. Every wait goes through WaitReady, which polls in kSliceMs slices
 * and stops on the cancel flag, the deadline or the LowSpeedWatch. Send, Receive and Connect turn
 * a wait that ended empty into an exception through the same ordered checks. Sent bytes reach the
 * watch only as the kernel's send queue shrinks (NewlyCrossed), so Create resets m_taken and
 * m_crossed together. Once the deadline or low-speed rule is found passed, m_arrivedInTime caps
 * every later Receive to the bytes queued at that moment.
 */
#include "transfer/blockingsocket.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

void IgnoreSigPipe() { std::signal(SIGPIPE, SIG_IGN); }

// Formats the message and the number into a 512-byte buffer; longer output is cut by snprintf,
// never written past the buffer.
std::string Format(const char* format, const std::string& message, int number)
{
    char buf[512];
    std::snprintf(buf, sizeof buf, format, message.c_str(), number);
    return buf;
}

} // namespace

CBlockingSocketException::CBlockingSocketException(std::string text, int errorNumber)
    : m_errorNumber(errorNumber), m_text(std::move(text))
{}

std::string CBlockingSocketException::Message() const
{
    // No system error: the text alone, so a stop or a timeout reads without a number.
    if (m_errorNumber == 0)
        return m_text;
    return m_text + " error #" + std::to_string(m_errorNumber);
}

bool CBlockingSocketException::GetErrorMessage(char* buffer, size_t size) const
{
    if (!buffer || size == 0)
        return true;
    const std::string msg = Message();
    // Keeps two bytes free: with size 10 at most 8 characters are copied and the NUL goes at index
    // 8; size 1 gives an empty string.
    const size_t n = size >= 2 ? std::min(msg.size(), size - 2) : 0;
    std::memcpy(buffer, msg.data(), n);
    buffer[n] = '\0';
    return true;
}

// The window is at least one second and the floor at least one bit per second; the quota rounds a
// window's bits up to whole bytes, e.g. 9600 bit/s over 30 s gives (288000 + 7) / 8 = 36000 bytes.
LowSpeedWatch::LowSpeedWatch(int floorBitsPerSecond, std::chrono::seconds window)
    : m_window(std::max(std::chrono::seconds(1), window)),
      m_quota((static_cast<std::int64_t>(std::max(1, floorBitsPerSecond)) * m_window.count() + 7) / 8)
{}

void LowSpeedWatch::Moved(std::int64_t bytes, Clock::time_point at)
{
    if (bytes <= 0)
        return;
    // The first byte starts the clock that TooSlow waits a whole window on.
    if (!m_first)
        m_first = at;
    // A move within one slice of the newest entry's time adds to that entry, so the deque grows by
    // at most one entry per slice.
    if (!m_moves.empty() && at - m_moves.back().first < std::chrono::milliseconds(CBlockingSocket::kSliceMs))
        m_moves.back().second += bytes;
    else
        m_moves.emplace_back(at, bytes);
    m_held += bytes;
    Expire(at);
}

void LowSpeedWatch::Expire(Clock::time_point now)
{
    // Entries stamped before now - window leave, and their bytes leave m_held with them.
    while (!m_moves.empty() && m_moves.front().first < now - m_window) {
        m_held -= m_moves.front().second;
        m_moves.pop_front();
    }
}

std::int64_t LowSpeedWatch::BytesInWindow(Clock::time_point now)
{
    Expire(now);
    return m_held;
}

bool LowSpeedWatch::TooSlow(Clock::time_point now)
{
    // False until a whole window has passed since the first byte; from then on the bytes of the
    // last window are held against the quota.
    return m_first && now - *m_first >= m_window && BytesInWindow(now) < m_quota;
}

CBlockingSocket::CBlockingSocket(const std::atomic<bool>* cancel) : m_cancel(cancel) { IgnoreSigPipe(); }

void CBlockingSocket::Create(int type, int sendBufferSize)
{
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    // errno is taken before Reset, whose close of a socket still held could change it.
    const int e = errno;
    m_fd.Reset(fd); // a socket still held is closed
    if (!m_fd)
        throw CBlockingSocketException("Create", e);
    // A fresh socket starts with an empty read-ahead buffer, no bytes taken or crossed, and no
    // arrived-in-time cap.
    m_buffered = 0;
    m_taken = 0;
    m_crossed = 0;
    m_arrivedInTime.reset();
    // 0 leaves the system's send buffer and Nagle's algorithm as they are.
    if (sendBufferSize != 0) {
        int one = 1;
        ::setsockopt(m_fd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(m_fd.Get(), SOL_SOCKET, SO_SNDBUF, &sendBufferSize, sizeof sendBufferSize);
    }
}

void CBlockingSocket::Connect(const sockaddr_in& address, int timeoutSeconds)
{
    std::string error;
    // The text carries the number already.
    if (!ConnectWithTimeout(address, timeoutSeconds, error))
        throw CBlockingSocketException(error, 0);
}

bool CBlockingSocket::ConnectWithTimeout(const sockaddr_in& address, int timeoutSeconds, std::string& error)
{
    const int flags = ::fcntl(m_fd.Get(), F_GETFL, 0);
    ::fcntl(m_fd.Get(), F_SETFL, flags | O_NONBLOCK);
    if (::connect(m_fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS) {
            const int e = errno;
            error = Format("Connect error %s - Error #%d", std::strerror(e), e);
            return false;
        }
        pollfd p{m_fd.Get(), POLLOUT, 0};
        // Writable means the handshake ended, well or not; SO_ERROR below tells which.
        if (WaitReady(&p, 1, Milliseconds(timeoutSeconds)) <= 0) {
            if (Cancelled())
                error = kStoppedText;
            else if (DeadlinePassed())
                error = kDeadlineText;
            else if (TooSlow())
                error = kLowSpeedText;
            else
                error = Format("Connect timeout %s - Error #%d", std::strerror(ETIMEDOUT), ETIMEDOUT);
            return false;
        }
        int soError = 0;
        socklen_t len = sizeof soError;
        ::getsockopt(m_fd.Get(), SOL_SOCKET, SO_ERROR, &soError, &len);
        if (soError != 0) {
            // errno carries the connect's failure for the caller, as the text does.
            errno = soError;
            error = Format("Connect error %s - Error #%d", std::strerror(soError), soError);
            return false;
        }
    }
    ::fcntl(m_fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
    return true;
}

int CBlockingSocket::WaitReady(pollfd* fds, int count, std::int64_t timeoutMs)
{
    std::vector<pollfd> set(fds, fds + count);
    // One slice more than the timeout holds: 20 s gives 20000 / 100 + 1 = 201 polls of 100 ms, and
    // a timeout of 0 still polls once.
    const std::int64_t slices = std::max<std::int64_t>(0, timeoutMs) / kSliceMs + 1;
    int result = 0;
    for (std::int64_t idle = 0; idle < slices && !Overdue(); ++idle) {
        // poll overwrites revents, so each slice starts again from the caller's entries.
        std::copy(fds, fds + count, set.begin());
        result = ::poll(set.data(), static_cast<nfds_t>(count), kSliceMs);
        // A signal during the poll counts as an idle slice.
        if (result < 0 && errno == EINTR)
            result = 0;
        if (result != 0 || Cancelled())
            break;
        // idle = -1 becomes 0 after ++idle, so the whole timeout begins again after any slice in
        // which sent bytes were acknowledged.
        if (CountCrossed())
            idle = -1;
    }
    if (Cancelled())
        return 0;
    // A peer that drips its bytes keeps every wait short: the deadline and
    // the low-speed rule count whatever came. What had arrived when they
    // were found passed is still read, and no more.
    if (Overdue())
        return ArrivedInTime(fds, count);
    // Only a wait that ended on its own hands the poll results back to the caller.
    std::copy(set.begin(), set.end(), fds);
    return result;
}

bool CBlockingSocket::Overdue()
{
    if (!DeadlinePassed() && !TooSlow())
        return false;
    // The queued byte count is taken only the first time; later calls keep it, so bytes arriving
    // after the verdict are never read. A failed ioctl counts as nothing queued.
    if (!m_arrivedInTime) {
        int queued = 0;
        m_arrivedInTime = m_fd && ::ioctl(m_fd.Get(), FIONREAD, &queued) == 0 ? std::max(0, queued) : 0;
    }
    return true;
}

int CBlockingSocket::ArrivedInTime(pollfd* fds, int count) const
{
    int ready = 0;
    for (pollfd* p = fds; p != fds + count; ++p) {
        p->revents = 0;
        // Only entries for this socket that wait to read are marked, and only while the cap has
        // bytes left; every other entry is cleared.
        if (m_fd && p->fd == m_fd.Get() && (p->events & POLLIN) && m_arrivedInTime.value_or(0) > 0) {
            p->revents = POLLIN;
            ++ready;
        }
    }
    return ready;
}

void CBlockingSocket::SetDeadline(std::optional<Clock::time_point> deadline)
{
    // Setting the same deadline again keeps the noted cap; a new or lifted one drops it.
    if (deadline != m_deadline)
        m_arrivedInTime.reset();
    m_deadline = deadline;
}

void CBlockingSocket::SetLowSpeedWatch(std::optional<LowSpeedWatch> watch)
{
    // What crossed before the new watch counts for the one before, if any.
    if (watch)
        CountCrossed();
    m_lowSpeed = std::move(watch);
    m_arrivedInTime.reset();
}

std::optional<std::int64_t> CBlockingSocket::NewlyCrossed()
{
    // The send queue holds what the peer has not acknowledged yet.
    int queued = 0;
    if (!m_fd || ::ioctl(m_fd.Get(), SIOCOUTQ, &queued) != 0 || queued < 0)
        return std::nullopt;
    // The count never goes back nor past what was taken: with 5000 taken, 3000 queued and 1500
    // crossed before, 2000 have crossed and 500 are new.
    const std::int64_t crossed = std::clamp<std::int64_t>(m_taken - queued, m_crossed, m_taken);
    const std::int64_t grown = crossed - m_crossed;
    m_crossed = crossed;
    return grown;
}

bool CBlockingSocket::CountCrossed()
{
    // Nothing sent is outstanding, so no ioctl is needed.
    if (m_taken == m_crossed)
        return false;
    const std::optional<std::int64_t> grown = NewlyCrossed();
    if (!grown || *grown == 0)
        return false;
    Moved(*grown);
    return true;
}

std::int64_t CBlockingSocket::NotYetCrossed()
{
    const std::optional<std::int64_t> grown = NewlyCrossed();
    if (!grown)
        return 0;
    Moved(*grown);
    // The bytes taken minus those seen acknowledged, counted after the new ones were handed to the
    // watch.
    return m_taken - m_crossed;
}

void CBlockingSocket::Close()
{
    if (!m_fd)
        return;
    IgnoreSigPipe();
    // Release comes before close, so the descriptor is forgotten even when close fails and throws.
    const int fd = m_fd.Release();
    m_buffered = 0;
    if (::close(fd) != 0)
        throw CBlockingSocketException("Close", errno);
}

void CBlockingSocket::Abort()
{
    if (!m_fd)
        return;
    // Lingering for no time turns the close into a reset.
    const linger now{1, 0};
    // The setsockopt error is kept so that Close still runs before it is thrown.
    const int failure = ::setsockopt(m_fd.Get(), SOL_SOCKET, SO_LINGER, &now, sizeof now) == 0 ? 0 : errno;
    Close();
    if (failure != 0)
        throw CBlockingSocketException("Abort", failure);
}

bool CBlockingSocket::IsAlive() const
{
    if (!m_fd)
        return false;
    pollfd p{m_fd.Get(), POLLIN, 0};
    // A zero timeout only checks, never waits; POLLNVAL means the descriptor is no longer open.
    return ::poll(&p, 1, 0) >= 0 && !(p.revents & POLLNVAL);
}

int CBlockingSocket::Send(const char* data, int length, int timeoutSeconds)
{
    IgnoreSigPipe();
    pollfd p{m_fd.Get(), POLLOUT, 0};
    // A wait that ended empty becomes a stop, deadline, low-speed or timeout exception.
    if (WaitReady(&p, 1, Milliseconds(timeoutSeconds)) == 0)
        ThrowWaitFailure("Send timeout");
    const ssize_t n = ::send(m_fd.Get(), data, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (n < 0)
        throw CBlockingSocketException("Send", errno);
    // m_taken counts everything the socket took, crossed or not; NewlyCrossed then measures it
    // against the send queue.
    m_taken += n;
    // What the socket took counts once it crossed; a socket that cannot
    // tell counts it now.
    const std::optional<std::int64_t> crossed = NewlyCrossed();
    Moved(crossed ? *crossed : n);
    return static_cast<int>(n);
}

int CBlockingSocket::Write(const char* data, int length, int timeoutSeconds)
{
    int sent = 0;
    do {
        // Each partial send resumes at the first byte not taken, with the full timeout again.
        sent += Send(data + sent, length - sent, timeoutSeconds);
    } while (sent < length);
    return length;
}

int CBlockingSocket::Receive(char* buffer, int size, int timeoutSeconds)
{
    pollfd p{m_fd.Get(), POLLIN, 0};
    if (WaitReady(&p, 1, Milliseconds(timeoutSeconds)) == 0)
        ThrowWaitFailure("Receive timeout");
    // Past the deadline, only what had arrived by then.
    if (m_arrivedInTime)
        size = static_cast<int>(std::min<std::int64_t>(size, *m_arrivedInTime));
    const ssize_t n = ::recv(m_fd.Get(), buffer, static_cast<size_t>(size), 0);
    if (n < 0)
        throw CBlockingSocketException("Receive", errno);
    if (m_arrivedInTime)
        *m_arrivedInTime -= n;
    // Received bytes count toward the watch as they are read.
    Moved(n);
    return static_cast<int>(n);
}

int CBlockingSocket::ReadLine(char* destination, int size, int timeoutSeconds)
{
    // A line already buffered is handed out without any receive.
    char* lf = static_cast<char*>(std::memchr(m_buffer, '\n', static_cast<size_t>(m_buffered)));
    while (!lf) {
        const int got = Receive(m_buffer + m_buffered, kBufferSize - m_buffered, timeoutSeconds);
        if (got <= 0)
            throw CBlockingSocketException("Remote host closed connection", 0);
        // Only the new bytes are searched; the earlier ones held no line feed.
        lf = static_cast<char*>(std::memchr(m_buffer + m_buffered, '\n', static_cast<size_t>(got)));
        m_buffered += got;
    }
    const int lineLength = static_cast<int>(lf - m_buffer) + 1;
    // The line length includes the line feed: for "250 OK\r\n" (8 bytes) and size 5, the 4 bytes
    // "250 " are copied and the rest of the line is dropped.
    const int copied = size > 0 ? std::min(lineLength, size - 1) : 0;
    if (size > 0) {
        std::memcpy(destination, m_buffer, static_cast<size_t>(copied));
        destination[copied] = '\0';
    }
    // The whole line leaves the buffer, however much of it was copied; what follows moves to the
    // front.
    m_buffered -= lineLength;
    std::memmove(m_buffer, m_buffer + lineLength, static_cast<size_t>(m_buffered));
    return copied;
}

void CBlockingSocket::ThrowWaitFailure(const char* timeoutText)
{
    // Checked in the order stop, deadline, low speed, timeout, as ConnectWithTimeout checks them.
    if (Cancelled())
        throw CBlockingSocketException(kStoppedText, 0);
    if (DeadlinePassed())
        throw CBlockingSocketException(kDeadlineText, 0);
    if (TooSlow())
        throw CBlockingSocketException(kLowSpeedText, 0);
    throw CBlockingSocketException(timeoutText, 0);
}

int CBlockingSocket::TakeBuffered(char* destination, int count)
{
    // A negative count hands out nothing.
    const int n = std::max(0, std::min(count, m_buffered));
    std::memcpy(destination, m_buffer, static_cast<size_t>(n));
    m_buffered -= n;
    std::memmove(m_buffer, m_buffer + n, static_cast<size_t>(m_buffered));
    return n;
}

int CBlockingSocket::ReadBytes(char* destination, int count, int timeoutSeconds)
{
    int done = TakeBuffered(destination, count);
    while (done < count) {
        // Receives go straight into the destination, bypassing the read-ahead buffer, at most
        // kBufferSize bytes each.
        const int got = Receive(destination + done, std::min(count - done, kBufferSize), timeoutSeconds);
        // 0 means the peer closed, so fewer than count bytes are returned.
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

int CBlockingSocket::ReadSome(char* destination, int count, int timeoutSeconds)
{
    if (count <= 0)
        return 0;
    // Buffered bytes come first and alone, without a receive, even when they are fewer than count.
    if (m_buffered > 0)
        return TakeBuffered(destination, count);
    return Receive(destination, std::min(count, kBufferSize), timeoutSeconds);
}

sockaddr_in CBlockingSocket::GetHostByName(const std::string& host, int port)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    // Only IPv4 stream addresses are asked for; any failure throws with no error number.
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result)
        throw CBlockingSocketException("GetHostByName", 0);
    sockaddr_in address{};
    std::memcpy(&address, result->ai_addr, std::min<size_t>(sizeof address, result->ai_addrlen));
    ::freeaddrinfo(result);
    // Family and port are set here, since the lookup was made without a service.
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}
