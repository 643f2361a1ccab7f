// The one way the program makes a folder of its own: the data folder and
// what the seed holds, the outbox and the mailboxes, the temporary and
// transfer folders, the mail programs' folders, and a folder it fills with
// files received. A folder the record of sent mail (CSentRecord) remembers
// a file in is never made: it is away (renamed aside, on a disk not
// mounted), not empty. Made anew, it would be listed empty; the mail taken
// from it would go again once it is back. Left missing, the transfer names
// it.
#pragma once

#include <string>

namespace datafolders {

enum class Parents {
    kNo,   // only the folder itself; the one above it must be there
    kMade, // the missing folders above it too
};

// Whether `folder` may be made: it is not in the data folder while that is
// away (DataFolderAway: not there, or an empty mount point), and the record
// of sent mail in `transferDir` remembers no file inside it, by their names
// alone. Nothing is remembered
// when there is no record, or one that does not read whole (the transfer
// holds every sending folder back then, naming it).
bool MayMake(const std::string& folder, const std::string& transferDir);

// Makes `folder`, owner-only, where it is missing (with the missing folders
// above it, where `parents` says so), unless MayMake refuses the topmost
// folder to make. "" when it is a folder now; else why not (the data
// folder away is named with why).
std::string Make(const std::string& folder, const std::string& transferDir, Parents parents = Parents::kNo);
// The same with the transfer folder the settings name (CInit).
std::string Make(const std::string& folder, Parents parents = Parents::kNo);

// Make(folder, Parents::kMade), then the folder owner-only also where it
// was there already: true when it is a folder now.
bool MakePrivate(const std::string& folder);

} // namespace datafolders
