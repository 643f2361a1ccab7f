// Recursive folder copy.
#pragma once

#include <functional>
#include <wx/string.h>

// What becomes of a file the destination already holds.
enum class CopyExisting {
    kReplace, // the source's file takes its place
    kKeep     // it stays as it is, and so does anything else there under a
              // name of the source's: only what is missing is copied, and a
              // folder is filled in only where it is a real folder
};

// Copy the folder `source` into `destination` (either may end with "/").
// Every entry is copied, hidden ones included; a file already in the
// destination is replaced (or kept, with CopyExisting::kKeep), other
// destination files are kept. Folders that are created are owner-only
// (0700). A symbolic link to a folder is not followed (it is logged and
// left out). Returns false, with an error in the log, when the source
// folder does not exist, or the destination does not and `mayMake` does not
// allow it; otherwise true, whatever became of the single copies (their
// failures are logged). A folder the destination lacks is made only where
// `mayMake` (when given) allows it for its path in the destination: else it
// is left out, and so is what the source holds in it.
bool wxCopyDir(const wxString& source, const wxString& destination, CopyExisting existing = CopyExisting::kReplace,
               const std::function<bool(const wxString& folder)>& mayMake = {});
