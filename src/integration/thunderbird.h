// The shipped Thunderbird on its private profile "profile.DEzaz".
#pragma once

#include "integration/mozillabase.h"

class CThunderbird : public CMozillaBase {
public:
    CThunderbird();
    // Starts Thunderbird through its wrapper. False, with the text to show
    // the user, when it is not installed or could not be started.
    bool Launch(wxString& message);
    // The program folder: setting Misc/thunderbirddir, by default the
    // bundled "Thunderbird.app/Contents/MacOS" when it holds the program,
    // else the system's "/usr/lib/thunderbird".
    static wxString ProgramDir();
};
