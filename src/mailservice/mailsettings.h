// The settings of group "Mail" that the local mail service reads, taken in
// one place from the settings object (a copy taken under the settings lock).
#pragma once

struct MailServiceSettings {
    long smtpport = 2500;
    long pop3port = 1100;
    bool smtplog = false;
    bool poplog = false;
    bool transread = false;
    bool transwrite = false;
    bool transsilent = false;
};

// A copy of the current values, taken under the settings lock.
MailServiceSettings ReadMailServiceSettings();
