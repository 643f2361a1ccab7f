#include "integration/lumo.h"

#include <csignal>
#include <wx/event.h>

#include "integration/lumothread.h"
#include "integration/profiletools.h"
#include "platform/appcontext.h"
#include "platform/events.h"
#include "settings/init.h"
#include "settings/registry.h"

CLumo::CLumo(CLumoThread* owner) : m_thread(owner)
{
    CRegistry& reg = GetRegistry();
    wxString proxy;
    int compression;
    {
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        proxy = reg.proxy;
        compression = reg.compression;
    }
    CInit init;
    m_proxyHost = init.GetLumoHost(proxy);
    if (m_proxyHost.empty())
        m_proxyHost = proxy;
    m_proxyPort = ProxyPortForCompression(static_cast<unsigned>(compression));
}

CLumo::~CLumo() = default;

int CLumo::ProxyPortForCompression(unsigned level)
{
    switch (level) {
    case 0:
        return 3119;
    case 1:
        return 3120;
    case 2:
        return 3121;
    case 3:
        return -1;
    default:
        return 0;
    }
}

void CLumo::HideMainWindow()
{
    wxEvtHandler* sink = HasAppContext() ? GetAppContext().EventSink() : nullptr;
    if (!sink && m_thread)
        sink = m_thread->Sink();
    if (sink)
        wxQueueEvent(sink, new wxThreadEvent(wxEVT_THREAD, ID_APP_HIDE_WINDOW));
}

void CLumo::WatchBrowser(int pid, int intervalMs, const std::function<void()>& pass)
{
    if (pid <= 0 || !m_thread)
        return; // no browser process to watch or to signal
    while (!m_thread->StopRequested() && ProcessExists(pid)) {
        if (m_thread->SleepUnlessStopped(intervalMs))
            break;
        if (pass && ProcessExists(pid))
            pass();
    }
    if (m_thread->StopRequested() && ProcessExists(pid))
        ::kill(pid, SIGTERM);
}

bool CLumo::RunOnline(const wxString& launchCommand, wxString& error)
{
    error = "The server link is not available.";
    return false;
}
