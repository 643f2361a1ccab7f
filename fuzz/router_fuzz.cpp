// The satellite router: whatever frames it sends back to the login, the
// status and signal requests, a dial and a hang-up.
#include "device.h"
#include "dialers/ipdialccp.h"
#include "fuzzenv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzenv::Init();
    fuzzenv::RunDevice(data, size, [](CIPDialOwner& owner) {
        CIPDialCCP router(&owner);
        router.Authenticate();
        int reboot = 0, state = 0, signal = 0;
        router.GetStatus(reboot, state);
        router.GetDiag(signal);
        router.DialUp();
        router.Disconnect();
    });
    return 0;
}
