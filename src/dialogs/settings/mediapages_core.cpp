/*
 * Moves the values of the three pages between their core structs and the shared registry object,
 * holding the settings lock for each registry read and write. The whitelist goes through
 * CFilterPageCore and is sorted on load. Image values are range-checked only by Check, which the
 * page runs before Save.
 */
#include "dialogs/settings/mediapages_core.h"

#include <algorithm>

#include "mailservice/filterpage_core.h"
#include "settings/registry.h"

void CMailFilterPageCore::Load()
{
    CRegistry& reg = GetRegistry();
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    useWhitelistOnSend = reg.usewhitelistonsend;
    allowPlusBigmailOnSend = reg.allowplusbigmailonsend;
    // A stored notice mode outside 0..2 falls back to 0.
    bigMailNotify = reg.bigmailnotifyenum >= 0 && reg.bigmailnotifyenum <= 2 ? reg.bigmailnotifyenum : 0;
    CFilterPageCore file;
    whitelist = file.m_whitelist;
    // Sorted to match the sorted list box; Save writes the list in whatever order it is given.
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
    // The file is written outside the settings lock.
    CFilterPageCore file;
    file.m_whitelist = whitelist;
    file.SaveWhitelist();
}

void CImagePageCore::Load()
{
    CRegistry& reg = GetRegistry();
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    // Values are copied as stored, without range checks.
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
    // 0 passes and means no limit; for example, -1 fails.
    if (maxSize < 0)
        return "The maximum image size must be 0 (no limit) or more KBytes.";
    return {};
}

void CImagePageCore::Save()
{
    CRegistry& reg = GetRegistry();
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    // Quality is clamped, so 130 becomes 100 and -5 becomes 0; width and size rely on Check
    // instead.
    reg.m_SocialMedia.ImageQuality = std::clamp(quality, 0, 100);
    reg.m_SocialMedia.ImageWidth = width;
    reg.m_SocialMedia.bResample = resample;
    reg.m_SocialMedia.ImageMax = maxSize;
    // Both groups are written, though this page changes only SocialMedia values.
    reg.SaveSocialMedia();
    reg.SaveSailblogs();
}

void CSailblogsPageCore::Load()
{
    CRegistry& reg = GetRegistry();
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    // Loads the Sailblogs type and account, then the social-network credentials, all from the
    // registry object.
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
    // Writes both groups the fields came from.
    reg.SaveSocialMedia();
    reg.SaveSailblogs();
}
