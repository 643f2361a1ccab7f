/*
 * Gives the Mozilla base Thunderbird's program folder from the settings, the executable
 * thunderbird-bin, its private profile name and the -Profile switch, and starts it through the
 * wrapper.
 */
#include "integration/thunderbird.h"

#include "integration/profiletools.h"
#include "platform/launcher.h"

// With no explicit profile folder, the profile is found beside the program or in the data folder,
// or made there.
CThunderbird::CThunderbird() : CMozillaBase(ProgramDir(), "thunderbird-bin", wxEmptyString, "profile.DEzaz", "-Profile")
{}

wxString CThunderbird::ProgramDir()
{
    return ProgramFolder("thunderbirddir", "Thunderbird.app/Contents/MacOS", "thunderbird-bin", "/usr/lib/thunderbird");
}

bool CThunderbird::Launch(wxString& message)
{
    if (!IsInstalled()) {
        message = "Tunderbird is not installed. Please install Thunderbird and try again. Thunderbird can be "
                  "downloaded from https://www.thunderbird.net/.";
        return false;
    }
    // The wrapper is started rather than thunderbird-bin, so the profile switch and folder are
    // always passed.
    if (!GetLauncher().StartProgram({GetLaunchBundle()}, wxEmptyString)) {
        message = "Thunderbird could not be started (" + GetLaunchBundle() + ").";
        return false;
    }
    return true;
}
