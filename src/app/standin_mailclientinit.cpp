/*
 * Writes one line for each call to a log file in the app context's data folder. InitProfiles joins
 * its four values with "|", and SetAccount writes only the user. Without an app context, or when
 * the file does not open, nothing is written.
 */
#include "app/standin_mailclientinit.h"

#include <wx/ffile.h>

#include "platform/appcontext.h"

CMailClientInit::CMailClientInit() = default;
CMailClientInit::~CMailClientInit() = default;

void CMailClientInit::Record(const wxString& line)
{
    if (!HasAppContext())
        return;
    wxFFile f(GetAppContext().DataDir() + "/mailclients-standin.log", "a");
    if (f.IsOpened())
        f.Write(line + "\n", wxConvUTF8);
}

void CMailClientInit::StopClients() { Record("StopClients"); }

// The password is not recorded.
void CMailClientInit::SetAccount(const wxString& user, const wxString&) { Record("SetAccount " + user); }

void CMailClientInit::InitProfiles(const wxString& programPath, const wxString& user, const wxString& realName,
                                   const wxString& appName)
{
    Record("InitProfiles " + programPath + "|" + user + "|" + realName + "|" + appName);
}
