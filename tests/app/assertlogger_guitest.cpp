// The program's handler of the toolkit's internal checks: a failed check is
// logged, never shown in a box, on the main thread and on a worker; so is
// what the toolkit says of a settings file it reads.
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <wx/debug.h>
#include <wx/log.h>

#include "app/assertlogger.h"
#include "settings/inibase.h"
#include "settings/registrybase.h"
#include "support/testenv.h"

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

namespace {

// A settings file with a group written twice, the later group naming a key
// the earlier one names too (a port appended by hand), and one of its own.
constexpr const char* kWrittenTwice = "[Mail]\nsmtpport=2525\npop3port=1110\n[Gateway]\nusername=Skipper\n"
                                      "[Mail]\nsmtpport=2600\nrelay=1\n";

enum class Reader { IniFile, SettingsFile };

struct ReadRow {
    const char* name;
    Reader reader;
};

void PrintTo(const ReadRow& row, std::ostream* out) { *out << row.name; }

// Reads the file as `reader` does: the values of the doubled group.
std::vector<wxString> ReadDoubled(Reader reader, const std::string& path)
{
    const wxString file = wxString::FromUTF8(path);
    std::vector<wxString> values;
    if (reader == Reader::IniFile) {
        CIniBase ini(file);
        for (const char* key : {"smtpport", "pop3port", "relay"})
            values.push_back(ini.ReadIniValue("Mail", key).value_or("(none)"));
    } else {
        CRegistryBase settings(file);
        for (const char* key : {"smtpport", "pop3port", "relay"})
            values.push_back(settings.GetString("Mail", key, "(none)"));
    }
    return values;
}

class SettingsFileWrittenTwice : public ::testing::TestWithParam<ReadRow> {};

} // namespace

// Read before the window's log exists, the file gives the toolkit's own
// target nothing (it would show a box and hold the start); read once the
// window's log is there, the failed check and the warning of the key are in
// it. Either way each key reads as the line written last says.
TEST_P(SettingsFileWrittenTwice, IsReadAsTheLaterLinesSayAndLoggedNotShown)
{
    Handler handler;
    const std::string path = testenv::Home() + "/settings-written-twice";
    testenv::WriteText(path, kWrittenTwice);
    const std::vector<wxString> expected{"2600", "1110", "1"};

    BoxLog* box = new BoxLog;
    wxLog* old = wxLog::SetActiveTarget(box);
    EXPECT_EQ(ReadDoubled(GetParam().reader, path), expected);
    wxLog::FlushActive();
    EXPECT_EQ(box->records, 0) << "the toolkit's target got what it shows in a box";

    Collect* collect = new Collect;
    wxLog::SetActiveTarget(collect);
    EXPECT_EQ(ReadDoubled(GetParam().reader, path), expected);
    wxLog::FlushActive();
    EXPECT_NE(collect->text.find("Internal check failed in SetLine"), wxString::npos) << collect->text;
    EXPECT_NE(collect->text.find("entry 'smtpport' appears more than once"), wxString::npos) << collect->text;
    EXPECT_EQ(collect->text.find("/proc/self/fd"), wxString::npos) << collect->text;

    wxLog::SetActiveTarget(old);
    delete collect;
    delete box;
}

INSTANTIATE_TEST_SUITE_P(Readers, SettingsFileWrittenTwice,
                         ::testing::Values(ReadRow{"IniFile", Reader::IniFile},
                                           ReadRow{"SettingsFile", Reader::SettingsFile}),
                         [](const ::testing::TestParamInfo<ReadRow>& info) { return std::string(info.param.name); });
