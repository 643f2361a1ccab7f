// Running the real program in tests: a private X display with a small
// window manager (so that minimising takes a window off the screen), a
// fresh HOME per run, second launches, window queries with xdotool and
// screenshots with ImageMagick's import.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "support/display/xvfb.h"
#include "support/testenv.h"

namespace programrun {

inline std::string ProgramPath() { return std::string(PELMO_BINARY_DIR) + "/bin/pelmo"; }
inline std::string ResourcesPath() { return std::string(PELMO_BINARY_DIR) + "/Resources"; }
inline std::string ScreenshotDir()
{
    const std::string dir = std::string(PELMO_BINARY_DIR) + "/test-output/screenshots";
    std::filesystem::create_directories(dir);
    return dir;
}

// Starts a program with an argument vector and extra environment entries
// ("NAME=value"; "NAME=" with nothing after it removes NAME). Output goes
// to `logFile` when given.
inline pid_t StartProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          const std::string& logFile = {})
{
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    // A test program that dies leaves nothing behind that holds its output
    // open (the test runner would wait for it).
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    for (const std::string& e : env) {
        const size_t eq = e.find('=');
        const std::string name = e.substr(0, eq), value = e.substr(eq + 1);
        if (value.empty())
            ::unsetenv(name.c_str());
        else
            ::setenv(name.c_str(), value.c_str(), 1);
    }
    if (!logFile.empty()) {
        const int fd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::close(fd);
        }
    }
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
}

// Waits up to `ms` for the process to end: its exit status, -2 when it did
// not end in time, -1 when it ended by a signal.
inline int WaitExit(pid_t pid, int ms)
{
    const int status = testenv::WaitChild(pid, ms);
    if (status < 0)
        return status;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline void Stop(pid_t pid)
{
    if (pid > 0 && WaitExit(pid, 0) == -2) {
        ::kill(pid, SIGTERM);
        if (WaitExit(pid, 5000) == -2) {
            ::kill(pid, SIGKILL);
            WaitExit(pid, 5000);
        }
    }
}

// The title of the box a launch shows when the running program does not
// take its word: the program's name.
inline constexpr const char* kBusyTitle = "Pelmo Wireless Gateway";

// How long a test waits by default for what the program does: a start of
// the program, a window or an answer takes many seconds on a loaded
// machine.
inline constexpr int kWaitMs = 60000;

// Polls `check` every 100 ms until it holds or `ms` have passed.
template <class F> bool Eventually(F check, int ms = kWaitMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (check())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return check();
}

// A private X display (Xvfb) with openbox on it, for one test program;
// its one screen is `screen` (width x height x depth).
class Display {
public:
    explicit Display(const char* screen = xvfb::kScreen)
    {
        const xvfb::Server server = xvfb::Start(screen);
        m_xvfb = server.pid;
        if (server.display.empty())
            return;
        m_name = server.display;
        m_wm = StartProcess({"openbox"}, {"DISPLAY=" + m_name}, "/dev/null");
        // Windows mapped before the window manager manages the screen are
        // placed without it.
        Eventually(
            [this] { return Run("xprop -root _NET_SUPPORTING_WM_CHECK").out.find("window id") != std::string::npos; },
            30000);
    }
    ~Display()
    {
        Stop(m_wm);
        Stop(m_xvfb);
    }
    const std::string& Name() const { return m_name; }
    // Ends the X server (and its window manager): every program on the
    // display loses it.
    void Close()
    {
        Stop(m_xvfb);
        m_xvfb = -1;
        Stop(m_wm);
        m_wm = -1;
    }

    // Runs a command line with this display.
    testenv::RunResult Run(const std::string& command) const
    {
        return testenv::Run("DISPLAY=" + m_name + " " + command + " 2>/dev/null");
    }
    // Ids of the visible windows whose title matches `regex` whole.
    std::vector<std::string> Visible(const std::string& regex) const
    {
        std::vector<std::string> ids;
        const std::string out =
            Run("xdotool search --onlyvisible --name " + testenv::ShellQuote("^" + regex + "$")).out;
        size_t start = 0;
        while (start < out.size()) {
            size_t nl = out.find('\n', start);
            if (nl == std::string::npos)
                nl = out.size();
            if (nl > start)
                ids.push_back(out.substr(start, nl - start));
            start = nl + 1;
        }
        return ids;
    }
    bool IsVisible(const std::string& regex) const { return !Visible(regex).empty(); }
    // True when a window whose title matches `regex` whole is minimised
    // (its WM_STATE is iconic), whether the window manager has taken it
    // off the screen yet or not.
    bool IsMinimised(const std::string& regex) const
    {
        std::istringstream ids(Run("xdotool search --name " + testenv::ShellQuote("^" + regex + "$")).out);
        for (std::string id; std::getline(ids, id);) {
            if (!id.empty() && Run("xprop -id " + id + " WM_STATE").out.find("Iconic") != std::string::npos)
                return true;
        }
        return false;
    }
    // Saves a picture of the window into the screenshot folder.
    void Screenshot(const std::string& windowId, const std::string& name) const
    {
        Run("import -window " + windowId + " " + testenv::ShellQuote(ScreenshotDir() + "/" + name + ".png"));
    }
    void Keys(const std::string& windowId, const std::string& keys) const
    {
        Run("xdotool windowactivate --sync " + windowId + " key --clearmodifiers " + keys);
    }

private:
    pid_t m_xvfb = -1;
    pid_t m_wm = -1;
    std::string m_name;
};

// One user of the program: a HOME of its own with a settings file.
class Home {
public:
    explicit Home(const std::string& settings)
    {
        m_path = testenv::Home() + "/run-" + std::to_string(++Counter());
        std::filesystem::create_directories(m_path);
        testenv::WriteText(m_path + "/.Dunvay", settings);
    }
    const std::string& Path() const { return m_path; }
    std::string DataDir() const { return m_path + "/.Dunvay.d"; }
    std::string Settings() const { return testenv::ReadText(m_path + "/.Dunvay"); }

    // Starts the program with this HOME on the display.
    pid_t Launch(const Display& display, const std::vector<std::string>& args) const
    {
        std::vector<std::string> argv{ProgramPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        return StartProcess(argv,
                            {"HOME=" + m_path, "DISPLAY=" + display.Name(),
                             "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "MYAPPDIR=", "NO_AT_BRIDGE=1"},
                            m_path + "/program.log");
    }
    // A second launch with one word; its exit status (-2: still running
    // after `ms`).
    int Hand(const Display& display, const std::string& word, int ms = kWaitMs) const
    {
        const pid_t pid = Launch(display, {word});
        const int status = WaitExit(pid, ms);
        if (status == -2)
            Stop(pid);
        return status;
    }

private:
    static int& Counter()
    {
        static int n = 0;
        return n;
    }
    std::string m_path;
};

// The program started with a HOME, ended with the scope that holds this:
// by a second launch's "kill" while it still runs, by a signal when that
// does not end it.
class EndsWithScope {
public:
    EndsWithScope(const Home& home, const Display& display, pid_t pid) : m_home(home), m_display(display), m_pid(pid)
    {}
    ~EndsWithScope()
    {
        if (WaitExit(m_pid, 0) == -2) {
            m_home.Hand(m_display, "kill");
            if (WaitExit(m_pid, kWaitMs) == -2)
                Stop(m_pid);
        }
    }
    EndsWithScope(const EndsWithScope&) = delete;
    EndsWithScope& operator=(const EndsWithScope&) = delete;

private:
    const Home& m_home;
    const Display& m_display;
    pid_t m_pid;
};

// True when a listening socket can take the TCP port on every address.
inline bool PortIsFree(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    const int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(s, 1) == 0;
    ::close(s);
    return ok;
}

// A TCP port reserved for this test program (see testenv::FreePort).
using testenv::FreePort;

// The ports of the local POP3 and SMTP servers of one run: two free ones,
// never the same.
struct MailPorts {
    int pop3;
    int smtp;
};
inline MailPorts FreeMailPorts()
{
    MailPorts ports{FreePort(), FreePort()};
    while (ports.smtp == ports.pop3)
        ports.smtp = FreePort();
    return ports;
}

} // namespace programrun
