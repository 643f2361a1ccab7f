// The control port's line protocol: whatever a local program sends, cut
// into reads of the sizes the input's first byte chooses, framed into
// command lines and run against actions that only count.
#include <algorithm>
#include <string>

#include "app/core/controlline.h"
#include "fuzzenv.h"

namespace {

// Gives answers that change with the call count, so one input can reach both outcomes of dialling,
// of the dialling state and of the network state.
class CountingActions : public ControlActions {
public:
    void ShowSettings() override { ++calls; }
    void SetLoginOverride(const std::string& user, const std::string& password) override
    {
        // Counts only when any credentials were given.
        calls += static_cast<int>(user.size() + password.size() > 0);
    }
    void ClearLoginOverride() override { ++calls; }
    void StartLogger() override { ++calls; }
    void StopLogger() override { ++calls; }
    bool DialUp(std::string& reply) override
    {
        reply = "no device";
        // Odd counts after the increment report success, so successive dial attempts alternate.
        return (++calls & 1) != 0;
    }
    bool IsDialing() override { return (calls & 2) != 0; }
    bool HangUp(std::string& reply) override
    {
        reply = "OK";
        return true;
    }
    bool IsNetworkUp() override { return (calls & 4) != 0; }
    int TransferTimeout() override { return 90; }
    int ConnectionType() override { return 4; }

    int calls = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzenv::Init();
    if (size == 0)
        return 0;
    // Read sizes run from 1 to 64 bytes; for example, a first byte of 70 gives 1 + 70 % 64 = 7.
    const size_t step = 1 + data[0] % 64;
    const char* text = reinterpret_cast<const char*>(data + 1);
    size_t left = size - 1;
    CountingActions actions;
    ControlLineBuffer buffer;
    while (left > 0) {
        // Never offers more than the buffer has room for, so each Add fits.
        const size_t take = std::min({step, left, buffer.Free()});
        std::string line;
        if (buffer.Add(text, take, line) == ControlLineBuffer::kLine) {
            const std::string reply = ProcessControlLine(line, actions);
            // Every reply must end in CRLF, whatever the line was.
            if (reply.size() < 2 || reply.compare(reply.size() - 2, 2, "\r\n") != 0)
                __builtin_trap();
            std::string user, password;
            // A login the parser accepts must have user and password each at most 99 bytes.
            if (ParseControlLogin(line, user, password) && (user.size() > 99 || password.size() > 99))
                __builtin_trap();
        }
        text += take;
        left -= take;
    }
    return 0;
}
