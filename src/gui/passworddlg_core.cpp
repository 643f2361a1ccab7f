/*
 * Reads the settings password state from the shared registry: whether the password is in force,
 * the clear password obtained by ScrambleSettingsPassword from the stored value, and the recovery
 * code.
 */
#include "gui/passworddlg_core.h"

#include "base/fileutil.h"
#include "settings/registry.h"
#include "settings/scrambler.h"

bool IsSettingsPasswordOn()
{
    CRegistry& reg = GetRegistry();
    return reg.CopyOf(reg.m_GatewayInfo.is_password);
}

wxString ExpectedSettingsPassword()
{
    CRegistry& reg = GetRegistry();
    return ScrambleSettingsPassword(reg.CopyOf(reg.m_GatewayInfo.set_password));
}

wxString SettingsRecoveryCode()
{
    // The stored value's bytes are the clear password's bytes scrambled.
    const std::string bytes = ScramblePassword(fileutil::ToUtf8(ExpectedSettingsPassword()));
    wxString code;
    // Example: the bytes 0x0a and 0xff give "0aff".
    for (unsigned char b : bytes)
        code += wxString::Format("%02x", static_cast<unsigned>(b));
    return code;
}
