#include "dialogs/settings/mediapages_core.h"

#include <algorithm>

#include <wx/arrstr.h>

#include "mailservice/filterpage_core.h"
#include "platform/appcontext.h"
#include "settings/init.h"
#include "settings/registry.h"

void CMailFilterPageCore::Load()
{
    CRegistry& reg = GetRegistry();
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    useWhitelistOnSend = reg.usewhitelistonsend;
    allowPlusBigmailOnSend = reg.allowplusbigmailonsend;
    bigMailNotify = reg.bigmailnotifyenum >= 0 && reg.bigmailnotifyenum <= 2 ? reg.bigmailnotifyenum : 0;
    CFilterPageCore file;
    whitelist = file.m_whitelist;
    std::sort(whitelist.begin(), whitelist.end());
}

void CMailFilterPageCore::Save()
{
    CRegistry& reg = GetRegistry();
    {
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        reg.bigmailnotifyenum = bigMailNotify;
        reg.usewhitelistonsend = useWhitelistOnSend;
        reg.allowplusbigmailonsend = allowPlusBigmailOnSend;
        reg.SaveMisc();
    }
    CFilterPageCore file;
    file.m_whitelist = whitelist;
    file.SaveWhitelist();
}

void CImagePageCore::Load()
{
    CRegistry& reg = GetRegistry();
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    width = reg.m_SocialMedia.ImageWidth;
    quality = reg.m_SocialMedia.ImageQuality;
    resample = reg.m_SocialMedia.bResample;
    maxSize = reg.m_SocialMedia.ImageMax;
}

wxString CImagePageCore::Check() const
{
    // A width of 0 or less cannot be resampled to, and a negative size
    // limit means nothing.
    if (width < 16 || width > 10000)
        return "The image width must be between 16 and 10000 pixels.";
    if (maxSize < 0)
        return "The maximum image size must be 0 (no limit) or more KBytes.";
    return {};
}

void CImagePageCore::Save()
{
    CRegistry& reg = GetRegistry();
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    reg.m_SocialMedia.ImageQuality = std::clamp(quality, 0, 100);
    reg.m_SocialMedia.ImageWidth = width;
    reg.m_SocialMedia.bResample = resample;
    reg.m_SocialMedia.ImageMax = maxSize;
    reg.SaveSocialMedia();
    reg.SaveSailblogs();
}

void CSailblogsPageCore::Load()
{
    CRegistry& reg = GetRegistry();
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    pro = reg.m_Sailblogs.bPro;
    remoteEmail = reg.m_Sailblogs.RemoteEmail;
    secret = reg.m_Sailblogs.Secret;
    dbEmail = reg.m_SocialMedia.dbEmail;
    linkedInToken = reg.m_SocialMedia.linkedInToken;
    linkedInSecret = reg.m_SocialMedia.linkedInSecret;
    twitterToken = reg.m_SocialMedia.twitterToken;
    twitterSecret = reg.m_SocialMedia.twitterSecret;
    bypassBigMail = reg.m_SocialMedia.bBypassBigMail;
}

void CSailblogsPageCore::Save()
{
    CRegistry& reg = GetRegistry();
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    reg.m_Sailblogs.bPro = pro;
    reg.m_Sailblogs.RemoteEmail = remoteEmail;
    reg.m_Sailblogs.Secret = secret;
    reg.m_SocialMedia.dbEmail = dbEmail;
    reg.m_SocialMedia.twitterToken = twitterToken;
    reg.m_SocialMedia.twitterSecret = twitterSecret;
    reg.m_SocialMedia.linkedInToken = linkedInToken;
    reg.m_SocialMedia.linkedInSecret = linkedInSecret;
    reg.m_SocialMedia.bBypassBigMail = bypassBigMail;
    reg.SaveSocialMedia();
    reg.SaveSailblogs();
}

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

// The number at the start of a text (blanks and a sign allowed), 0 when
// there is none.
int LeadingInt(const wxString& text)
{
    long value = 0;
    wxString t = text;
    t.Trim(false);
    const bool negative = t.StartsWith("-");
    if (t.StartsWith("-") || t.StartsWith("+"))
        t.Remove(0, 1);
    size_t i = 0;
    while (i < t.length() && t[i] >= '0' && t[i] <= '9' && value < 100000000)
        value = value * 10 + (t[i++].GetValue() - '0');
    return static_cast<int>(negative ? -value : value);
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

} // namespace

void CMiscPageCore::Load()
{
    CRegistry& reg = GetRegistry();
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    relayAddress = reg.MailRelayAddr;
    relayByDomain = reg.relayflag;
    domain = reg.domain;
    restartDownloads = reg.autorestart;
    intervalText = wxString::Format("%d", reg.m_Tracking.UpdateInterval);
    automaticTransfers = reg.m_Tracking.AutomaticUpdates;
    keepAlive = reg.m_Tracking.PauseKeepAlive;
    keepAliveSeconds = reg.m_Tracking.PauseKeepAliaveInterval;
    autoTerminate = reg.m_Tracking.PauseTerminate;
    terminateMinutes = reg.m_Tracking.PauseTerminateInterval / 60;
}

wxString CMiscPageCore::Check() const
{
    if (!relayByDomain && !IsIpv4Address(relayAddress))
        return "Invalid IP address";
    if (automaticTransfers) {
        // A zero or negative period would start transfers back to back over
        // the paid link.
        wxString t = intervalText;
        if (t.StartsWith("+"))
            t.Remove(0, 1);
        long minutes = 0;
        if (!IsDigits(t, 4) || !t.ToLong(&minutes) || minutes < 1 || minutes > 1440)
            return "Invalid update interval";
        if (keepAlive && keepAliveSeconds < 1)
            return "The keep alive ping needs an interval of at least 1 second.";
        if (autoTerminate && terminateMinutes < 1)
            return "The pause needs to run at least 1 minute before it ends.";
    }
    return {};
}

void CMiscPageCore::Save()
{
    CRegistry& reg = GetRegistry();
    {
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        reg.MailRelayAddr = relayAddress;
        reg.relayflag = relayByDomain;
        reg.domain = domain;
        reg.autorestart = restartDownloads;
        reg.SaveSat();
        reg.m_Tracking.AutomaticUpdates = automaticTransfers;
        reg.m_Tracking.UpdateInterval = LeadingInt(intervalText);
        reg.m_Tracking.PauseKeepAlive = keepAlive;
        reg.m_Tracking.PauseKeepAliaveInterval = keepAliveSeconds;
        reg.m_Tracking.PauseTerminate = autoTerminate;
        reg.m_Tracking.PauseTerminateInterval = terminateMinutes * 60;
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
