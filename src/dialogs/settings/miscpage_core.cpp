#include "dialogs/settings/miscpage_core.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <wx/arrstr.h>

#include "dialogs/settings/settingssheet_core.h"
#include "dialogs/settings/storedfields.h"
#include "platform/appcontext.h"
#include "settings/init.h"
#include "settings/registry.h"

namespace {

// Digits only, at most `maxDigits` of them.
bool IsDigits(const wxString& s, size_t maxDigits)
{
    if (s.empty() || s.length() > maxDigits)
        return false;
    for (wxUniChar c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool IsIpv4Address(const wxString& text)
{
    const wxArrayString parts = wxSplit(text, '.', 0);
    if (parts.size() != 4)
        return false;
    for (const wxString& part : parts) {
        if (!IsDigits(part, 3))
            return false;
        long v = 0;
        part.ToLong(&v);
        if (v > 255)
            return false;
    }
    return true;
}

// The interval (a text) and the pause's end (stored in seconds) are
// converted on the way.
template <class Pair> void Fields(CMiscPageCore& page, CRegistry& reg, Pair pair)
{
    pair(page.relayAddress, reg.MailRelayAddr);
    pair(page.relayByDomain, reg.relayflag);
    pair(page.domain, reg.domain);
    pair(page.restartDownloads, reg.autorestart);
    pair(page.automaticTransfers, reg.m_Tracking.AutomaticUpdates);
    pair(page.keepAlive, reg.m_Tracking.PauseKeepAlive);
    pair(page.keepAliveSeconds, reg.m_Tracking.PauseKeepAliaveInterval);
    pair(page.autoTerminate, reg.m_Tracking.PauseTerminate);
}

} // namespace

void CMiscPageCore::Load()
{
    CRegistry& reg = GetRegistry();
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    Fields(*this, reg, LoadField);
    intervalText = wxString::Format("%d", reg.m_Tracking.UpdateInterval);
    terminateMinutes = reg.m_Tracking.PauseTerminateInterval / 60;
}

wxString CMiscPageCore::Check() const
{
    if (!relayByDomain && !IsIpv4Address(relayAddress))
        return "Invalid IP address";
    // Only the fields in use are checked: a greyed one keeps what it holds,
    // and is saved as it is.
    if (!automaticTransfers)
        return {};
    // A zero or negative period would start transfers back to back over
    // the paid link.
    if (!IsNumberIn(intervalText, 1, kMaxIntervalMinutes))
        return "Invalid update interval";
    if (keepAlive) {
        if (wxString refusal = AtLeastRefusal(keepAliveSeconds.text, "The keep alive ping interval (seconds)", 1,
                                              kMaxKeepAliveSeconds);
            !refusal.empty())
            return refusal;
    }
    if (autoTerminate)
        return AtLeastRefusal(terminateMinutes.text, "The auto-terminate time of a pause (minutes)", 1,
                              kMaxTerminateMinutes);
    return {};
}

void CMiscPageCore::Save()
{
    CRegistry& reg = GetRegistry();
    {
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        Fields(*this, reg, SaveField);
        reg.m_Tracking.UpdateInterval = NumberText(intervalText).Value();
        // In 64 bits: a greyed field is not held to the bound.
        reg.m_Tracking.PauseTerminateInterval =
            static_cast<int>(std::clamp<std::int64_t>(std::int64_t{terminateMinutes.Value()} * 60, INT_MIN, INT_MAX));
        reg.SaveSat();
        reg.SaveTracking();
    }
    {
        CInit init;
        init.SetRelayNetAddr(relayAddress);
        init.SetDomain(domain);
        init.SetRelay(!relayByDomain);
    }
    GetAppContext().StartUpdateTimer();
}
