/*
 * Copies the "Mail" group's values out of the registry into a plain struct.
 */
#include "mailservice/mailsettings.h"

#include "settings/registry.h"

MailServiceSettings ReadMailServiceSettings()
{
    CRegistry& reg = GetRegistry();
    // One lock around all fields keeps the copy consistent across concurrent changes.
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    MailServiceSettings s;
    s.smtpport = reg.smtpport;
    s.pop3port = reg.pop3port;
    s.smtplog = reg.smtplog;
    s.poplog = reg.poplog;
    s.transread = reg.transread;
    s.transwrite = reg.transwrite;
    s.transsilent = reg.transsilent;
    return s;
}
