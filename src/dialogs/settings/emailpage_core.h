#pragma once

#include <wx/string.h>

#include "base/numbertext.h"

// "E-Mail Settings": how transfers run, which program starts after a
// download and from the toolbar, and the ports and logs of the local
// servers.
struct CEmailPageCore {
    bool concurrent = false;
    bool hideWhenDone = false;
    bool transparent = false;
    bool sendOnlyWhenChecking = true; // the inverse of Mail/transwrite
    bool silent = false;
    int runChoice = 0;   // 0 "Don't Run", 1 "Run"
    int clientIndex = 0; // 0 system default, 1 selected application, 2 iScribe, 3 Thunderbird
    wxString programPath;
    NumberText pop3Port = 0;
    bool popLog = false;
    NumberText smtpPort = 0;
    bool smtpLog = false;

    void Load();
    // Empty when the ports can be used, else the message.
    wxString Check() const;
    // Writes the Mail group and the ports of "Pelmo.Ini" and the mail
    // programs; restarts the local servers when a port or log switch
    // changed. True when they were restarted.
    bool Save();

    // Mail/toolbarmailapp of a client index and back (0 for a stored value
    // outside the table).
    static int ToolbarAppOf(int clientIndex);
    static int ClientIndexOf(int toolbarApp);
};
