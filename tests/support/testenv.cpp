/*
 * Sets up one temporary HOME per test process and resets it before each test, and provides the
 * helpers the tests use to inspect files, fake a removable stick, run child processes and call
 * outside programs. Environment::SetUp runs once. It creates the HOME folder, starts wxWidgets,
 * derives the data folder and installs a FakeAppContext and a RecordingNotifier. MakeEnvironment
 * also appends FreshStart, which empties HOME and restores the context, notifier and settings
 * before every test. The globals below are shared by all of these, so Context(), Notices(), Home()
 * and DataDir() are meaningful only after SetUp has run.
 */
#include "testenv.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <linux/capability.h>
#include <netinet/in.h>
#include <random>
#include <spawn.h>
#include <sstream>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

#include "platform/appcontext.h"
#include "settings/registry.h"
#include "transfer/osdialservice.h"
#include "transfer/sendingfolder.h"

namespace fs = std::filesystem;

namespace testenv {

namespace {
// Set once in Environment::SetUp and never replaced, so Context() and Notices() may be used only
// after SetUp has run.
FakeAppContext* g_ctx = nullptr;
RecordingNotifier* g_notices = nullptr;
std::string g_home;
std::string g_data;
} // namespace

bool FakeAppContext::RunOnMainThread(const wxString& program, const wxString& argument, const wxString& workDir)
{
    std::lock_guard<std::mutex> lock(runMutex);
    // Each call is stored as program, argument and workDir joined by "|", for example
    // "prog|arg|/tmp". Nothing is run, and the call always reports success.
    runCalls.push_back(std::string((program + "|" + argument + "|" + workDir).utf8_str()));
    return true;
}

void RecordingNotifier::Message(const wxString& text, const wxString& caption)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The caption goes first because Box is declared {caption, text}.
    m_boxes.push_back({std::string(caption.utf8_str()), std::string(text.utf8_str())});
}

bool RecordingNotifier::Confirm(const wxString& text, bool defaultAnswer, const wxString& caption)
{
    // A confirmation is recorded like a message and answered with the caller's default, as a user
    // who accepts it would answer.
    Message(text, caption);
    return defaultAnswer;
}

void RecordingNotifier::Fatal(const wxString& text, const wxString& caption) { Message(text, caption); }

std::vector<RecordingNotifier::Box> RecordingNotifier::Boxes()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy taken under the lock, so the caller can inspect it while other threads keep
    // adding boxes.
    return m_boxes;
}

void RecordingNotifier::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_boxes.clear();
}

FakeAppContext& Context() { return *g_ctx; }
RecordingNotifier& Notices() { return *g_notices; }
const std::string& Home() { return g_home; }
const std::string& DataDir() { return g_data; }

bool Exists(const std::string& path)
{
    std::error_code ec;
    // symlink_status does not follow links, so a dangling symlink counts as existing. Any error
    // leaves an unknown status, for which exists gives false.
    return fs::exists(fs::symlink_status(path, ec));
}

bool NoTempFiles(const std::string& folder)
{
    // Only regular files returned by ListFiles are checked. A name must be longer than the suffix
    // to count, so a file named just ".tmp" passes.
    for (const std::string& name : ListFiles(folder))
        if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".tmp") == 0)
            return false;
    return true;
}

std::vector<std::string> ListFiles(const std::string& folder)
{
    std::vector<std::string> out;
    std::error_code ec;
    // With the error_code overload, a missing folder yields the end iterator, so the result is
    // simply empty.
    for (auto& e : fs::directory_iterator(folder, ec))
        if (e.is_regular_file())
            out.push_back(e.path().filename().string());
    // Sorted so that tests can compare the result with a fixed list whatever order the directory
    // gives.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> HeldOpenBelow(const std::string& folder)
{
    std::vector<std::string> held;
    std::error_code ec;
    // Each entry is a symlink whose target is the path of what that descriptor refers to.
    for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code link;
        const std::string target = fs::read_symlink(e.path(), link).string();
        // The "/" added to the folder keeps a sibling such as "a" from matching "ab/x". A
        // descriptor whose link cannot be read, for example one closed since the listing, is
        // skipped.
        if (!link && target.starts_with(folder + "/"))
            held.push_back(target);
    }
    std::sort(held.begin(), held.end());
    return held;
}

void MountAgain(const std::string& aside, const std::string& folder)
{
    // The copy is made under a staging name beside the folder, so that the folder appears only
    // through the single rename that follows.
    const std::string staged = folder + ".mounting";
    fs::copy(aside, staged, fs::copy_options::recursive);
    // An empty folder in the way is replaced with the rest.
    fs::rename(staged, folder);
    // The pulled copy is removed only after the new folder is in place.
    fs::remove_all(aside);
}

StickComingAndGoing::StickComingAndGoing(const std::string& folder)
    : m_folder(folder), m_mountPoint(folder + ".mountpoint")
{
    // RENAME_EXCHANGE needs both names to exist. This folder starts empty, so swapping it in
    // leaves an empty folder at m_folder.
    fs::create_directory(m_mountPoint);
    m_thread = std::thread([this] {
        bool out = false;
        const auto swap = [&] {
            // The exchange is atomic, so at every instant either the whole folder or the empty
            // mount point sits at m_folder. `out` is true while the real folder is under the mount
            // point's name, and it flips only when a swap succeeds.
            if (::renameat2(AT_FDCWD, m_folder.c_str(), AT_FDCWD, m_mountPoint.c_str(), RENAME_EXCHANGE) == 0)
                out = !out;
        };
        using Clock = std::chrono::steady_clock;
        while (!m_stop) {
            // Pulled and put back as fast as a hand could never do it for a
            // while, then left in for a moment: the sessions meet the stick
            // going at every step, and whole sessions still happen however
            // busy the machine is.
            for (const auto until = Clock::now() + std::chrono::milliseconds(2); !m_stop && Clock::now() < until;) {
                swap();
                std::this_thread::yield();
            }
            // Also runs once m_stop is set, and that is how Stop leaves the folder at its own
            // name. The bound of 1000 keeps a swap that keeps failing from holding the thread
            // forever.
            for (int tries = 0; out && tries < 1000; ++tries)
                swap();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
}

StickComingAndGoing::~StickComingAndGoing()
{
    // Stop can be called twice: after the first join the thread is no longer joinable.
    Stop();
}

void StickComingAndGoing::Stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

std::string Hex(const std::string& bytes)
{
    std::string out;
    char buf[4];
    for (unsigned char c : bytes) {
        // Each byte takes three characters, two digits and a blank, and buf holds those plus the
        // terminator.
        snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    // Drops the blank after the last pair. For example "\x00\x0a" gives "00 0A", and an empty
    // input gives "".
    if (!out.empty())
        out.pop_back();
    return out;
}

std::string ShellQuote(const std::string& s)
{
    std::string out = "'";
    // Inside single quotes sh takes every character literally. An embedded quote is written as
    // '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s'.
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

namespace {

// Drops CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH and CAP_FOWNER from this
// process: effective, permitted, inheritable and the bounding set.
bool DropFilePowers()
{
    const int caps[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER};
    // Dropping from the bounding set needs CAP_SETPCAP. EPERM is tolerated so that the three sets
    // below are still cleared; any other error gives up.
    for (int cap : caps)
        if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno != EPERM)
            return false;
    // Version 3 uses two 32-bit data words, and pid 0 means the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    for (int cap : caps) {
        // The word is cap / 32 and the bit is cap % 32; for example CAP_DAC_READ_SEARCH (2) is bit
        // 4 of data[0].
        const __u32 bit = 1u << (cap % 32);
        data[cap / 32].effective &= ~bit;
        data[cap / 32].permitted &= ~bit;
        data[cap / 32].inheritable &= ~bit;
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

} // namespace

int InChildWithoutFilePowers(const std::function<int()>& work)
{
    // The powers are dropped in a forked child, so this test process keeps them for later tests.
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    // The child leaves by _exit, which skips the atexit handler from SetUp, so it never removes
    // the HOME the parent still uses.
    if (pid == 0) {
        // 255 means the work was not run: dropping the powers failed or work threw. A work that
        // itself returns 255 is therefore also reported as -1.
        int code = 255;
        try {
            if (DropFilePowers())
                code = work();
        } catch (...) {
        }
        ::_exit(code);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Exit codes 0 to 254 are passed on; an end by signal, or code 255, gives -1.
    return WIFEXITED(status) && WEXITSTATUS(status) != 255 ? WEXITSTATUS(status) : -1;
}

int WaitChild(pid_t pid, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int status = 0;
        // WNOHANG only polls: 0 means the child still runs. The raw status is returned for the
        // caller to decode. With ms 0, a running child is polled once and gives -2.
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return status;
        if (r < 0)
            return -1;
        if (std::chrono::steady_clock::now() >= end)
            return -2;
        // Polls every 20 ms, so the result can come up to about 20 ms after the child ended or
        // after the bound.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void WaitForEnd(std::chrono::milliseconds bound, const std::function<void()>& work, const char* what)
{
    std::promise<void> ended;
    std::future<void> end = ended.get_future();
    // The worker refers to locals of this frame, so returning while it still runs is not possible.
    // That is why the overrun ends the process instead. An exception escaping work ends the
    // program through std::terminate.
    std::thread worker([&] {
        work();
        ended.set_value();
    });
    if (end.wait_for(bound) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not end within %lld ms\n", what, static_cast<long long>(bound.count()));
        std::fflush(stderr);
        // _Exit runs no atexit handlers or destructors, so the stuck thread never meets objects
        // torn down under it. The temporary HOME is left in place.
        std::_Exit(1);
    }
    worker.join();
}

RunResult Run(const std::string& command)
{
    RunResult r{-1, {}};
    // popen runs the line through /bin/sh -c. Only standard output is captured; standard error
    // goes to the test's own.
    FILE* p = ::popen(command.c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    int st = ::pclose(p);
    // pclose gives a wait status. A command ended by a signal gives -1, while the shell's own
    // codes, such as 127 for a command not found, pass through.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

RunResult RunProgram(const std::vector<std::string>& argv)
{
    RunResult r{-1, {}};
    int pipeFds[2];
    // Both ends are close-on-exec, so no program started by the process keeps a stray write end
    // that would hold back the end of file below. dup2 clears the flag on the child's standard
    // output.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be a path. The child gets this process's
    // environment, including the HOME set in SetUp.
    const int err = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (err == 0) {
        // Reads until end of file, which comes once the child closes its standard output or exits,
        // since the parent's write end is already closed. EINTR only repeats the read.
        char buf[4096];
        ssize_t n;
        while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0)
                r.out.append(buf, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
    // If the spawn failed, status stays -1 and out stays empty, and there is no child to reap.
    if (err != 0)
        return r;
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

RunResult Python(const std::string& script, const std::vector<std::string>& args)
{
    // PELMO_PYTHON and PELMO_TEST_DIR come from the build; the script name is joined to the tests
    // folder with "/".
    std::vector<std::string> argv{PELMO_PYTHON, std::string(PELMO_TEST_DIR) + "/" + script};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
}

RunResult PythonCode(const std::string& code, const std::vector<std::string>& args)
{
    std::vector<std::string> argv{PELMO_PYTHON, "-c", code};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
}

void LoadSettingsFile(const std::string& text)
{
    const std::string path = WriteText(g_home + "/settings-to-load.ini", text);
    CRegistry& reg = GetRegistry();
    // The recursive SettingsLock is held across both Import and Load, so no other holder runs
    // between them.
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    // An empty result means the import succeeded. On failure, ASSERT_EQ returns from this
    // function, so Load is skipped and the file stays.
    ASSERT_EQ(reg.CRegistryBase::Import(wxString::FromUTF8(path)), "");
    reg.Load();
    fs::remove(path);
}

void SeedPelmoIni(const std::string& extra)
{
    // Replaces any existing file. Text in `extra` without a header of its own lands in [POP3], for
    // example "Port=110\n".
    WriteText(g_data + "/Pelmo.Ini", "[All]\nUsers=users.ini\n[POP3]\nPasswords=passwords.ini\n" + extra);
}

namespace {

void ResetContext()
{
    // Every path is derived again from g_home and g_data, so a test that changed one gets it back.
    g_ctx->dataDir = wxString::FromUTF8(g_data);
    g_ctx->iniFile = wxString::FromUTF8(g_data + "/Pelmo.Ini");
    g_ctx->netIniFile = wxString::FromUTF8(g_data + "/Net.Ini");
    g_ctx->appDir = wxString::FromUTF8(g_home + "/app");
#ifdef PELMO_BINARY_DIR
    // The programs that the gateway runs from its own folder.
    {
        std::error_code ec;
        // The error_code overloads let the call go on when the folder or link already exists or
        // cannot be made.
        fs::create_directories(g_home + "/app", ec);
        fs::create_symlink(std::string(PELMO_BINARY_DIR) + "/bin/pelmo-decode", g_home + "/app/pelmo-decode", ec);
    }
#endif
    g_ctx->resourcesDir = wxString::FromUTF8(std::string(PELMO_SOURCE_DIR) + "/resources");
    g_ctx->snapshotFile = wxString::FromUTF8(g_data + "/snapshot.ini");
    g_ctx->busy = false;
    g_ctx->startRequests = 0;
    g_ctx->showRequests = 0;
    g_ctx->timerStarts = 0;
    g_ctx->serverRestarts = 0;
    g_ctx->holdsLink = false;
    g_ctx->eventSink = nullptr;
    g_ctx->ClearSignals();
    // runCalls is guarded by the same mutex that RunOnMainThread takes.
    std::lock_guard<std::mutex> lock(g_ctx->runMutex);
    g_ctx->runCalls.clear();
}

class Environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // mkdtemp fills in the X's inside the array itself, so the template must be a writable
        // array, not a literal.
        char tmpl[] = "/tmp/pelmo-test-XXXXXX";
        char* home = ::mkdtemp(tmpl);
        ASSERT_NE(home, nullptr);
        g_home = home;
        // The temporary HOME goes at exit, after the objects built during the
        // tests (the settings object flushes into it when it is destroyed):
        // exit handlers run in the reverse order of their registration.
        std::atexit([] {
            // Setting PELMO_KEEP_TEST_HOME to any value keeps the folder for inspection.
            if (!std::getenv("PELMO_KEEP_TEST_HOME")) {
                std::error_code ec;
                fs::remove_all(g_home, ec);
            }
        });
        ::setenv("HOME", home, 1);
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("MYAPPDIR");

        // Constructed after HOME is set and the XDG variables are cleared, so wxWidgets resolves
        // its paths inside the temporary HOME.
        m_init = new wxInitializer();
        ASSERT_TRUE(m_init->IsOk());
        wxTheApp->SetAppName("Dunvay");
        wxTheApp->SetVendorName("Orbitane");
        wxLog::SetActiveTarget(new wxLogStderr());

        // Derived from the application name set just above, which is why the names come first.
        // ".d" is appended.
        g_data = std::string(wxStandardPaths::Get().GetUserLocalDataDir().utf8_str()) + ".d";
        fs::create_directories(g_data);
        ::chmod(g_data.c_str(), 0750);

        // The dial-up's device lock of this run alone: two runs of the
        // suite, or a test and the program, never take it from each other.
        COSDialService::SetDeviceLockFolder(g_home);

        // The context gets its paths before it is installed, so no code sees it half set.
        g_ctx = new FakeAppContext();
        ResetContext();
        SetAppContext(g_ctx);
        g_notices = new RecordingNotifier();
        SetNotifier(g_notices);
    }

    void TearDown() override {}

private:
    wxInitializer* m_init = nullptr; // lives until exit: singletons flush in their destructors
};

} // namespace

// Before each test: an empty HOME and data folder, the settings object at
// its defaults (reading the now empty settings file), and the context and
// notifier without the previous test's changes.
class FreshStart : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override
    {
        // Removes what HOME holds but not HOME itself, so the mkdtemp folder and the Home() path
        // stay valid. Errors are ignored.
        std::error_code ec;
        for (auto& e : fs::directory_iterator(g_home, ec))
            fs::remove_all(e.path(), ec);
        // Made again because the sweep above can take it away.
        fs::create_directories(g_data);
        ::chmod(g_data.c_str(), 0750);
        ResetContext();
        // Installed again in case a test put in a context or notifier of its own.
        SetAppContext(g_ctx);
        // The data folder made anew here is no disk that went away.
        ForgetSeenDataFolders();
        SetNotifier(g_notices);
        g_notices->Clear();
        // A file a test writes into a sending folder is whole once written:
        // it goes at once, unless the test asks for the real settle time.
        sendingfolder::SetSettleTime(std::chrono::milliseconds(0));
        // The settings are cleared and the login override dropped before Load, so Load fills in
        // only defaults.
        CRegistry& reg = GetRegistry();
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        reg.DeleteAll();
        reg.ClearLoginOverride();
        reg.Load();
        // Loading stores the groups it filled in; the test starts as on a
        // first start, without a settings file.
        ::unlink(reg.GetFilePath().utf8_str());
    }
};

::testing::Environment* MakeEnvironment()
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshStart());
    // The listener list owns the appended FreshStart, and the environment is handed to
    // AddGlobalTestEnvironment, which owns it. FreshStart acts only at each test's start, after
    // SetUp.
    return new Environment();
}

} // namespace testenv
