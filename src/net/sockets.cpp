/*
 * Implements the bounded socket helpers. Every receive, send and close-wait goes through WaitFor,
 * which polls in slices of at most 100 ms, so a stop flag is seen at least that often and a
 * deadline from Deadline ends the wait. recvTCP waits once and then receives once. sendTCP and
 * sendBulk send without blocking and wait only when the socket cannot take more, taking a fresh
 * deadline for each wait.
 */
#include "net/sockets.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "base/compat.h"

namespace {

constexpr int kSliceMs = 100;
constexpr int kSendPiece = 4096;
constexpr int kDefaultCloseWaitMs = 2000;

using Clock = std::chrono::steady_clock;

// Waits until the socket is ready for `events`. 0 when ready, else
// ETIMEDOUT, ECANCELED or the error number of the poll.
int WaitFor(int sock, short events, const CSocketWait& wait, Clock::time_point deadline)
{
    for (;;) {
        if (wait.stop && wait.stop->load())
            return ECANCELED;
        // Each poll lasts at most one slice; with a time-out the last slice is cut to what is
        // left, so 40 ms left gives a 40 ms poll.
        int slice = kSliceMs;
        if (wait.timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return ETIMEDOUT;
            if (left < slice)
                slice = static_cast<int>(left);
        }
        pollfd p{sock, events, 0};
        const int r = ::poll(&p, 1, slice);
        if (r > 0)
            return 0; // ready, or an error/hang-up the next call reports
        // A poll that ran out its slice (0) or was interrupted (EINTR) loops to check the stop
        // flag and deadline again; -1 is returned when errno holds 0.
        if (r < 0 && errno != EINTR)
            return errno ? errno : -1;
    }
}

Clock::time_point Deadline(const CSocketWait& wait)
{
    // With no time-out the deadline is now, but WaitFor never reads it in that case.
    return Clock::now() + std::chrono::milliseconds(wait.timeoutMs >= 0 ? wait.timeoutMs : 0);
}

} // namespace

int recvTCP(int sock, char* buffer, int* size, const CSocketWait& wait)
{
    const int capacity = *size;
    const int w = WaitFor(sock, POLLIN, wait, Deadline(wait));
    if (w != 0) {
        *size = 0;
        buffer[0] = '\0';
        return w;
    }
    ssize_t n;
    do {
        n = ::recv(sock, buffer, static_cast<size_t>(capacity), 0);
    } while (n < 0 && errno == EINTR);
    // n == 0 means the peer closed its side: err stays 0, so the result is -1.
    if (n <= 0) {
        const int err = n < 0 ? SocketLastError() : 0;
        *size = 0;
        buffer[0] = '\0';
        return err != 0 ? err : -1;
    }
    *size = static_cast<int>(n);
    // This stays in bounds only because the caller's buffer holds capacity + 1 bytes.
    buffer[n] = '\0';
    return 0;
}

int sendTCP(int sock, const char* data, int length, const CSocketWait& wait)
{
    int sent = 0;
    while (sent < length) {
        // The time-out counts from the last progress: a slow reader is fine,
        // one that takes nothing at all is not.
        // A reply that can go out at once goes out even when a stop has been
        // requested: the peer should learn what became of its last command.
        pollfd ready{sock, POLLOUT, 0};
        // A zero-time poll comes first, so WaitFor and its ECANCELED on a stop are skipped
        // whenever the socket can take data right away.
        if (::poll(&ready, 1, 0) <= 0) {
            const int w = WaitFor(sock, POLLOUT, wait, Deadline(wait));
            if (w != 0)
                return w;
        }
        const int piece = std::min(kSendPiece, length - sent);
        const ssize_t n = ::send(sock, data + sent, static_cast<size_t>(piece), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            // EAGAIN after a ready poll loops back to the zero-time poll, which falls into WaitFor
            // if the socket is still not writable.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            const int err = SocketLastError();
            return err != 0 ? err : -1;
        }
        sent += static_cast<int>(n);
    }
    return 0;
}

int sendBulk(int sock, std::string_view data, const CSocketWait& wait)
{
    constexpr size_t kBulkPiece = 64 * 1024;
    while (!data.empty()) {
        // Unlike sendTCP, this sends first and waits only after EAGAIN.
        const ssize_t n = ::send(sock, data.data(), std::min(kBulkPiece, data.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            const int err = SocketLastError();
            return err != 0 ? err : -1;
        }
        // The time-out counts from the last progress.
        const int w = WaitFor(sock, POLLOUT, wait, Deadline(wait));
        if (w != 0)
            return w;
    }
    return 0;
}

void CloseSocketGracefully(int sock, const CSocketWait& wait)
{
    ::shutdown(sock, SHUT_WR);
    // The copy keeps the caller's stop flag but gives an unbounded wait two seconds.
    CSocketWait bounded = wait;
    if (bounded.timeoutMs < 0)
        bounded.timeoutMs = kDefaultCloseWaitMs;
    // One deadline covers the whole drain, so a peer that keeps sending cannot hold the close past
    // it.
    const Clock::time_point deadline = Deadline(bounded);
    char buffer[256];
    for (;;) {
        if (WaitFor(sock, POLLIN, bounded, deadline) != 0)
            break;
        const ssize_t n = ::recv(sock, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0)
            break;
        // EAGAIN after a ready poll just loops; any other error ends the drain.
        if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            break;
    }
    CloseSocket(sock);
}

std::string PeerAddress(int sock)
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    // Only IPv4 peers give text; any other family, or a failing getpeername, gives "".
    if (::getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET)
        return {};
    char text[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text))
        return {};
    return text;
}
