// The block-restart download: whatever the server answers to "xget" and
// whatever its batch holds, the receive phase of one identity ends, bounded.
// The input's first byte chooses its form. Odd: the rest is sent as it
// stands after "xget" (reply lines and compressed batch). Even: the rest is
// the reply lines (the word SIZE in them stands for the length of the
// compressed batch), a NUL, then the batch decompressed, which the server's
// side compresses, so that the index and the messages are reached.
#include <bzlib.h>
#include <string>
#include <vector>

#include "fuzzenv.h"
#include "gatewaypeer.h"
#include "session.h"
#include "settings/registry.h"
#include "transfer/mailpro.h"

namespace {

std::string Compress(const std::string& raw)
{
    std::vector<char> out(raw.size() + raw.size() / 100 + 1024);
    unsigned int length = static_cast<unsigned int>(out.size());
    if (BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(raw.data()),
                                 static_cast<unsigned int>(raw.size()), 9, 0, 0) != BZ_OK)
        return {};
    return std::string(out.data(), length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzenv::Init();
    static bool configured = false;
    if (!configured) {
        fuzzenv::ApplyGatewaySettings();
        configured = true;
    }
    fuzzenv::SeedMailSetup();
    GetRegistry().WriteLong("MailPro", "xack_anna", 99999);

    if (size == 0)
        return 0;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string reply = input, batch;
    if ((data[0] & 1) == 0) {
        const size_t nul = input.find('\0');
        reply = input.substr(0, nul);
        if (nul != std::string::npos)
            batch = Compress(input.substr(nul + 1));
        const size_t token = reply.find("SIZE");
        if (token != std::string::npos)
            reply.replace(token, 4, std::to_string(batch.size()));
    }

    fuzzenv::ServeGateway(
        [&](const std::string& command, bool& last) -> std::string {
            if (command.rfind("login anna ", 0) == 0)
                return "chk 0 0 1 0 0\nOK\n";
            if (command.rfind("login ", 0) == 0)
                return "chk 0 0 0 0 0\nOK\n";
            if (command.rfind("xget ", 0) == 0) {
                last = true; // nothing more: every later read ends at once
                return reply + batch;
            }
            if (command == "BYE") {
                last = true;
                return "BYE\n";
            }
            return {};
        },
        [] {
            CMailPro mail(nullptr, false);
            try {
                mail.Reconnect();
                mail.ReceivePhase();
                mail.Logout();
            } catch (const CBlockingSocketException&) {
            } catch (const LoginRefused&) {}
        });
    return 0;
}
