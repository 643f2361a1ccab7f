// The local POP3 and SMTP servers of the program, started and stopped
// together: at start-up, at shutdown and when the mail settings change.
#pragma once

#include <memory>

#include <wx/string.h>

class CPop3Server;
class CSMTPServer;

class CMailServers {
public:
    // The title line of the box that ends start-up when a server does not run.
    static constexpr const char* kFatalText = "FATAL: Could not startup POP/SMTP threads";

    explicit CMailServers(const wxString& iniFile);
    ~CMailServers();
    CMailServers(const CMailServers&) = delete;
    CMailServers& operator=(const CMailServers&) = delete;

    // Starts both servers on the ports of the settings (what runs is
    // stopped first). Empty when both listen; otherwise the text of the
    // start-up box: the title line, then for each server that does not run
    // its port and why, and what to do.
    wxString Start();
    // Stops both and waits, bounded, until the ports they listened on can
    // be taken again: true when they can. A port this program did not
    // listen on (minimal mode, a port another program holds) is not waited
    // for.
    bool Stop();

private:
    const wxString m_iniFile;
    std::unique_ptr<CPop3Server> m_pop3;
    std::unique_ptr<CSMTPServer> m_smtp;
};
