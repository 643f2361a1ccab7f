/*
 * Reads and writes the Mail Filtering values: three Misc settings from the registry object, and
 * the outgoing whitelist through CFilterPageCore.
 */
#include "dialogs/settings/mailfilterpage_core.h"

#include <algorithm>

#include "mailservice/filterpage_core.h"
#include "settings/registry.h"

void CMailFilterPageCore::Load()
{
    CRegistry& reg = GetRegistry();
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    useWhitelistOnSend = reg.usewhitelistonsend;
    allowPlusBigmailOnSend = reg.allowplusbigmailonsend;
    // A stored notice mode outside 0..2, such as 5, is shown as the first choice.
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
    // The list is written after the settings lock is released; Load reads it while holding the
    // lock.
    CFilterPageCore file;
    file.m_whitelist = whitelist;
    file.SaveWhitelist();
}
