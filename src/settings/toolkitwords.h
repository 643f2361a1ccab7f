// What the toolkit says while it reads a settings file (a failed internal
// check, a warning of a group or key written twice): logged, never shown in
// a box, so that no file the user edited holds a start at a dialog.
#pragma once

#include <utility>
#include <vector>

#include <wx/log.h>
#include <wx/string.h>

namespace toolkitwords {

// Whether a log target shows what it is given in a box (the toolkit's own
// target, active until the window's log replaces it). The program installs
// its test; without one no target counts as such.
using BoxTargetTest = bool (*)(const wxLog* target);
void SetBoxTargetTest(BoxTargetTest test);
bool ShowsInABox(const wxLog* target);

// Logs one line of the toolkit's at its level: to the active target where
// that is the window's log (or any other that shows no box), else to
// standard error alone.
void Log(wxLogLevel level, const wxString& text);

} // namespace toolkitwords

// Holds what the toolkit logs on this thread while it lives, and logs it when
// it goes (toolkitwords::Log), each `read` in it replaced by `name` (a file
// read under another name: the descriptor's path in /proc).
class ToolkitWordsOfAFile : public wxLog {
public:
    explicit ToolkitWordsOfAFile(const wxString& read = wxString(), const wxString& name = wxString());
    ~ToolkitWordsOfAFile() override;
    ToolkitWordsOfAFile(const ToolkitWordsOfAFile&) = delete;
    ToolkitWordsOfAFile& operator=(const ToolkitWordsOfAFile&) = delete;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;

private:
    const wxString m_read, m_name;
    const bool m_main;
    wxLog* const m_old;
    std::vector<std::pair<wxLogLevel, wxString>> m_records;
};
