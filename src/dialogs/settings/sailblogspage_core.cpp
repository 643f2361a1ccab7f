/*
 * Copies the Social Media page's nine values between the core and the registry's Sailblogs and
 * SocialMedia groups, under the settings lock. One list of pairs serves both directions: LoadField
 * copies toward the page, SaveField toward the registry.
 */
#include "dialogs/settings/sailblogspage_core.h"

#include "dialogs/settings/storedfields.h"
#include "settings/registry.h"

namespace {

template <class Pair> void Fields(CSailblogsPageCore& page, CRegistry& reg, Pair pair)
{
    pair(page.pro, reg.m_Sailblogs.bPro);
    pair(page.remoteEmail, reg.m_Sailblogs.RemoteEmail);
    pair(page.secret, reg.m_Sailblogs.Secret);
    pair(page.dbEmail, reg.m_SocialMedia.dbEmail);
    pair(page.linkedInToken, reg.m_SocialMedia.linkedInToken);
    pair(page.linkedInSecret, reg.m_SocialMedia.linkedInSecret);
    pair(page.twitterToken, reg.m_SocialMedia.twitterToken);
    pair(page.twitterSecret, reg.m_SocialMedia.twitterSecret);
    pair(page.bypassBigMail, reg.m_SocialMedia.bBypassBigMail);
}

} // namespace

void CSailblogsPageCore::Load()
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    Fields(*this, GetRegistry(), LoadField);
}

void CSailblogsPageCore::Save()
{
    CRegistry& reg = GetRegistry();
    // The lock spans the copy and both group writes.
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    Fields(*this, reg, SaveField);
    reg.SaveSocialMedia();
    reg.SaveSailblogs();
}
