#include "app/core/mailservers.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <wx/utils.h>

#include "base/fileutil.h"
#include "mailservice/mailconfig.h"
#include "mailservice/pop3server.h"
#include "mailservice/smtpserver.h"
#include "net/listener.h"
#include "settings/registry.h"

namespace {

// Why one server does not run; empty when it runs. `unreadable` names the
// mail-server configuration file that could not be read, and why.
wxString Failure(const char* name, const char* key, const CLocalService& service, const wxString& unreadable)
{
    if (service.IsRunning())
        return wxString();
    const int error = service.StartError();
    const wxString reason = fileutil::FromUtf8(std::strerror(error));
    // The log's name comes from that file: what was tried is no name at all.
    if (!service.log && !unreadable.empty())
        return wxString::Format("The %s server could not open its log file: its name could not be read from %s.",
                                name, unreadable);
    if (!service.log)
        return wxString::Format("The %s server could not open its log file %s: %s.", name,
                                fileutil::FromUtf8(service.logPath), reason);
    if (error != EADDRINUSE)
        return wxString::Format("The %s server could not listen on port %d: %s.", name, service.port, reason);
    return wxString::Format("Port %d of the %s server is taken: another program listens on it (Pelmo "
                            "started by another user, for one).\nEnd that program and start this one "
                            "again, or give the %s server another port: %s= in the group [Mail] of %s.",
                            service.port, name, name, key, GetRegistry().GetFilePath());
}

} // namespace

CMailServers::CMailServers(const wxString& iniFile) : m_iniFile(iniFile) {}

CMailServers::~CMailServers() { Stop(); }

wxString CMailServers::Start()
{
    Stop();
    m_pop3 = std::make_unique<CPop3Server>(m_iniFile);
    m_smtp = std::make_unique<CSMTPServer>(m_iniFile);
    const wxString unreadable = CMailConfig::Current(m_iniFile)->unreadable;
    wxString text;
    for (const wxString& failure : {Failure("SMTP", "smtpport", m_smtp->Service(), unreadable),
                                    Failure("POP3", "pop3port", m_pop3->Service(), unreadable)}) {
        if (!failure.empty())
            text += "\n\n" + failure;
    }
    return text.empty() ? text : kFatalText + text;
}

bool CMailServers::Stop()
{
    // The ports this program listened on: once their listeners have ended,
    // a restart can take them again at once.
    std::vector<int> ports;
    for (const CLocalService* service : {m_pop3 ? &m_pop3->Service() : nullptr, m_smtp ? &m_smtp->Service() : nullptr})
        if (service && service->IsRunning())
            ports.push_back(service->port);
    // Each stop waits for its listener and sessions to end.
    if (m_pop3)
        m_pop3->Stop();
    if (m_smtp)
        m_smtp->Stop();
    m_pop3.reset();
    m_smtp.reset();
    bool free = true;
    for (int port : ports) {
        int attempt = 0;
        while (!CListener::CanListen(port) && ++attempt < 20)
            wxMilliSleep(200);
        free = free && attempt < 20;
    }
    return free;
}
