// The windowless side of the mail-file list, the mailbox viewer, the plain
// composer and the spool folder manager: which files are listed and what a
// row holds, how rows compare, the delete walk, the composed message text,
// and the copy and move rules of a drop onto a folder.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <vector>
#include <wx/string.h>

// One row of the mail list: the file's size and four of its headers as
// found in the file (bytes, not decoded), and its full path.
struct CMailInfo {
    std::string size;
    std::string from;
    std::string to;
    std::string date;
    std::string subject;
    wxString path;
};

namespace maillist {

// Every file named "*.?ail" in `folder` and below it, hidden files
// included, in the order the folders are read. Links to folders are not
// followed, so a link loop cannot make the walk endless.
std::vector<wxString> CollectMailFiles(const wxString& folder);

// The row of one file; all fields empty when the file cannot be opened.
CMailInfo ReadMailInfo(const wxString& path);

// The rows shown for `folder`: the collected files that have a sender.
std::vector<CMailInfo> ReadFolder(const wxString& folder);

// Columns: 0 From, 1 To, 2 Subject, 3 Size, 4 Date, 5 Path. `ascending` is
// the list's sort flag (1 ascending, 0 descending). Sizes compare as
// numbers, dates as dates (one that does not parse is the oldest), the
// rest byte by byte.
int CompareRows(const CMailInfo& a, const CMailInfo& b, int column, int ascending);

// The answers of the per-file delete prompt, in the order they are offered.
enum class DeleteAnswer { Delete, Keep, DeleteAll, Cancel };
extern const char* const kDeleteChoices[4];

// Walks `paths` in order, asking `ask` for each file until it answers
// DeleteAll; Cancel ends the walk. Returns the number of files actually
// removed (a file that could not be removed is logged, not counted), or -1
// when `paths` is empty (nothing is asked).
int DeleteFiles(const std::vector<wxString>& paths, const std::function<DeleteAnswer(const wxString&)>& ask);

// The composer's checks: an empty text when both addresses hold an at
// sign, else the message to show (the To field is checked first).
wxString CheckAddresses(const wxString& to, const wxString& from);
// The composed mail: To, From, Date (the moment `when` in UTC, zone
// "-0000"), Subject, an empty line, the body and one line feed.
std::string ComposeText(const std::string& to, const std::string& from, const std::string& subject,
                        const std::string& body, std::time_t when);

// The folder the viewer shows for a choice text under the mail path: the
// outbox ("OutBox") as it is named, a user's mailbox folder as the mail
// services name it (MailboxFolderName), created 0700 when missing (but
// never an outbox the record of sent mail remembers mail in: it is away,
// and is said). Empty when the text is not a safe base name, so no choice
// can reach outside the mail path.
wxString ShownFolder(const wxString& mailPath, const wxString& choice, bool isOutbox);

// Copies `source` into `targetFolder` under its own name, replacing a file
// of that name. The copy is written to a temporary name in the target and
// renamed over the old file, so a failed copy never leaves a cut file.
// A source that already is that file is left alone (true, nothing copied).
bool CopyIntoFolder(const wxString& source, const wxString& targetFolder);

// A drop of `names` on the folder `target` of the tree while `shown` is the
// folder the list shows. Refused (false, nothing copied) when there is no
// target or it is the shown folder; otherwise every file is copied in
// and the drop is refused when any copy failed.
bool DropFiles(const std::vector<wxString>& names, const wxString& target, const wxString& shown);

// The sources that a move onto `target` may remove: those whose copy lies
// in `target` with the same size and that are not themselves that copy.
std::vector<wxString> MovedSources(const std::vector<wxString>& sources, const wxString& target);

} // namespace maillist
