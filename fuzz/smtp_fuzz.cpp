// The local SMTP service: whatever a mail program (or anyone on board)
// sends, one session from greeting to end, with mail stored and delivered.
#include "fuzzenv.h"
#include "mailservice/smtpserver.h"
#include "session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzenv::Init();
    const wxString ini = wxString::FromUTF8(fuzzenv::SeedMailSetup());
    fuzzenv::RunSession(data, size, [&](int sock) { CSMTPServer::ServeConnection(sock, ini); });
    return 0;
}
