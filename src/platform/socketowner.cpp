/*
 * Finds the local user behind a TCP socket by reading the kernel's /proc/net/tcp and
 * /proc/net/tcp6 tables. PeerUid finds the user at the other end of a connected socket, and
 * LoopbackPortUid finds the user listening on a port. Socket addresses are turned into the text
 * the tables print: hexadecimal address words and a port. FindOwner then scans the table's lines
 * for the matching local and remote pair and returns the uid column. IPv4 is looked up in tcp
 * first, then in tcp6 in its IPv4-mapped form.
 */
#include "platform/socketowner.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace socketowner {

namespace {

// A socket table holds a line of about 150 bytes per socket of the
// computer; far beyond any real one.
constexpr size_t kMaxTableBytes = 256u * 1024 * 1024;

bool ReadTable(const char* path, std::string& text)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    text.clear();
    char buffer[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // A failed read, or one that would push the text past kMaxTableBytes, ends with false
        // rather than a partial table; only a read of 0 bytes ends the loop with true.
        if (n < 0 || text.size() + static_cast<size_t>(n) > kMaxTableBytes) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return ok;
}

std::string Word(std::uint32_t value)
{
    char text[9];
    // Eight upper-case hexadecimal digits with leading zeros, as the table prints each 32-bit
    // word; the ninth byte holds the terminator.
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

std::string Port(const sockaddr_in& address)
{
    char text[6];
    // The port is printed in host order as four hexadecimal digits: port 8080 gives "1F90".
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(ntohs(address.sin_port)));
    return text;
}

// The address word as the kernel prints it: the bytes in network order,
// read as one number of this machine.
std::uint32_t RawWord(const void* bytes)
{
    std::uint32_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

} // namespace

std::string TableAddress(const sockaddr_in& address) { return Word(RawWord(&address.sin_addr)) + ":" + Port(address); }

std::string MappedTableAddress(const sockaddr_in& address)
{
    const unsigned char prefix[4] = {0, 0, 0xff, 0xff};
    // This is how tcp6 shows an IPv4 address mapped into IPv6: two zero words, the word of the
    // ::ffff prefix, then the address word.
    return Word(0) + Word(0) + Word(RawWord(prefix)) + Word(RawWord(&address.sin_addr)) + ":" + Port(address);
}

std::optional<uid_t> FindOwner(const std::string& table, const std::string& local, const std::string& remote)
{
    std::istringstream lines(table);
    std::string line;
    std::getline(lines, line); // the heading
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string field; f.size() < 10 && fields >> field;)
            f.push_back(field);
        // sl local remote st queues timer retransmits uid timeout inode
        if (f.size() < 10 || f[1] != local || f[2] != remote)
            continue;
        if (f[9] == "0")
            return std::nullopt; // no open socket behind it
        char* end = nullptr;
        errno = 0;
        // The uid column must be all decimal digits and must fit in uid_t; anything else yields no
        // owner.
        const unsigned long uid = std::strtoul(f[7].c_str(), &end, 10);
        if (errno != 0 || end == f[7].c_str() || *end != '\0' ||
            uid > static_cast<unsigned long>(static_cast<uid_t>(-1)))
            return std::nullopt;
        return static_cast<uid_t>(uid);
    }
    return std::nullopt;
}

std::optional<uid_t> PeerUid(int sock)
{
    sockaddr_in ours{}, theirs{};
    socklen_t ourSize = sizeof ours, theirSize = sizeof theirs;
    if (::getsockname(sock, reinterpret_cast<sockaddr*>(&ours), &ourSize) != 0 ||
        ::getpeername(sock, reinterpret_cast<sockaddr*>(&theirs), &theirSize) != 0 || ours.sin_family != AF_INET ||
        theirs.sin_family != AF_INET)
        return std::nullopt;
    std::string table;
    if (ReadTable("/proc/net/tcp", table)) {
        // The peer's own line lists the peer's address as its local side and ours as its remote
        // side, so the pair is swapped.
        if (auto uid = FindOwner(table, TableAddress(theirs), TableAddress(ours)))
            return uid;
    }
    // A peer whose socket is bound as IPv6 appears in tcp6, with its IPv4 addresses in the mapped
    // form.
    if (ReadTable("/proc/net/tcp6", table))
        return FindOwner(table, MappedTableAddress(theirs), MappedTableAddress(ours));
    return std::nullopt;
}

std::optional<uid_t> LoopbackPortUid(int port)
{
    sockaddr_in loopback{}, any{}, nowhere{};
    loopback.sin_family = any.sin_family = nowhere.sin_family = AF_INET;
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    loopback.sin_port = any.sin_port = htons(static_cast<uint16_t>(port));
    // A socket with no peer has the remote address 0 and port 0.
    std::string table;
    if (ReadTable("/proc/net/tcp", table)) {
        for (const sockaddr_in& local : {loopback, any})
            if (auto uid = FindOwner(table, TableAddress(local), TableAddress(nowhere)))
                return uid;
    }
    if (ReadTable("/proc/net/tcp6", table)) {
        // In tcp6 an unconnected remote is the all-zero IPv6 address with port 0. The wildcard
        // listener is the all-zero address with the port.
        const std::string none6 = Word(0) + Word(0) + Word(0) + Word(0) + ":0000";
        const std::string any6 = Word(0) + Word(0) + Word(0) + Word(0) + ":" + Port(any);
        for (const std::string& local : {MappedTableAddress(loopback), any6})
            if (auto uid = FindOwner(table, local, none6))
                return uid;
    }
    return std::nullopt;
}

} // namespace socketowner
