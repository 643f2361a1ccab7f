// The gateway server's replies through the server link's line reader: reply
// lines of any length and content read into buffers of the sizes the
// transfer uses, and the byte blocks that a line announces read raw, until
// the server closes.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzzenv.h"
#include "gatewaypeer.h"
#include "transfer/blockingsocket.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzenv::Init();
    const std::string replies(reinterpret_cast<const char*>(data), size);
    fuzzenv::ServeGateway(
        [&](const std::string&, bool& last) {
            last = true;
            return replies;
        },
        [] {
            std::atomic<bool> cancel{false};
            CBlockingSocket socket(&cancel);
            sockaddr_in address = CBlockingSocket::GetHostByName("127.0.0.1", fuzzenv::GatewayPort());
            std::string error;
            try {
                socket.Create(SOCK_STREAM);
                if (!socket.ConnectWithTimeout(address, 2, error)) {
                    socket.Close();
                    return;
                }
                socket.Write("xget 0\r\n", 8, 1);
                // The buffers of the login reply, the logout, the upload's
                // reply lines and a tiny one.
                static const int kSizes[] = {4096, 10, 511, 255, 2};
                std::vector<char> block;
                for (unsigned i = 0;; ++i) {
                    char line[4096];
                    const int n = socket.ReadLine(line, kSizes[i % 5], 1);
                    if (n <= 0)
                        continue;
                    // "<length>" (xini) or "<name> <size> <count>" (xget)
                    // announce a block.
                    long long length = -1;
                    if (std::sscanf(line, "%lld", &length) != 1)
                        std::sscanf(line, "%*s %lld", &length);
                    if (length > 0) {
                        // Piece by piece, as a download takes it.
                        block.resize(static_cast<size_t>(std::min(length, 1LL << 20)));
                        for (size_t got = 0; got < block.size();) {
                            const int want = static_cast<int>(std::min<size_t>(block.size() - got, 256));
                            const int n = socket.ReadSome(block.data() + got, want, 1);
                            if (n < 0 || n > want)
                                __builtin_trap();
                            if (n == 0)
                                break;
                            got += static_cast<size_t>(n);
                        }
                    }
                }
            } catch (const CBlockingSocketException&) {}
            try {
                socket.Close();
            } catch (const CBlockingSocketException&) {}
        });
    return 0;
}
