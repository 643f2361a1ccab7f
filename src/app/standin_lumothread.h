// Stand-in for the compressed-browsing thread, until the integration layer
// provides the real one: it records its construction and KillBrowser in
// "lumo-standin.log" in the data folder and never runs.
#pragma once

#include <wx/string.h>

class wxEvtHandler;

class CLumoThread {
public:
    enum { MODE_ONLINE = 2, MODE_OFFLINE = 8 };
    CLumoThread(wxEvtHandler* receiver, int mode);
    ~CLumoThread();

    void KillBrowser();
    void SetLaunchedPid(long pid) { m_pid = pid; }
    bool IsBrowserInstalled() const { return false; }

private:
    void Record(const wxString& line);
    long m_pid = 0;
};
