// The program's handler of the toolkit's internal checks: a failed check is
// logged, never shown in a box, on the main thread and on a worker.
#include <gtest/gtest.h>
#include <thread>
#include <wx/debug.h>
#include <wx/log.h>

#include "app/assertlogger.h"

namespace {

// Takes the log lines as the main window's log would.
class Collect : public wxLog {
public:
    wxString text;

protected:
    void DoLogTextAtLevel(wxLogLevel, const wxString& msg) override { text += msg + "\n"; }
};

// The toolkit's own target, which would show what it collects in a box.
class BoxLog : public wxLogGui {
public:
    int records = 0;

protected:
    void DoLogRecord(wxLogLevel, const wxString&, const wxLogRecordInfo&) override { ++records; }
};

struct Handler {
    Handler() : previous(wxSetAssertHandler(nullptr)) { InstallAssertLogger(); }
    ~Handler() { wxSetAssertHandler(previous); }
    wxAssertHandler_t previous;
};

} // namespace

TEST(AssertLogger, LineNamesTheCheck)
{
    EXPECT_EQ(AssertLogLine("src/common/fileconf.cpp", 1815, "wxFileConfigEntry", "!strName.empty()", ""),
              "Internal check failed in wxFileConfigEntry (src/common/fileconf.cpp:1815): !strName.empty()");
    EXPECT_EQ(AssertLogLine("f.cpp", 1, "F", "c", "why"), "Internal check failed in F (f.cpp:1): c - why");
}

TEST(AssertLogger, FailedCheckIsLoggedNotShown)
{
    Handler handler;
    Collect* collect = new Collect;
    wxLog* old = wxLog::SetActiveTarget(collect);

    wxFAIL_MSG("probe on the main thread");
    std::thread worker([] { wxFAIL_MSG("probe on a worker"); });
    worker.join();
    wxLog::FlushActive(); // a worker's lines reach the main thread's target here
    EXPECT_NE(collect->text.find("Internal check failed"), wxString::npos) << collect->text;
    EXPECT_NE(collect->text.find("probe on the main thread"), wxString::npos) << collect->text;
    EXPECT_NE(collect->text.find("probe on a worker"), wxString::npos) << collect->text;

    // Before the window's log exists the toolkit's own target is active:
    // it gets nothing (it would show a box), the line goes to stderr only.
    BoxLog* box = new BoxLog;
    wxLog::SetActiveTarget(box);
    wxFAIL_MSG("probe before the window");
    EXPECT_EQ(box->records, 0);

    wxLog::SetActiveTarget(old);
    delete box;
    delete collect;
}
