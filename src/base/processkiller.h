// Ending running programs by process name.
#pragma once

#include <wx/string.h>

class CProcessKiller {
public:
    // Send SIGTERM to every process of that name owned by the user
    // ("/usr/bin/killall -TERM"), waiting until killall is done. The name is
    // one argument of killall, never read by a shell. Always true.
    static bool KillAll(const wxString& name);
};
