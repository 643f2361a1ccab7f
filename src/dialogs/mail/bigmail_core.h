// The windowless side of the BigMail list: the sort order of its rows and
// what OK does with the selected messages.
#pragma once

#include "mailrobot/mailbot.h"

namespace bigmail {

// Columns: 0 Size and 3 Date (by the id part) as leading numbers, 1 To,
// 2 From and 4 Subject byte by byte. `ascending` 1 sorts up, 0 down.
int CompareEntries(const BigMailEntry& a, const BigMailEntry& b, int column, int ascending);

// The Action radio box.
enum Action { ServerDelete = 0, DropFromList = 1, Retrieve = 2 };

// Queues the requests of `action` for the selection (message id -> user)
// and drops from the stored list the entries whose request was written
// (all of them for DropFromList). False when some request could not be
// written; those entries stay in the list.
bool CarryOut(int action, const CMapStringToString& selection, CMailBot& bot);

} // namespace bigmail
