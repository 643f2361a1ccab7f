// The local POP3 service: whatever a mail program sends, one session over
// a mailbox holding two messages.
#include "fuzzenv.h"
#include "mailservice/pop3server.h"
#include "session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzenv::Init();
    // A refused password is answered at once here: the session's answers
    // matter, not the wait that slows a guesser down.
    CServiceSession::SetFailedLoginDelayMs(0);
    const wxString ini = wxString::FromUTF8(fuzzenv::SeedMailSetup());
    fuzzenv::RunSession(data, size, [&](int sock) { CPop3Server::ServeConnection(sock, ini); });
    return 0;
}
