// The gateway signal: one 4-byte UDP datagram to port 3021 that tells a
// listening program that a dial is about to take the dial device (1), that
// a server link was released (2) or that a paused link needs a keep-alive
// (3). One socket for the whole process: once opened it stays until the
// process ends, so that no thread that may still signal outlives it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

enum GatewaySignal {
    GATEWAY_SIGNAL_DIALLING = 1,
    GATEWAY_SIGNAL_RELEASED = 2,
    GATEWAY_SIGNAL_KEEPALIVE = 3,
};

class CGatewaySignal {
public:
    static constexpr int kPort = 3021;

    static CGatewaySignal& Instance();

    // Opens the socket (once); false when that failed.
    bool Open();
    // Sending on or off (while there is a main window); the socket stays.
    void SetEnabled(bool enabled) { m_enabled.store(enabled); }
    bool IsEnabled() const { return m_enabled.load(); }

    // Sends `value` as four bytes, least significant first, to the first
    // IPv4 address of `host`. False when nothing was sent: no socket,
    // sending off, or a host that does not resolve. Any thread; never waits
    // for a reply.
    bool Send(int32_t value, const std::string& host, int port = kPort);

    // The datagram of `value`.
    static std::string Encode(int32_t value);

private:
    CGatewaySignal() = default;
    std::atomic<int> m_fd{-1};
    std::atomic<bool> m_enabled{false};
};
