// One attempt of the per-message transfer generation in the test's own
// process, as the transfer thread runs it.
#pragma once

#include "transfer/mailregular.h"

namespace transfertest {

// True when the attempt ran to the end; either way it is noted in the
// connection log.
inline bool RunRegularAttempt()
{
    CMailRegular mail(nullptr, false);
    try {
        mail.Connect();
        mail.SendPhase();
        mail.ReceivePhase();
        mail.Logout();
        mail.LogConnection();
        return true;
    } catch (const CBlockingSocketException& e) {
        mail.Log(e.MessageText());
    } catch (const LoginRefused&) {}
    mail.LogConnection();
    return false;
}

} // namespace transfertest
