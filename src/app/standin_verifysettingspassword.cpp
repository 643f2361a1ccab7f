/*
 * Passes only when the registry's gateway info has is_password unset.
 */
#include "app/standin_verifysettingspassword.h"

#include "settings/registry.h"

bool VerifySettingsPassword()
{
    CRegistry& reg = GetRegistry();
    return !reg.CopyOf(reg.m_GatewayInfo.is_password);
}
