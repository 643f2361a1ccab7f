// The toolkit's internal checks (assertions) in the program: a failed check
// is written to the log and to standard error, never shown as a box, so
// that no input and no fault of ours can stop the program at a dialog.
#pragma once

#include <wx/string.h>

// Installs the handler for the rest of the run; what the toolkit says while
// it reads a settings file is kept from the toolkit's box the same way.
void InstallAssertLogger();

// The line logged for one failed check.
wxString AssertLogLine(const wxString& file, int line, const wxString& function, const wxString& condition,
                       const wxString& message);
