// Compressed browsing: the browser runs through the provider's compressing
// web proxy while the server link is kept up (or offline, without a link).
// CLumo is the browser-independent part: the proxy chosen in the settings
// and the online period; CFirefox supplies the browser.
#pragma once

#include <functional>
#include <memory>
#include <wx/string.h>

class CLumoThread;

class CLumo {
public:
    explicit CLumo(CLumoThread* owner);
    virtual ~CLumo();
    CLumo(const CLumo&) = delete;
    CLumo& operator=(const CLumo&) = delete;

    // Offline period; false (with the error text) when no browser process
    // was obtained.
    virtual bool RunOffline(wxString& error) = 0;
    // Switches the browser profile between online and offline.
    virtual bool SetOnline(bool online) = 0;
    // Online period.
    virtual bool Browse(wxString& error) = 0;
    virtual bool IsInstalled() = 0;
    // Ends the browser running on our profile (and waits for its end).
    virtual bool KillBrowser() = 0;
    // Stops the browser, then restores its profile.
    virtual void FactoryDefaults() = 0;

    // Proxy port of a compression level (net/proxyports.h): 0, 1, 2 give
    // 3119, 3120, 3121; 3 gives -1 (no proxy); anything else 0 (no proxy).
    static int ProxyPortForCompression(unsigned level);

    int ProxyPort() const { return m_proxyPort; }
    const wxString& ProxyHost() const { return m_proxyHost; }

protected:
    // The online period with the given launch command: connect, log in,
    // have the browser launched, keep the link alive while it runs, log
    // out. The server link exists only during this call.
    bool RunOnline(const wxString& launchCommand, wxString& error);
    // Watches the browser until it ends or the thread is asked to stop;
    // `pass` runs after each interval while the browser still runs.
    // Sends SIGTERM to the browser when asked to stop.
    void WatchBrowser(int pid, int intervalMs, const std::function<void()>& pass);
    // Asks the application to hide its main window.
    void HideMainWindow();

    CLumoThread* m_thread;
    int m_proxyPort = 0;
    wxString m_proxyHost;
};
