// The pppd dial-up service against a recording stand-in at the backend's
// pppd path (its arguments, private file, scripted exit status, pid file and
// interface), and Debian's real pppd parsing what the backend writes.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <linux/capability.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/appcontext.h"
#include "platform/pppdservice.h"
#include "platform/process.h"
#include "support/pppdstandin.h"
#include "support/testenv.h"

namespace fs = std::filesystem;

namespace {

// The stand-in installed as "pppd" in the test's HOME, with the folders the
// backend is told about.
struct StandIn {
    std::string home = testenv::Home();
    std::string records = home + "/records";
    std::string program = home + "/bin/pppd";
    PppdPaths paths;

    StandIn()
    {
        // Each row of a table starts afresh.
        for (const char* dir : {"/records", "/bin", "/peers", "/run", "/net", "/private"}) {
            fs::remove_all(home + dir);
            fs::create_directories(home + dir);
        }
        testenv::InstallPppdStandIn(home);
        paths.program = program;
        paths.peersDir = home + "/peers";
        paths.logFile = home + "/ppp.log";
        paths.privateDir = home + "/private";
        paths.runDir = home + "/run";
        paths.netDir = home + "/net";
        paths.chatProgram = "/usr/sbin/chat";
        paths.chatScriptsDir = home + "/chatscripts";
    }
    // exit status, seconds of dialling, whether a daemon stays behind, and
    // whether a stop while it dials waits for the test's release.
    void Script(int exitStatus, double delay = 0, bool daemon = true, bool holdsTheStop = false)
    {
        testenv::WriteText(records + "/script",
                           "{\"exit\": " + std::to_string(exitStatus) + ", \"delay\": " + std::to_string(delay) +
                               ", \"daemon\": " + (daemon ? "true" : "false") + ", \"term_hold\": " +
                               (holdsTheStop ? "true" : "false") + ", \"rundir\": \"" + paths.runDir +
                               "\", \"netdir\": \"" + paths.netDir + "\"}");
    }
    // A stop the stand-in holds ends it now.
    void Release() const { testenv::WriteText(records + "/release", ""); }
    std::vector<std::string> Argv() const
    {
        std::vector<std::string> out;
        const std::string all = testenv::ReadText(records + "/argv");
        if (!testenv::Exists(records + "/argv"))
            return out;
        size_t start = 0;
        for (;;) {
            const size_t nul = all.find('\0', start);
            out.push_back(all.substr(start, nul == std::string::npos ? std::string::npos : nul - start));
            if (nul == std::string::npos)
                return out;
            start = nul + 1;
        }
    }
};

// Polls until the status is `want` or 60 s have passed; returns the last.
int WaitForStatus(PppdService& service, int want)
{
    int status = service.Status();
    for (int i = 0; i < 3000 && status != want; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        status = service.Status();
    }
    return status;
}

bool PrivateFolderEmpty(const std::string& dir)
{
    std::error_code ec;
    return fs::is_empty(dir, ec);
}

} // namespace

TEST(PppdService, DialsUpFindsTheLinkAndHangsUp)
{
    StandIn s;
    s.Script(0);
    PppdService service(s.paths);
    DialOptions options{"sat", "sailor", "p\"w\\ d", "0088160000"};
    std::string error;
    ASSERT_TRUE(service.Start(options, error)) << error;
    EXPECT_EQ(WaitForStatus(service, kServiceConnected), kServiceConnected);
    EXPECT_EQ(service.PppStatus(), kPppConnected);
    EXPECT_EQ(service.Interface(), "ppp0");
    EXPECT_EQ(service.LastExitStatus(), 0);

    // No password in the arguments; the private file, owner-only in an
    // owner-only folder, holds the login and the number, and is gone once
    // pppd has read it.
    const std::vector<std::string> argv = s.Argv();
    ASSERT_EQ(argv.size(), 7u);
    EXPECT_EQ(argv[0], "file");
    EXPECT_EQ(argv[1], s.paths.peersDir + "/sat");
    EXPECT_EQ(argv[2], "file");
    EXPECT_EQ(fs::path(argv[3]).parent_path().string(), s.paths.privateDir);
    EXPECT_EQ((std::vector<std::string>(argv.begin() + 4, argv.end())),
              (std::vector<std::string>{"updetach", "logfile", s.paths.logFile}));
    EXPECT_EQ(testenv::ReadText(s.records + "/modes"), "600 700");
    EXPECT_EQ(testenv::ReadText(s.records + "/private"),
              "# Options of one dial-up, removed once pppd has read them.\n"
              "user \"sailor\"\n"
              "password \"p\\\"w\\\\ d\"\n"
              "connect \"'/usr/sbin/chat' -v -f '" +
                  s.paths.chatScriptsDir + "/sat' -T '0088160000'\"\n");
    EXPECT_TRUE(PrivateFolderEmpty(s.paths.privateDir));

    // A second dial while one is up does nothing.
    EXPECT_FALSE(service.Start(options, error));
    EXPECT_EQ(error, "A dial-up is already running.");

    ASSERT_TRUE(service.Stop(error)) << error;
    EXPECT_EQ(WaitForStatus(service, kServiceDisconnected), kServiceDisconnected);
    EXPECT_EQ(service.PppStatus(), kPppDisconnected);
    EXPECT_FALSE(testenv::Exists(s.paths.runDir + "/ppp0.pid"));
    EXPECT_FALSE(service.Stop(error));
    EXPECT_EQ(error, "No dial-up is running.");
}

// The private folder where it is by default, in the data folder, while the
// data folder's stick is out and its empty mount point is under the name:
// the dial-up is refused, saying why, and nothing is made in the mount point
// (with a folder in it, the mount point would pass for the data folder).
// Once the stick is mounted again it dials.
TEST(PppdService, ADialWhileTheDataFolderIsAwayMakesNothingInItsMountPoint)
{
    StandIn s;
    s.Script(0);
    const std::string data = testenv::DataDir(), aside = data + ".stick";
    s.paths.privateDir = data + "/ppp-private";
    testenv::WriteText(data + "/Pelmo.Ini", "[Misc]\n");
    ASSERT_EQ(DataFolderAway(), "");
    fs::rename(data, aside);
    fs::create_directory(data); // the empty mount point
    PppdService service(s.paths);
    std::string error;
    EXPECT_FALSE(service.Start(DialOptions{"sat", "u", "p", "1"}, error));
    EXPECT_NE(error.find(DataFolderAway()), std::string::npos) << error;
    EXPECT_TRUE(fs::is_empty(data));
    EXPECT_EQ(s.Argv(), std::vector<std::string>{}) << "pppd was started";

    testenv::MountAgain(aside, data);
    ASSERT_TRUE(service.Start(DialOptions{"sat", "u", "p", "1"}, error)) << error;
    EXPECT_EQ(WaitForStatus(service, kServiceConnected), kServiceConnected);
    EXPECT_TRUE(PrivateFolderEmpty(s.paths.privateDir));
    ASSERT_TRUE(service.Stop(error)) << error;
    EXPECT_EQ(WaitForStatus(service, kServiceDisconnected), kServiceDisconnected);
}

TEST(PppdService, TheSystemsPeersFileIsCalledByNameProviderWhenNoneIsGiven)
{
    StandIn s;
    s.Script(0, 0, false);
    s.paths.peersDir = "/etc/ppp/peers";
    s.paths.logFile.clear();
    PppdService service(s.paths);
    std::string error;
    ASSERT_TRUE(service.Start(DialOptions{}, error)) << error;
    WaitForStatus(service, kServiceDisconnected);
    const std::vector<std::string> argv = s.Argv();
    ASSERT_EQ(argv.size(), 5u);
    EXPECT_EQ(argv[0], "call");
    EXPECT_EQ(argv[1], "provider");
    EXPECT_EQ(argv[4], "updetach");
    // Empty texts are left out.
    EXPECT_EQ(testenv::ReadText(s.records + "/private"),
              "# Options of one dial-up, removed once pppd has read them.\n");
}

TEST(PppdService, AFailedOrCancelledDialEndsDisconnected)
{
    struct Row {
        const char* what;
        int exitStatus;
        double delay;
        bool daemon;
        bool cancel;
        int wantExit;
    } rows[] = {
        {"connect script failed", 8, 0, false, false, 8},
        {"pppd ended without a daemon", 0, 0, false, false, 0},
        {"cancelled while dialling", 0, 3600, true, true, 128},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        StandIn s;
        // A cancelled pppd ends only once the test has seen it stopping.
        s.Script(r.exitStatus, r.delay, r.daemon, r.cancel);
        PppdService service(s.paths);
        std::string error;
        ASSERT_TRUE(service.Start(DialOptions{"sat", "u", "p", "1"}, error)) << error;
        if (r.cancel) {
            EXPECT_EQ(service.Status(), kServiceConnecting);
            EXPECT_EQ(service.PppStatus(), kPppConnectingLink);
            for (int i = 0; i < 3000 && !testenv::Exists(s.records + "/modes"); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_TRUE(testenv::Exists(s.records + "/modes")) << "pppd never started";
            ASSERT_TRUE(service.Stop(error)) << error;
            EXPECT_EQ(service.Status(), kServiceDisconnecting);
            EXPECT_EQ(service.PppStatus(), kPppDisconnectingLink);
            s.Release();
        }
        // Ended by the failure or the cancel, within the wait and long
        // before the hour of the dial.
        EXPECT_EQ(WaitForStatus(service, kServiceDisconnected), kServiceDisconnected);
        EXPECT_EQ(service.PppStatus(), kPppDisconnected);
        EXPECT_EQ(service.LastExitStatus(), r.wantExit);
        EXPECT_TRUE(PrivateFolderEmpty(s.paths.privateDir));
    }
}

// Values pppd or the connect script's shell would read otherwise than meant
// are refused before anything runs.
TEST(PppdService, UnsafeOptionsAreRefusedBeforePppdRuns)
{
    struct Row {
        DialOptions options;
        const char* error;
    } rows[] = {
        {{"sat", "u", "p", "123;reboot"}, "The number to dial may hold only digits, \"+\", \"*\", \"#\" and \",\"."},
        {{"sat", "u", "p", "1 2"}, "The number to dial may hold only digits, \"+\", \"*\", \"#\" and \",\"."},
        {{"sat", "u\nnoauth", "p", "1"}, "The dial-up user name or password holds a control character."},
        {{"sat", "u", "p\r", "1"}, "The dial-up user name or password holds a control character."},
        {{"../x", "u", "p", "1"}, "The dial-up name \"../x\" cannot name a peers file."},
        {{".hidden", "u", "p", "1"}, "The dial-up name \".hidden\" cannot name a peers file."},
    };
    StandIn s;
    s.Script(0);
    PppdService service(s.paths);
    for (const Row& r : rows) {
        std::string error;
        EXPECT_FALSE(service.Start(r.options, error)) << r.options.remoteAddress;
        EXPECT_EQ(error, r.error);
    }
    EXPECT_FALSE(testenv::Exists(s.records + "/argv"));
    EXPECT_TRUE(PrivateFolderEmpty(s.paths.privateDir));
    // "*99#" and "+1,2" are dial strings.
    EXPECT_TRUE(PppdService::IsDialNumber("*99#"));
    EXPECT_TRUE(PppdService::IsDialNumber("+1,2"));
}

// Debian's pppd reads the arguments and the private file the backend wrote:
// with "dryrun" and a peers file naming a pty, it exits 4 (no PPP in this
// kernel) once every option was accepted, and 2 when one was refused.
TEST(PppdService, DebiansPppdAcceptsTheArgumentsAndThePrivateFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "pppd parses options as root only here (run the suite as root for this check)";
    if (!testenv::Exists("/usr/sbin/pppd"))
        GTEST_SKIP() << "pppd is missing (package ppp, installed by scripts/install-deps.sh)";
    struct Row {
        const char* what;
        const char* peers;
        int want;
    } rows[] = {
        {"accepted", "pty \"/bin/cat\"\nnoauth\n", 4},
        {"an option pppd does not know", "pty \"/bin/cat\"\nnoauth\nnosuchoption\n", 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        StandIn s;
        s.Script(0, 0, false);
        testenv::WriteText(s.paths.peersDir + "/sat", r.peers);
        PppdService service(s.paths);
        std::string error;
        ASSERT_TRUE(service.Start(DialOptions{"sat", "sailor@isp", "a \"quoted\\ pass", "+8816,*99#"}, error)) << error;
        WaitForStatus(service, kServiceDisconnected);
        std::vector<std::string> argv = s.Argv();
        ASSERT_EQ(argv.size(), 7u);
        const std::string copy = s.home + "/private-copy";
        fs::copy_file(s.records + "/private", copy, fs::copy_options::overwrite_existing);
        ::chmod(copy.c_str(), 0600);
        argv[3] = copy;
        argv.insert(argv.begin(), "/usr/sbin/pppd");
        argv.push_back("dryrun");
        const testenv::RunResult run = testenv::RunProgram(argv);
        EXPECT_EQ(run.status, r.want) << run.out << testenv::ReadText(s.paths.logFile);
    }
}

// The connect line is run by a shell: the number reaches chat as it was
// given, whatever of "*" and "#" it holds ("#31#" hides the caller on GSM
// lines, "#777" and "*99#" are data calls; a shell would read the first two
// as comments and the third as a file pattern).
TEST(PppdService, TheShellGivesChatTheNumberAsItWasGiven)
{
    StandIn s;
    s.Script(0, 0, false);
    // A chat that records its arguments, run in a folder holding files a
    // pattern would match.
    const std::string chatArgs = s.home + "/chat-args";
    s.paths.chatProgram = s.home + "/bin/chat";
    testenv::WriteText(s.paths.chatProgram,
                       "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + testenv::ShellQuote(chatArgs) +
                           "\n");
    ::chmod(s.paths.chatProgram.c_str(), 0755);
    const std::string cwd = s.home + "/cwd";
    fs::remove_all(cwd);
    fs::create_directories(cwd);
    testenv::WriteText(cwd + "/555", "");
    testenv::WriteText(cwd + "/99#", "");
    for (const char* number : {"#31#0088160000", "#777", "*99#", "*", "555*", "+8816,*99#", "0088160000"}) {
        SCOPED_TRACE(number);
        PppdService service(s.paths);
        std::string error;
        ASSERT_TRUE(service.Start(DialOptions{"sat", "u", "p", number}, error)) << error;
        WaitForStatus(service, kServiceDisconnected);
        // The connect option as pppd reads it: a quoted word whose
        // backslashes escape the next character.
        const std::string text = testenv::ReadText(s.records + "/private");
        const size_t at = text.find("connect \"");
        ASSERT_NE(at, std::string::npos) << text;
        std::string line;
        for (size_t i = at + 9; i < text.size() && text[i] != '"'; ++i)
            line += text[i] == '\\' ? text[++i] : text[i];
        fs::remove(chatArgs);
        ASSERT_EQ(
            std::system(("cd " + testenv::ShellQuote(cwd) + " && /bin/sh -c " + testenv::ShellQuote(line)).c_str()), 0);
        EXPECT_EQ(testenv::ReadText(chatArgs),
                  "-v\n-f\n" + s.paths.chatScriptsDir + "/sat\n-T\n" + std::string(number) + "\n");
    }
}

namespace {

// What runs under the process number a note of an earlier run names as its
// dial-up's pppd.
enum class Noted {
    kThePppdOfTheDial,
    kThePppdClosedToLooks, // as a pppd installed set-user-ID runs
    kAnotherProgram,
    kAnotherProgramClosedToLooks,
    kThePppdOfAnotherUser,
    kThePppdWithItsPeersFile,
    kThePppdWithADialFileElsewhere,
};

struct NotedProcess {
    const char* name;
    Noted what;
    bool adopted;
};

void PrintTo(const NotedProcess& row, std::ostream* out) { *out << row.name; }

class NotedDialUp : public ::testing::TestWithParam<NotedProcess> {};

// Runs `work` in a child process without the power to look into other
// processes that root has and a user has not; its exit status, -1 when it
// could not be run so.
int InChildWithoutLooks(const std::function<int()>& work)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        if (::syscall(SYS_capget, &header, data) != 0)
            ::_exit(255);
        for (auto& d : data) {
            d.effective &= ~(1u << CAP_SYS_PTRACE);
            d.permitted &= ~(1u << CAP_SYS_PTRACE);
        }
        if (::syscall(SYS_capset, &header, data) != 0)
            ::_exit(255);
        ::_exit(work());
    }
    const int status = testenv::WaitChild(pid, 120000);
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) != 255 ? WEXITSTATUS(status) : -1;
}

bool HoldsArgument(pid_t pid, const std::string& argument)
{
    const std::string cmdline = testenv::ReadText("/proc/" + std::to_string(pid) + "/cmdline");
    return cmdline.find(std::string(1, '\0') + argument + std::string(1, '\0')) != std::string::npos;
}

} // namespace

// A note of an earlier run names its dial-up's pppd by its process number
// and options file. The service takes as its own, and so ends at the next
// hang-up, only a process of this user that runs the pppd of its paths
// with one of its own private option files: a note edited to name another
// process gets nothing signalled. Each process is looked at as the user
// sees it (a pppd installed set-user-ID shows him nothing of its program)
// and as root does.
TEST_P(NotedDialUp, OnlyTheUsersOwnPppdOfTheDialIsTakenAndStopped)
{
    const NotedProcess& row = GetParam();
    StandIn s;
    const bool closed = row.what == Noted::kThePppdClosedToLooks;
    testenv::WriteText(s.records + "/script", std::string("{\"exit\": 0, \"delay\": 3600, \"daemon\": false, ") +
                                                  "\"undumpable\": " + (closed ? "true" : "false") + "}");
    const std::string peers = s.paths.peersDir + "/sat", dialFile = s.paths.privateDir + "/dial-Ab12Cd";
    const std::vector<std::string> pppd = {s.program, "file", peers, "file", dialFile, "updetach"};
    std::vector<std::string> argv = pppd;
    std::string noted = dialFile, ready = s.records + "/argv";
    switch (row.what) {
    case Noted::kThePppdOfTheDial:
    case Noted::kThePppdClosedToLooks: break;
    case Noted::kAnotherProgram:
        argv = {PELMO_PYTHON, "-c", "import time; time.sleep(600)", "file", dialFile};
        ready.clear();
        break;
    case Noted::kAnotherProgramClosedToLooks:
        // PR_SET_DUMPABLE 0, then the sign that it is so.
        ready = s.records + "/closed";
        argv = {PELMO_PYTHON, "-c",
                "import ctypes, sys, time; ctypes.CDLL(None).prctl(4, 0); open(sys.argv[3], 'w').close(); "
                "time.sleep(600)",
                "file", dialFile, ready};
        break;
    case Noted::kThePppdOfAnotherUser:
        if (::geteuid() != 0)
            GTEST_SKIP() << "a process of another user is started by root only (run the suite as root for this row)";
        // nobody reaches the stand-in and its script through the home
        ::chmod(s.home.c_str(), 0711);
        argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        argv.insert(argv.end(), pppd.begin(), pppd.end());
        ready.clear();
        break;
    case Noted::kThePppdWithItsPeersFile:
        argv = {s.program, "file", peers, "updetach"};
        noted = peers;
        break;
    case Noted::kThePppdWithADialFileElsewhere:
        noted = s.home + "/elsewhere/dial-Ab12Cd";
        fs::create_directories(s.home + "/elsewhere");
        argv = {s.program, "file", peers, "file", noted, "updetach"};
        break;
    }
    const pid_t pid = proc::Spawn(argv);
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 3000 && !(HoldsArgument(pid, noted) && (ready.empty() || testenv::Exists(ready))) &&
         testenv::WaitChild(pid, 0) == -2;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(HoldsArgument(pid, noted)) << "the process never ran";
    ASSERT_TRUE(ready.empty() || testenv::Exists(ready)) << "the process never got ready";

    const std::string holder = std::to_string(pid) + " ppp0 " + noted;
    EXPECT_EQ(row.adopted ? 1 : 0, InChildWithoutLooks([&] {
                  PppdService asTheUser(s.paths);
                  return asTheUser.Adopt(holder) ? 1 : 0;
              })) << "as the user";
    PppdService service(s.paths);
    EXPECT_EQ(row.adopted, service.Adopt(holder)) << "as the test runs";
    std::string error;
    EXPECT_EQ(row.adopted, service.Stop(error)) << error;
    if (row.adopted) {
        EXPECT_EQ(WaitForStatus(service, kServiceDisconnected), kServiceDisconnected);
        const int status = testenv::WaitChild(pid, 60000);
        EXPECT_TRUE(status >= 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    } else {
        EXPECT_EQ(testenv::WaitChild(pid, 0), -2) << "a process not taken was signalled";
        EXPECT_EQ(service.Status(), kServiceDisconnected);
    }
    ::kill(pid, SIGKILL);
    testenv::WaitChild(pid, 60000);
}

INSTANTIATE_TEST_SUITE_P(
    Processes, NotedDialUp,
    ::testing::Values(NotedProcess{"ThePppdOfTheDial", Noted::kThePppdOfTheDial, true},
                      NotedProcess{"ThePppdClosedToLooks", Noted::kThePppdClosedToLooks, true},
                      NotedProcess{"AnotherProgram", Noted::kAnotherProgram, false},
                      NotedProcess{"AnotherProgramClosedToLooks", Noted::kAnotherProgramClosedToLooks, false},
                      NotedProcess{"ThePppdOfAnotherUser", Noted::kThePppdOfAnotherUser, false},
                      NotedProcess{"ThePppdWithItsPeersFile", Noted::kThePppdWithItsPeersFile, false},
                      NotedProcess{"ThePppdWithADialFileElsewhere", Noted::kThePppdWithADialFileElsewhere, false}),
    [](const ::testing::TestParamInfo<NotedProcess>& info) { return std::string(info.param.name); });
