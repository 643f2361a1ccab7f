// The hotspot terminal: whatever HTTP and SOAP it sends back to the signal
// and state requests, the dial number and start requests, a dial and a
// hang-up.
#include "device.h"
#include "dialers/ipdialmaxwell.h"
#include "fuzzenv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzenv::Init();
    fuzzenv::RunDevice(data, size, [](CIPDialOwner& owner) {
        CIPDialMaxwell terminal(&owner);
        terminal.GetSignal();
        terminal.GetState();
        terminal.SetDialNumber();
        terminal.SetState(CIPDialMaxwell::Internet::Start);
        terminal.DialUp();
        terminal.Disconnect();
    });
    return 0;
}
