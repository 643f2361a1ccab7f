// Test environment shared by every core test program: each process runs in
// its own temporary HOME with its own data folder, the application and
// vendor names of the program, a fake application context and a notifier
// that records its messages. Every test starts afresh: an empty HOME, an
// empty data folder, the settings at their defaults, a context and a
// notifier without the previous test's traces.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/appcontext.h"
#include "platform/notifier.h"
#include "tools.h"

namespace testenv {

class FakeAppContext : public AppContext {
public:
    wxString dataDir, iniFile, netIniFile, appDir, resourcesDir, snapshotFile;
    std::atomic<bool> busy{false};
    std::atomic<int> startRequests{0};
    std::atomic<int> showRequests{0};
    std::atomic<int> timerStarts{0};
    std::atomic<int> serverRestarts{0};
    std::atomic<int> helpRequests{0};
    bool helpShown = true; // what ShowHelpContents answers
    std::mutex runMutex;
    std::vector<std::string> runCalls; // "program|argument|workdir"
    std::atomic<bool> holdsLink{false};
    std::mutex signalMutex;
    std::vector<int> signals; // gateway signals in the order sent

    wxString DataDir() const override { return dataDir; }
    wxString IniFile() const override { return iniFile; }
    wxString NetIniFile() const override { return netIniFile; }
    wxString AppDir() const override { return appDir; }
    wxString ResourcesDir() const override { return resourcesDir; }
    wxString SnapshotFile() const override { return snapshotFile; }
    bool IsBusy() const override { return busy.load(); }
    void PostStartTransfer() override { ++startRequests; }
    void PostShowWindow() override { ++showRequests; }
    bool RunOnMainThread(const wxString& program, const wxString& argument, const wxString& workDir) override;
    wxEvtHandler* eventSink = nullptr; // set by tests that pump the workers' events
    wxEvtHandler* EventSink() const override { return eventSink; }
    void SignalLocal(int signal) override
    {
        std::lock_guard<std::mutex> lock(signalMutex);
        signals.push_back(signal);
    }
    bool HoldsLink() const override { return holdsLink.load(); }
    bool ShowHelpContents() override
    {
        ++helpRequests;
        return helpShown;
    }
    std::vector<int> Signals()
    {
        std::lock_guard<std::mutex> lock(signalMutex);
        return signals;
    }
    void ClearSignals()
    {
        std::lock_guard<std::mutex> lock(signalMutex);
        signals.clear();
    }
    void StartUpdateTimer() override { ++timerStarts; }
    void RestartServers() override { ++serverRestarts; }
};

class RecordingNotifier : public Notifier {
public:
    struct Box {
        std::string caption, text;
    };
    void Message(const wxString& text, const wxString& caption) override;
    bool Confirm(const wxString& text, bool defaultAnswer, const wxString& caption) override;
    void Fatal(const wxString& text, const wxString& caption) override;
    std::vector<Box> Boxes();
    void Clear();

private:
    std::mutex m_mutex;
    std::vector<Box> m_boxes;
};

FakeAppContext& Context();
RecordingNotifier& Notices();

// The temporary HOME of this process and its data folder (no trailing "/");
// both are emptied before each test.
const std::string& Home();
const std::string& DataDir();

bool Exists(const std::string& path);
// True when no temporary file of an atomic save ("*.tmp") is left in the folder.
bool NoTempFiles(const std::string& folder);
// Files (not folders) directly in a folder, sorted by name.
std::vector<std::string> ListFiles(const std::string& folder);
// The files below `folder` this process holds open, sorted.
std::vector<std::string> HeldOpenBelow(const std::string& folder);
// A pulled stick's folder (`aside`) mounted again at `folder`, where nothing
// or the empty mount point is: its files all appear at once, under other
// file numbers, as a new mount gives them. A copy made in place would let a
// running program see the folder half there and write into it meanwhile.
void MountAgain(const std::string& aside, const std::string& folder);
// The stick of `folder` pulled and put back over and over on a thread of
// its own, each time in one step (the folder swapped with an empty mount
// point beside it), with a moment in now and then, until Stop or the end of
// the object, which leave the folder in its place.
class StickComingAndGoing {
public:
    explicit StickComingAndGoing(const std::string& folder);
    ~StickComingAndGoing();
    StickComingAndGoing(const StickComingAndGoing&) = delete;
    StickComingAndGoing& operator=(const StickComingAndGoing&) = delete;
    void Stop();

private:
    std::string m_folder, m_mountPoint;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Bytes as upper-case hexadecimal pairs separated by blanks ("00 0A FF").
std::string Hex(const std::string& bytes);

// Run a command line through /bin/sh, capturing standard output. Tests use
// this to reach the real outside tools (bzip2, curl, md5sum...).
struct RunResult {
    int status;
    std::string out;
};
RunResult Run(const std::string& command);
// Quote a text for /bin/sh.
std::string ShellQuote(const std::string& s);
// Run a program (argv[0] a path) with an argument vector, no shell,
// capturing standard output.
RunResult RunProgram(const std::vector<std::string>& argv);
// Run the Python interpreter the build found (never whatever "python3" comes
// first on PATH) with a script file from the tests folder and arguments.
RunResult Python(const std::string& scriptRelativeToTests, const std::vector<std::string>& args);
// Run that interpreter with -c, inline code and arguments.
RunResult PythonCode(const std::string& code, const std::vector<std::string>& args = {});

// Waits up to `ms` for a child process to end and reaps it: its wait
// status as waitpid gives it, -2 while it still runs, -1 when it is no
// child of this process.
int WaitChild(pid_t pid, int ms);

// Runs `work` in a child process that has lost the powers by which root
// reads, writes and removes past any file mode or owner (as setpriv
// --inh-caps=-dac_override,-dac_read_search,-fowner would leave it), so
// that a file or folder mode holds for it as for any other user. Returns
// the child's exit code (what `work` returned), or -1 when the child could
// not run it (the powers could not be dropped, or it ended otherwise).
int InChildWithoutFilePowers(const std::function<int()>& work);

// Runs `work` on a thread of its own and waits for its end, at most
// `bound`: for a call that something else (a stop, a timeout, a cancel) is
// to end long before what it waits on would end by itself. A call still
// running at the bound ends the test program with a message, as what it
// uses goes with the test.
void WaitForEnd(std::chrono::milliseconds bound, const std::function<void()>& work, const char* what);

// The process's settings object takes the entries of a settings file
// holding `text` and reads its members from them, as at a program start
// with that file.
void LoadSettingsFile(const std::string& text);

// Seed the data folder with a Pelmo.Ini naming the users and passwords files
// (and an optional extra text appended to it).
void SeedPelmoIni(const std::string& extra = "");

// The environment every test program installs in its main(): temporary
// HOME and data folder, application names, fake context and notifier.
::testing::Environment* MakeEnvironment();

} // namespace testenv
