// The call whose hang-up the device (or the operating system's dial-up)
// did not confirm. Process-wide, like the device connection and the
// dial-up it concerns: from such a hang-up until a later one is confirmed,
// the call counts as possibly up, whichever link dialled it and whether or
// not that link still exists. "status", Force Disconnect, a start the user
// asks for and the end of the program see it and ask the device again with
// the settings the call was hung up with.
#pragma once

#include <memory>

#include "transfer/transfersettings.h"

namespace callindoubt {

// A hang-up of the call dialled with `settings` was not confirmed.
void Note(std::shared_ptr<const TransferSettings> settings);
// A hang-up was confirmed: no call is left in doubt.
void Settle();
// The settings of the call in doubt; null while none is. Any thread.
std::shared_ptr<const TransferSettings> Find();

} // namespace callindoubt
