/*
 * Writes one line to a log file in the app context's data folder for the construction, with its
 * mode, and for each KillBrowser call, and does nothing else. Without an app context nothing is
 * written.
 */
#include "app/standin_lumothread.h"

#include <wx/ffile.h>

#include "platform/appcontext.h"

CLumoThread::CLumoThread(wxEvtHandler*, int mode) { Record(wxString::Format("CLumoThread %d", mode)); }

CLumoThread::~CLumoThread() = default;

void CLumoThread::KillBrowser() { Record("KillBrowser"); }

void CLumoThread::Record(const wxString& line)
{
    if (!HasAppContext())
        return;
    wxFFile f(GetAppContext().DataDir() + "/lumo-standin.log", "a");
    if (f.IsOpened())
        f.Write(line + "\n", wxConvUTF8);
}
