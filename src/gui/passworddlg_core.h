// The settings password without its prompt window: whether it is in force,
// the clear password an entry must equal, and the recovery code the prompt
// shows (the stored scrambled bytes in hexadecimal, which the provider can
// turn back into the password).
#pragma once

#include <wx/string.h>

bool IsSettingsPasswordOn();
wxString ExpectedSettingsPassword();
// Two lower-case hexadecimal digits per stored byte.
wxString SettingsRecoveryCode();
