// Stand-in for the settings password check until the settings dialogs
// provide it: true when no settings password is set, false otherwise (the
// password dialog is not there yet, so a protected sheet stays closed).
#pragma once

bool VerifySettingsPassword();
