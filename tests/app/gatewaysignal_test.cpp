// The gateway signal as a listener on the gateway host receives it.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/core/gatewaysignal.h"
#include "support/tools.h"

namespace {

// A UDP socket on 127.0.0.1 with a free port.
class UdpListener {
public:
    UdpListener()
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        m_port = testenv::BindLoopback(m_fd);
    }
    // Closing in the destructor frees the port when a test ends, so each test binds a fresh one.
    ~UdpListener() { ::close(m_fd); }
    int Port() const { return m_port; }
    // The next datagram, or "" when none comes within `ms`.
    std::string Receive(int ms = 2000)
    {
        pollfd p{m_fd, POLLIN, 0};
        // A timeout or a poll error both come back as "", so "" means no datagram arrived in time.
        if (::poll(&p, 1, ms) <= 0)
            return "";
        char buffer[64];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        // A failed or empty recv also yields "", which the tests read the same as silence.
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

} // namespace

TEST(GatewaySignal, ValuesGoOutLittleEndianToTheNamedHost)
{
    CGatewaySignal& signal = CGatewaySignal::Instance();
    ASSERT_TRUE(signal.Open());
    signal.SetEnabled(true);
    UdpListener listener;
    // Each value should arrive as four bytes, low byte first: 0x01020304 arrives as 04 03 02 01.
    const std::pair<int32_t, std::string> cases[] = {
        {GATEWAY_SIGNAL_DIALLING, std::string("\x01\0\0\0", 4)},
        {GATEWAY_SIGNAL_RELEASED, std::string("\x02\0\0\0", 4)},
        {GATEWAY_SIGNAL_KEEPALIVE, std::string("\x03\0\0\0", 4)},
        {0x01020304, std::string("\x04\x03\x02\x01", 4)},
    };
    for (const auto& [value, bytes] : cases) {
        SCOPED_TRACE(value);
        EXPECT_TRUE(signal.Send(value, "localhost", listener.Port()));
        EXPECT_EQ(bytes, listener.Receive());
    }
}

TEST(GatewaySignal, NothingGoesWithoutAHostOrWhileOff)
{
    CGatewaySignal& signal = CGatewaySignal::Instance();
    ASSERT_TRUE(signal.Open());
    UdpListener listener;
    signal.SetEnabled(true);
    // An empty host sends nothing even while enabled; disabling then stops a valid host as well.
    EXPECT_FALSE(signal.Send(3, "", listener.Port()));
    signal.SetEnabled(false);
    EXPECT_FALSE(signal.Send(3, "127.0.0.1", listener.Port()));
    // The 300 ms wait checks that neither refused Send produced a datagram.
    EXPECT_EQ("", listener.Receive(300));
    // Instance() hands out one shared object, so it is turned back on for the tests that follow.
    signal.SetEnabled(true);
}
