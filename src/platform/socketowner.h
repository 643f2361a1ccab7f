// The user at the other end of a TCP connection on this computer, from the
// kernel's socket tables (/proc/net/tcp, and /proc/net/tcp6 for a peer
// whose socket is IPv6 with an IPv4-mapped address). Only a socket that is
// still open has an owner there: one its process has already closed shows
// no owner and counts as unknown.
#pragma once

#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/types.h>

namespace socketowner {

// The owner of the peer's socket of the connected socket `sock`; none when
// the peer is not on this computer, is gone, or cannot be read.
std::optional<uid_t> PeerUid(int sock);

// The owner of the socket that holds TCP `port` on the loopback address:
// one bound to 127.0.0.1 or to every address, IPv4 or IPv6, listening or
// not connected; none when the tables name no such socket or cannot be read.
std::optional<uid_t> LoopbackPortUid(int port);

// The owner in `table` (the text of a kernel socket table) of the entry
// whose local address is `local` and whose remote address is `remote`, each
// as the table writes it ("0100007F:0BCC"), with an open socket (inode not
// 0); none when there is no such entry.
std::optional<uid_t> FindOwner(const std::string& table, const std::string& local, const std::string& remote);

// An address as /proc/net/tcp writes it, and as /proc/net/tcp6 writes its
// IPv4-mapped form.
std::string TableAddress(const sockaddr_in& address);
std::string MappedTableAddress(const sockaddr_in& address);

} // namespace socketowner
