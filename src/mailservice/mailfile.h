// Mail files and mail folders: naming new mail files, writing them so that
// they appear complete and never over another file, the lookups of local
// users and aliases, copying a mail file into a mailbox folder, the
// "Forward-Path: " line of outbox files and the service-log timestamp.
//
// A mail file holds one message: header lines, an empty line, the body;
// every line ends with a single "\n". Names are "%s%08X%03X%06X.Mail"
// (folder, time, seed, counter). Readers take "*.Mail" (POP3) or "*.?ail"
// (transfer, outbox watcher, mail views), so a name with a further suffix
// such as ".In" is never picked up while it is being written.
//
// Every function here may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <wx/string.h>

class CMailConfig;

// The full path of a new mail file in `folder`: the folder with a trailing
// separator, the time in seconds, the seed (a random number when it is 0)
// and the value of a process-wide counter taken under a lock, so that no
// two calls of one process give the same name. The file is not created.
wxString MakeMailFileName(const wxString& folder, int32_t seed);
// A seed for MakeMailFileName from the system's random source (positive,
// never 0): for files whose names must differ from those of any earlier
// run of the program, also one started within the same second.
int32_t FreshMailSeed();

// Creates a new mail file holding `data`: the text is written and synced
// under a temporary name ending in ".In" and then given a name from
// `nextName` without replacing any file there; a name that is taken makes
// it ask for the next one. Returns the final path, or nothing when the file
// could not be written. The file is owner-only.
std::optional<wxString> WriteMailFileExclusive(const std::function<wxString()>& nextName, std::string_view data);
// The same with names from MakeMailFileName(folder, seed).
std::optional<wxString> WriteNewMailFile(const wxString& folder, int32_t seed, std::string_view data);
// Whether `path` is the temporary file of a mail being written (".In"). One
// that a kill left named by a broken-off placing is no writer's to place
// again: its sender, told nothing, sends the mail anew
// (fileutil::SettlePlacings drops it).
inline bool IsMailBeingWritten(const std::string& path) { return path.ends_with(".In"); }
// Whether `name` is one a mail is written under before it gets its own:
// a new mail file's name (upper-case hex digits, ".Mail") and ".In".
bool IsMailWrittenAsideName(std::string_view name);
// Settles what a kill left in a mail folder (a mailbox, the outbox): the
// placings it broke off (fileutil::SettlePlacings), and each mail written
// aside that no writer holds any more (fileutil::RemoveUnheld; the writers
// here create theirs by fileutil::CreateExclusiveHeld): its sender, told
// nothing, sends it anew. How many were settled.
int SettleMailFolder(const std::string& folder);
// Whether `name`, met in a mail folder, is one SettleMailFolder acts on: a
// reader whose look at the folder met none has nothing to settle there.
bool SettlesInMailFolder(std::string_view name);
// SettleMailFolder for the outbox and every mailbox folder under
// `mailPath` (its real folders and theirs, never through a link): at the
// start of the servers that write into them.
void SettleMailFolders(const wxString& mailPath, const wxString& outboxPath);

// The path of "Pelmo.Ini" that the lookups below read, recorded by the local
// SMTP service when it is created. Before that (and in the start-up mode
// without local servers) they read the application's own "Pelmo.Ini".
void RecordMailIniPath(const wxString& path);
wxString RecordedMailIniPath();

// The lookups read the configuration of the recorded "Pelmo.Ini"; the
// forms with a configuration use that one instead.
//
// True when `name` is one of the users of the users file, letter case
// ignored. Missing entries are no users.
bool IsMailUser(const wxString& name);
bool IsMailUser(const CMailConfig& config, const wxString& name);

// The local name that receives the mail of `name` by the alias file, or
// empty text when it has none.
wxString GetMailAlias(const wxString& name);
wxString GetMailAlias(const CMailConfig& config, const wxString& name);

// Copies the mail file into the mailbox folder of the local name ("user" or
// "user+sub"; the folder name is in lower case), creating missing folder
// levels, under the file's own name; a file of that name there is replaced
// by a complete copy. False when the folder or the copy could not be made.
bool CopyToMailbox(const wxString& localName, const wxString& mailFile);
bool CopyToMailbox(const CMailConfig& config, const wxString& localName, const wxString& mailFile);

// The first line of an outbox file whose message also goes to recipients
// that are not local: "Forward-Path: " and the recipients, each as
// "<local@domain>" in lower case, joined by "," with no blank, then "\n".
// The recipients are (local part, domain) pairs in the order given.
std::string MakeForwardPathLine(const std::vector<std::pair<std::string, std::string>>& recipients);

// The local time as "%d/%m/%Y %H:%M:%S", for the service logs.
wxString LogTimestamp();

// The name of a user's mailbox folder: the user name in lower case, so that
// a user addressed or logging in with other capitals reaches the same
// folder. Only the letters A-Z change, whatever the locale: the sub-account
// keys and the folders already on disk were made so, and the SMTP and POP3
// services, the transfer's delivery and the dialogs must all find the same
// folder for a name such as "Ärzte". Every place that turns a user name
// into a mailbox folder name calls this.
wxString MailboxFolderName(const wxString& name);
// True when `name` can be one level of a mailbox folder: not empty, no
// leading ".", no "/", "\\" or control characters.
bool IsMailboxName(const wxString& name);
// True when a user's mailbox folder of this name would be one of the data
// folder's own entries: the program's folders ("tmp", "OutBox", "Refused",
// as "Pelmo.Ini" names the first two, and the others it makes), the mail
// programs' folders, its stores, tables and logs ("users.ini",
// "xsubacc.dat", ...). Letter case ignored.
bool IsDataFolderEntry(const wxString& name);
// What the dialogs say when they refuse such a user name.
wxString DataFolderEntryRefusal(const wxString& name);
// The mailbox folder of a user ("user") or sub-account ("user+sub") under
// `base`, ending with a separator: the name in lower case, each missing
// level created owner-only, a level that is not a real folder (a symbolic
// link, a file) refused. Empty when the name cannot be a folder name or a
// level cannot be made; `why`, when given, then says which and why.
wxString MailboxFolder(const wxString& base, const wxString& name, wxString* why = nullptr);
