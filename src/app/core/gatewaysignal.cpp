/*
 * Sends a 4-byte value over UDP from one socket, opened once by a never-destroyed instance. Open
 * is serialized by its own mutex and leaves an open socket as it is. Send reads the descriptor
 * atomically without a lock, so it may run on any thread.
 */
#include "app/core/gatewaysignal.h"

#include <cstring>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

CGatewaySignal& CGatewaySignal::Instance()
{
    // Never destroyed: worker threads may signal up to the process's end.
    static CGatewaySignal* instance = new CGatewaySignal;
    return *instance;
}

bool CGatewaySignal::Open()
{
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    if (m_fd.load() >= 0)
        return true;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    m_fd.store(fd);
    return true;
}

std::string CGatewaySignal::Encode(int32_t value)
{
    const auto v = static_cast<uint32_t>(value);
    std::string bytes(4, '\0');
    // Least significant byte first: 0x01020304 becomes 04 03 02 01, and -1 becomes four 0xff
    // bytes.
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    return bytes;
}

bool CGatewaySignal::Send(int32_t value, const std::string& host, int port)
{
    const int fd = m_fd.load();
    if (fd < 0 || !m_enabled.load() || host.empty())
        return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return false;
    sockaddr_in to{};
    // Only the first IPv4 address found is used.
    std::memcpy(&to, found->ai_addr, sizeof to);
    ::freeaddrinfo(found);
    to.sin_port = htons(static_cast<uint16_t>(port));
    const std::string bytes = Encode(value);
    // A short send counts as a failure.
    return ::sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
        static_cast<ssize_t>(bytes.size());
}
