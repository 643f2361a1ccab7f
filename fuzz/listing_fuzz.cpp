// The per-message download as the provider's server drives it: whatever
// bytes follow "get" (the listing, then the windows of compressed files),
// sent by a peer thread over a connection on 127.0.0.1. The listing stays
// within its bounds, and nothing kept on disk is larger than a message or
// named outside its folder.
#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "base/fileutil.h"
#include "fuzzenv.h"
#include "settings/registry.h"
#include "transfer/mailregular.h"
#include "transfer/transferlimits.h"

namespace {

namespace fs = std::filesystem;

class Probe : public CMailRegular {
public:
    Probe() : CMailRegular(nullptr, true) { m_user = "anna"; }
    const std::vector<ReceiveEntry>& Listed() const { return m_receiveList; }
};

int Listener()
{
    static int sock = [] {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 4) != 0 ||
            ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            std::abort();
        CRegistry& r = GetRegistry();
        r.m_GatewayInfo.gateway = "127.0.0.1";
        r.m_GatewayInfo.xport = ntohs(a.sin_port);
        r.m_GatewayInfo.connection_timeout = 5;
        r.m_GatewayInfo.xfer_timeout = 5;
        r.m_GatewayInfo.bTimeOutOverride = true;
        r.blockrestart = false;
        r.readpipe = 2;
        return s;
    }();
    return sock;
}

// The server's side: sends the input, ends its half, then reads whatever
// the client writes until the client goes.
void Serve(int listener, const std::uint8_t* data, std::size_t size)
{
    const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0)
        return;
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::send(c, data + done, size - done, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::shutdown(c, SHUT_WR);
    char buf[4096];
    for (;;) {
        pollfd p{c, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0 || ::recv(c, buf, sizeof buf, 0) <= 0)
            break;
    }
    ::close(c);
}


} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzenv::Init();
    const int listener = Listener();
    std::thread peer(Serve, listener, data, size);
    {
        Probe mail;
        try {
            mail.OpenServerSocket();
            mail.List();
            fuzzenv::Check(mail.Listed().size() <= transferlimits::kMaxListingEntries);
            for (const ReceiveEntry& e : mail.Listed())
                fuzzenv::Check(e.size >= 0 && static_cast<std::uint64_t>(e.size) <= transferlimits::kMaxCompressedMessageBytes);
            mail.Receive();
        } catch (const CBlockingSocketException&) {}
    }
    peer.join();
    // What the download kept: inside the received-mail folder, a message at
    // most, under a safe name.
    const std::string received = fuzzenv::DataDir() + "/tmp/received";
    std::error_code ec;
    for (fs::recursive_directory_iterator it(received, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        fuzzenv::Check(fileutil::IsInside(received, it->path().string()));
        fuzzenv::Check(name.size() <= transferlimits::kMaxLocalNameBytes + 8 || name.starts_with("."));
        if (it->is_regular_file(ec))
            fuzzenv::Check(it->file_size(ec) <= transferlimits::kMaxMessageBytes);
    }
    fuzzenv::CleanDataDir();
    return 0;
}
