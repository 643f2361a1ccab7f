/*
 * Implements the browser-independent half of compressed browsing. The constructor fixes the proxy
 * host and port from one snapshot of the settings. RunOnline drives the online period: it switches
 * the profile online, logs in a server link and has the owning thread launch the browser.
 * WatchBrowser then polls the browser process, reconnecting or sending a heartbeat on each pass,
 * until the browser ends or a stop is requested. Without an owning thread no browser is launched
 * or watched.
 */
#include "integration/lumo.h"

#include <csignal>
#include <poll.h>
#include <wx/event.h>

#include "integration/lumothread.h"
#include "integration/profiletools.h"
#include "net/proxyports.h"
#include "platform/appcontext.h"
#include "platform/events.h"
#include "settings/init.h"
#include "settings/registry.h"
#include "transfer/ipglue.h"

CLumo::CLumo(CLumoThread* owner) : m_thread(owner)
{
    CRegistry& reg = GetRegistry();
    wxString proxy;
    int compression;
    {
        // Both values are read under one lock, so the pair comes from the same settings state.
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        proxy = reg.proxy;
        compression = reg.compression;
    }
    CInit init;
    m_proxyHost = init.GetLumoHost(proxy);
    // When the lookup gives nothing, the proxy setting itself is used as the host name.
    if (m_proxyHost.empty())
        m_proxyHost = proxy;
    // The cast makes a negative level a very large value, so -1 falls under "anything else" and
    // gives port 0.
    m_proxyPort = ProxyPortForCompression(static_cast<unsigned>(compression));
}

CLumo::~CLumo() = default;

int CLumo::ProxyPortForCompression(unsigned level) { return proxyports::ForCompression(level); }

void CLumo::HideMainWindow()
{
    // The application's sink is preferred and the thread's sink is the fallback; with neither, the
    // request is dropped.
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
        // The second check skips the pass when the browser ended during the sleep.
        if (pass && ProcessExists(pid))
            pass();
    }
    // Only a browser still running when a stop was requested is signalled; one that ended on its
    // own is left alone.
    if (m_thread->StopRequested() && ProcessExists(pid))
        ::kill(pid, SIGTERM);
}

namespace {

// The login type of a browsing period.
constexpr int kBrowsingLoginType = 99;

// The link is up and its peer has not closed it. (A socket whose peer went
// away still polls without error; its hang-up flags tell.)
bool LinkUp(CIPGlue& link)
{
    if (!link.IsLinkUp())
        return false;
    const int fd = link.Socket().Descriptor();
    if (fd <= 0)
        return false;
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    // A zero timeout makes this a look at the current state, never a wait.
    if (::poll(&p, 1, 0) < 0)
        return false;
    return !(p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

} // namespace

bool CLumo::RunOnline(const wxString& launchCommand, wxString& error)
{
    // The profile goes online before the link is tried, and nothing here switches it back when
    // connecting fails.
    SetOnline(true);
    try {
        // The server link lives for this period only.
        CIPGlue link(nullptr, false);
        link.Connect();
        HideMainWindow();
        if (!link.Login(kBrowsingLoginType)) {
            error = wxString::FromUTF8(link.LastReply());
            return false;
        }
        // Without a thread the pid is 0, so WatchBrowser returns at once and the period ends with
        // a logout and true.
        const int pid = m_thread ? m_thread->LaunchAndSync(launchCommand) : 0;
        CRegistry& reg = GetRegistry();
        WatchBrowser(pid, CLumoThread::s_onlinePassMs.load(), [&] {
            // The persist setting is read again on each pass. The result of the re-login is not
            // checked; the LinkUp test below keeps the heartbeat off a link that is down.
            if (reg.CopyOf(reg.persist) && !LinkUp(link)) {
                link.Connect();
                link.Login(kBrowsingLoginType);
            }
            if (LinkUp(link))
                link.Heartbeat();
        });
        link.Logout();
        return true;
    } catch (const CBlockingSocketException& e) {
        char text[4096];
        e.GetErrorMessage(text, sizeof text);
        error = wxString::FromUTF8(text);
        return false;
    } catch (...) {
        error = "Unknown error.";
        return false;
    }
}
