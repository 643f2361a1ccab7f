/*
 * Runs Firefox on its own profile, with preferences that point it at the proxy. The constructor
 * writes an offline launcher variant and the proxy preferences, and KillBrowser writes the
 * preferences again after the browser stops. Every preference key is built by Key, which gives the
 * text a prefs.js line starts with.
 */
#include "integration/firefox.h"

#include "integration/lumothread.h"
#include "integration/profiletools.h"
#include "platform/deployment.h"
#include "settings/registry.h"

namespace {
// Example: Key("browser.offline") gives user_pref("browser.offline", which is the start of that
// preference's line.
wxString Key(const char* name) { return wxString::Format("user_pref(\"%s\",", name); }
} // namespace

CFirefox::CFirefox(CLumoThread* owner)
    : CLumo(owner), CMozillaBase(ProgramDir(), "firefox-bin", wxEmptyString, "profile.Lumo", "-Profile")
{
    m_offlineWrapper = WriteLauncherVariant("offline", "-offline");
    WriteProxyPrefs();
}

wxString CFirefox::ProgramDir()
{
    return ProgramFolder("firefoxdir", "Firefox.app/Contents/MacOS", "firefox-bin", "/usr/lib/firefox-esr");
}

void CFirefox::WriteProxyPrefs()
{
    CRegistry& reg = GetRegistry();
    const bool images = reg.CopyOf(reg.images);
    const int port = m_proxyPort;

    // Held across the whole sequence, so another profile writer cannot interleave its writes.
    std::lock_guard<std::recursive_mutex> lock(ProfileWriteLock());
    // Proxy type 1 (manual) when a port is known; with port 0 or less the type is set to 0 and
    // nothing else is written.
    SetIntPref(Key("network.proxy.type"), port > 0 ? 1 : 0);
    if (port <= 0)
        return;
    SetBoolPref(Key("network.proxy.share_proxy_settings"), true);
    for (const char* name : {"network.proxy.ftp_port", "network.proxy.gopher_port", "network.proxy.http_port",
                             "network.proxy.ssl_port", "network.proxy.socks_port"})
        SetIntPref(Key(name), port);
    for (const char* name : {"network.proxy.ftp", "network.proxy.gopher", "network.proxy.http", "network.proxy.ssl",
                             "network.proxy.socks"})
        SetStringPref(Key(name), m_proxyHost);
    SetStringPrefText(Key("browser.startup.homepage"), deploy::kBrowserStartPage);
    // 2 when the registry's images flag is set, 1 otherwise.
    SetIntPref(Key("permissions.default.image"), images ? 2 : 1);
    SetStringPrefText(Key("network.proxy.no_proxies_on"),
                      "localhost, 127.0.0.1, 192.168.0.0/16, 172.16.0.0/12, 10.0.0.0/8");
}

bool CFirefox::SetOnline(bool online) { return SetBoolPref(Key("browser.offline"), !online); }

bool CFirefox::Browse(wxString& error) { return RunOnline(GetLaunchBundle(), error); }

bool CFirefox::RunOffline(wxString& error)
{
    SetOnline(false);
    HideMainWindow();
    // With no thread, pid is 0, which counts as success below; only -1 from the launch is a
    // failure.
    const int pid = m_thread ? m_thread->LaunchAndSync(m_offlineWrapper) : 0;
    WatchBrowser(pid, CLumoThread::s_offlinePassMs.load(), nullptr);
    // Set whatever the outcome.
    error = "Unable to execute Lumo";
    return pid != -1;
}

bool CFirefox::KillBrowser()
{
    StopRunning();
    // A browser that ended has written its own prefs.js: ours go back in.
    WriteProxyPrefs();
    return true;
}

void CFirefox::FactoryDefaults()
{
    StopRunning();
    MozillaFactoryDefaults();
}
