// One attempt of a transfer generation in the test's own process, as the
// transfer thread runs it.
#pragma once

#include <memory>

#include "transfer/mailpro.h"
#include "transfer/mailregular.h"
#include "transfer/transfersettings.h"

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
    } catch (const LoginRefused&) {
    } catch (const LocalFailure&) {}
    mail.LogConnection();
    return false;
}

// An attempt of either generation with `settings` (the test knobs set):
// the send phase, the receive phase unless `sendOnly`. True when it ran to
// the end and the upload went through; an error is noted in the log.
inline bool RunAttemptWith(bool blockrestart, const TransferSettings& settings, bool sendOnly = false)
{
    std::unique_ptr<CMail> mail;
    if (blockrestart)
        mail = std::make_unique<CMailPro>(nullptr, false, settings);
    else
        mail = std::make_unique<CMailRegular>(nullptr, false, settings);
    try {
        mail->Connect();
        mail->SendPhase();
        if (!sendOnly)
            mail->ReceivePhase();
        mail->Logout();
        return !mail->UploadFailed();
    } catch (const CBlockingSocketException& e) {
        mail->Log(e.MessageText());
    } catch (const LoginRefused&) {
    } catch (const LocalFailure&) {}
    return false;
}

} // namespace transfertest
