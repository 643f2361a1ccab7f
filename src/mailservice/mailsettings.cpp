#include "mailservice/mailsettings.h"

#include "settings/registry.h"

MailServiceSettings ReadMailServiceSettings()
{
    CRegistry& reg = GetRegistry();
    MailServiceSettings s;
    s.smtpport = reg.GetLong("Mail", "smtpport", s.smtpport);
    s.pop3port = reg.GetLong("Mail", "pop3port", s.pop3port);
    s.smtplog = reg.GetBool("Mail", "smtplog", s.smtplog);
    s.poplog = reg.GetBool("Mail", "poplog", s.poplog);
    s.transread = reg.GetBool("Mail", "transread", s.transread);
    s.transwrite = reg.GetBool("Mail", "transwrite", s.transwrite);
    s.transsilent = reg.GetBool("Mail", "transsilent", s.transsilent);
    return s;
}
