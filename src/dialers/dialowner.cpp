/*
 * Hands out fresh settings read from the registry on each call.
 */
#include "dialers/dialowner.h"

#include "settings/registry.h"

std::shared_ptr<const TransferSettings> CIPDialOwner::Settings() const
{
    return std::make_shared<const TransferSettings>(ReadTransferSettings(GetRegistry()));
}
