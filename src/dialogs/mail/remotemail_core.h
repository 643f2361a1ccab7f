// The windowless side of the remote mailbox list and its editor: the
// mailbox type presets, the editor's checks, the list's cell texts and
// sort order, and the list's changes to a store held in memory until OK.
#pragma once

#include <vector>
#include <wx/string.h>

#include "mailrobot/remotemailaccounts.h"

namespace remotemail {

struct MailboxType {
    const char* label;
    const char* protocol;
    const char* server; // "" for none
    int port;
    bool ssl;
};
extern const MailboxType kMailboxTypes[9];

// Applies row `index` of the type table: protocol, port and SSL always,
// the server only when the row has one.
void ApplyType(size_t index, t_CRemoteMailInfo& info);
// The type row whose label equals `serverType` ignoring case, or -1.
int FindType(const wxString& serverType);

// The editor's port field: empty (no value, which CheckMailbox refuses) or
// a whole number (whose range CheckMailbox checks) passes; any other text
// ("abc", "110x") gives the message.
wxString CheckPortText(const wxString& text);
// The list's "Maximum number of mail messages to fetch at one time": a
// number from 0 to kMaxMessages, else the message.
inline constexpr int kMaxMessages = 9999;
wxString MaxMessagesRefusal(const wxString& text);

// The editor's OK check: empty when the mailbox can be stored, else the
// message to show.
wxString CheckMailbox(const t_CRemoteMailInfo& info);

// The text of column 0..7 as the list shows it (the password masked).
wxString CellText(const t_CRemoteMailInfo& info, int column);
// Sorting compares the texts the cells would show in clear, byte by byte;
// `ascending` 1 sorts up, 0 down.
int CompareRows(const t_CRemoteMailInfo& a, const t_CRemoteMailInfo& b, int column, int ascending);

} // namespace remotemail
