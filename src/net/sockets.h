// Socket helpers of the local SMTP and POP3 services: one bounded receive,
// a send of a whole buffer in pieces, and a graceful close. Every wait
// polls in short slices, so a session notices the stop request of its
// server and never waits without bound.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

// What a socket wait may be ended by: the owner's stop flag (may be null)
// and a time-out in milliseconds (negative: none).
struct CSocketWait {
    const std::atomic<bool>* stop = nullptr;
    int timeoutMs = -1;
};

// One receive of at most *size bytes into `buffer`, which must hold
// *size + 1 bytes. On data: *size is the byte count, a zero byte follows the
// data, the result is 0. When the peer has closed the connection or the
// receive fails: the error number, or -1 when that is 0. A time-out gives
// ETIMEDOUT and a stop request ECANCELED.
int recvTCP(int sock, char* buffer, int* size, const CSocketWait& wait = {});

// Sends all `length` bytes in pieces of at most 4096. 0, or the error number
// of the first failing send (ETIMEDOUT when the peer takes nothing for the
// time-out, ECANCELED on a stop request).
int sendTCP(int sock, const char* data, int length, const CSocketWait& wait = {});
inline int sendTCP(int sock, std::string_view text, const CSocketWait& wait = {})
{
    return sendTCP(sock, text.data(), static_cast<int>(text.size()), wait);
}

// Sends all of `data` in pieces of up to 64 KB, waiting only while the
// socket cannot take more: for bulk data such as a whole message. Results
// as sendTCP.
int sendBulk(int sock, std::string_view data, const CSocketWait& wait = {});

// Shuts the sending direction down, reads and drops what the peer still
// sends (256 bytes at a time) until it closes its side, a receive fails,
// the wait ends (at most `wait.timeoutMs`, two seconds when none is given)
// or a stop is requested; then closes the socket.
void CloseSocketGracefully(int sock, const CSocketWait& wait = {});

// The peer's IPv4 address in dotted form ("" when unknown).
std::string PeerAddress(int sock);
