/*
 * Holds the logic for remote mailboxes that needs no window. It covers a table of mailbox presets
 * that the editor applies by index or finds by label, and the checks behind the editor's port
 * field, its OK button and the list's message limit. It also produces the texts of the eight list
 * columns, and the sort order, which compares those texts with the password in clear.
 */
#include "dialogs/mail/remotemail_core.h"

#include "base/fileutil.h"
#include "base/textutil.h"
#include "dialogs/settings/settingssheet_core.h"
#include "platform/deployment.h"

namespace remotemail {

namespace {
const char* const kPortRefusal = "The TCP port must be a number from 1 to 65535.";
} // namespace

// Rows with an empty server keep whatever server the user entered; the others set a fixed host.
// Index order is what ApplyType and FindType use.
const MailboxType kMailboxTypes[9] = {
    {"POP3", "POP3", "", 110, false},
    {"IMAP", "IMAP", "", 143, false},
    {"POP3-SSL", "POP3", "", 995, true},
    {"IMAP-SSL", "IMAP", "", 993, true},
    {"AOL", "IMAP", deploy::kAolImapHost, 143, false},
    {"MSN", "POP3", deploy::kMsnPop3Host, 995, true},
    {"Hotmail", "POP3", deploy::kMsnPop3Host, 995, true},
    {"YaHoo", "POP3", deploy::kYahooPop3Host, 110, false},
    {"ATT", "POP3", deploy::kAttPop3Host, 995, true},
};

void ApplyType(size_t index, t_CRemoteMailInfo& info)
{
    if (index >= std::size(kMailboxTypes))
        return;
    const MailboxType& t = kMailboxTypes[index];
    info.ServerType = t.protocol;
    // An empty server string leaves info.Server unchanged, so picking "POP3" after "AOL" keeps the
    // AOL host.
    if (*t.server)
        info.Server = t.server;
    info.TCPPort = t.port;
    info.SSL = t.ssl;
}

int FindType(const wxString& serverType)
{
    for (size_t i = 0; i < std::size(kMailboxTypes); ++i)
        if (serverType.CmpNoCase(kMailboxTypes[i].label) == 0)
            return static_cast<int>(i);
    return -1;
}

wxString CheckPortText(const wxString& text)
{
    // Text that is only blanks passes as "no value", which CheckMailbox then refuses through its
    // port-is-zero test.
    if (wxString(text).Trim(true).Trim(false).empty() || textutil::WholeInteger(text))
        return wxString();
    return kPortRefusal;
}

wxString MaxMessagesRefusal(const wxString& text)
{
    return NumberRefusal(text, "The maximum number of mail messages to fetch at one time", 0, kMaxMessages);
}

wxString CheckMailbox(const t_CRemoteMailInfo& info)
{
    // Missing fields are checked before the range, so a port of 0 gives "All fields must have
    // values", while 70000 gives the port message.
    if (info.Server.empty() || info.Username.empty() || info.Password.empty() || info.TCPPort <= 0)
        return "All fields must have values";
    if (info.TCPPort > 65535)
        return kPortRefusal;
    if (!CRemoteMailAccounts::IsUsableRecord(info))
        return "No field may hold a line break, and the server name and local user no blank or double quote.";
    return wxString();
}

namespace {

wxString ClearText(const t_CRemoteMailInfo& info, int column)
{
    switch (column) {
    case 0: return info.Enabled ? "YES" : "NO";
    case 1: return info.LocalUser;
    case 2: return info.ServerType;
    case 3: return info.Server;
    case 4: return wxString::Format("%d", info.TCPPort);
    case 5: return info.SSL ? "YES" : "NO";
    case 6: return info.Username;
    case 7: return info.Password;
    default: return wxString();
    }
}

} // namespace

wxString CellText(const t_CRemoteMailInfo& info, int column)
{
    // The password is masked with one asterisk per character, so "secret" shows as "******".
    if (column == 7)
        return wxString('*', info.Password.length());
    return ClearText(info, column);
}

int CompareRows(const t_CRemoteMailInfo& a, const t_CRemoteMailInfo& b, int column, int ascending)
{
    const std::string x = fileutil::ToUtf8(ClearText(a, column));
    const std::string y = fileutil::ToUtf8(ClearText(b, column));
    // Descending swaps the operands instead of negating. The result is clamped to -1, 0 or 1.
    // Ports compare as text, so "1100" sorts before "995", and "NO" before "YES".
    const int c = ascending ? x.compare(y) : y.compare(x);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

} // namespace remotemail
