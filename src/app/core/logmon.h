// The live view of the logs: a thread that polls the application log and,
// when their settings say so, the POP3, SMTP and serial-repeater logs once
// a second and posts the text appended since its last look to the main
// window (EVT_LOG_APPENDED, the text as the event's string). A log is read
// from the file at its path: one in the data folder is let go while that
// is away and opened anew once it is back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <wx/event.h>

#include "base/ownedthread.h"

class CLogMon {
public:
    // Opens the logs (an absent log is created empty) and starts polling.
    // The enable settings are read once, here.
    explicit CLogMon(wxEvtHandler* receiver, int pollMs = 1000);
    // Stops the thread and waits for it, within the join bound; a thread
    // still running then finishes on its own and posts nothing more.
    ~CLogMon();
    CLogMon(const CLogMon&) = delete;
    CLogMon& operator=(const CLogMon&) = delete;

    // Asks the thread to end; a request given before it began is kept.
    // Nothing is posted once this returned.
    void Stop();
    // True while the thread runs.
    bool IsRunning() const { return m_thread.Running(); }

    // One log: its path, its open descriptor and how much has been posted.
    struct Log {
        std::string path;
        int fd = -1;
        bool enabled = false;
        uint64_t position = 0;
        uint64_t emptied = 0; // fileutil::TimesEmptied when last read
    };
    // Appends the text written since the last read, every line end as "\n";
    // false when nothing is new. A log made anew (emptied by its writer,
    // however far it has grown since), or shorter than its position (cut),
    // is read again from its start.
    static bool ReadNewText(Log& log, std::string& pending);
    // Opens a log for reading, creating it empty when it does not exist.
    static bool OpenLogFile(Log& log);
    // Keeps the log on the file at its path: let go while the data folder
    // that holds it is away, opened anew where the file at the path is
    // another than the one held (the folder back, its disk mounted again).
    static void FollowPath(Log& log);

private:
    struct State;
    std::shared_ptr<State> m_state;
    OwnedThread m_thread;
};

// The text of a whole log, each line followed by "\n" (a last line without
// a line end included); "" when the file cannot be opened.
wxString ReadWholeLog(const wxString& path);
wxString ReadAppLogText();
wxString ReadPop3LogText();
wxString ReadSmtpLogText();
wxString ReadVspLogText();
