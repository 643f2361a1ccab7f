#include "dialogs/settings/sailblogspage_core.h"

#include "settings/registry.h"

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
