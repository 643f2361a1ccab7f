// The shipped Firefox on its private profile "profile.Lumo", pointed at
// the provider's compressing proxy.
#pragma once

#include "integration/lumo.h"
#include "integration/mozillabase.h"

class CFirefox : public CLumo, public CMozillaBase {
public:
    // Resolves the proxy, writes the wrappers and the proxy preferences.
    explicit CFirefox(CLumoThread* owner);

    bool RunOffline(wxString& error) override;
    bool SetOnline(bool online) override;
    bool Browse(wxString& error) override;
    bool IsInstalled() override { return CMozillaBase::IsInstalled(); }
    bool KillBrowser() override;
    void FactoryDefaults() override;

    // Writes the proxy preferences in their fixed order.
    void WriteProxyPrefs();
    // The wrapper that starts the browser in its own offline mode.
    const wxString& OfflineLauncher() const { return m_offlineWrapper; }

    // The program folder: setting Misc/firefoxdir, by default the bundled
    // "Firefox.app/Contents/MacOS" when it holds the program, else the
    // system's "/usr/lib/firefox-esr".
    static wxString ProgramDir();

private:
    wxString m_offlineWrapper;
};
