#include "app/assertlogger.h"

#include <cstdio>

#include <wx/debug.h>
#include <wx/log.h>

#include "base/fileutil.h"
#include "settings/toolkitwords.h"

namespace {

// The toolkit's own log target (before the main window installs its log)
// collects what it is given and shows it in a box.
bool IsBoxTarget(const wxLog* target) { return dynamic_cast<const wxLogGui*>(target) != nullptr; }

void LogAssert(const wxString& file, int line, const wxString& function, const wxString& condition,
               const wxString& message)
{
    // A check that fails while its own line is being logged is dropped.
    static thread_local bool inside = false;
    if (inside)
        return;
    inside = true;
    const wxString text = AssertLogLine(file, line, function, condition, message);
    std::fprintf(stderr, "%s\n", fileutil::ToUtf8(text).c_str());
    std::fflush(stderr);
    // The toolkit's own log target (before the main window installs its log)
    // would collect the line and show it in a box: it gets only stderr.
    wxLog* target = wxLog::GetActiveTarget();
    if (target && !IsBoxTarget(target))
        wxLogMessage("%s", text);
    inside = false;
}

} // namespace

wxString AssertLogLine(const wxString& file, int line, const wxString& function, const wxString& condition,
                       const wxString& message)
{
    wxString text = wxString::Format("Internal check failed in %s (%s:%d): %s", function, file, line, condition);
    if (!message.empty())
        text += " - " + message;
    return text;
}

void InstallAssertLogger()
{
    wxSetAssertHandler(LogAssert);
    // What the toolkit says of a settings file it reads goes the same way.
    toolkitwords::SetBoxTargetTest(&IsBoxTarget);
}
