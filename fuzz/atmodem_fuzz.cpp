// The chat-script dialers: whatever an AT modem server or the accelerator
// router answers to a dial chat, the router's login and settings push, and
// a hang-up chat.
#include "device.h"
#include "dialers/ipdialhayes.h"
#include "dialers/ipdialzib.h"
#include "fuzzenv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzenv::Init();
    fuzzenv::RunDevice(data, size, [](CIPDialOwner& owner) {
        CIPDialHayes modem(&owner);
        wxString reply;
        modem.RunScript("ATZ OK ATDT555 CONNECT", CHAT_DIAL, &reply);
        CIPDialZIB router(&owner);
        router.Authenticate();
        router.RunScript("ATH OK", CHAT_HANGUP, &reply);
    });
    return 0;
}
