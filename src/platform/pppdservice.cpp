#include "platform/pppdservice.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/appcontext.h"
#include "platform/dialnumber.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

bool HasControl(const std::string& s)
{
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

// A peers name pppd accepts after "call" and that stays inside its folder.
bool IsPeerName(const std::string& name)
{
    return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos && !HasControl(name);
}

// Single quotes for the shell that pppd runs the connect line with.
std::string ShellQuote(const std::string& s)
{
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// The folder exists (created when missing), is a real folder and is
// owner-only. One in the data folder is not made while that is away (`away`
// says why), and is made through the very folder looked at.
bool MakePrivateFolder(const std::string& dir, std::string& away)
{
    away.clear();
    if (dir.empty())
        return false;
    if (MakeFolderWithDataFolder(dir, 0700, away) != 0 && (errno != EEXIST || !away.empty()))
        return false;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    return (st.st_mode & 0777) == 0700 || ::chmod(dir.c_str(), 0700) == 0;
}

bool WriteAllAndSync(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return ::fsync(fd) == 0;
}

// The arguments of a running process, or nothing when it is gone or a
// zombie.
std::vector<std::string> LiveArguments(pid_t pid)
{
    std::vector<std::string> args;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' || text[close + 2] == 'X')
        return args;
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string arg;
    while (std::getline(cmdline, arg, '\0'))
        args.push_back(arg);
    return args;
}

// The real user of a running process (the first number of its "Uid:"
// line); -1 when it is gone.
long RealUser(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Uid:", 0) == 0) {
            std::istringstream numbers(line.substr(4));
            long uid = -1;
            return numbers >> uid ? uid : -1;
        }
    }
    return -1;
}

// The name the kernel keeps for a process (its "comm": the program's file
// name, cut to 15 bytes).
std::string ProcessName(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t open = text.find('('), close = text.rfind(')');
    return open == std::string::npos || close == std::string::npos || close < open
        ? std::string()
        : text.substr(open + 1, close - open - 1);
}

// True when the process runs `program`: the executable the kernel names for
// it is that file (or was, where the file was replaced since it started).
// Where the kernel shows that to nobody else (a pppd installed set-user-ID
// runs so), it is the program the process was started as: its first
// argument and its name.
bool RunsProgram(pid_t pid, const std::string& program, const std::vector<std::string>& args)
{
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    struct stat running {}, installed {};
    if (::stat(program.c_str(), &installed) != 0)
        return false;
    if (::stat(exe.c_str(), &running) == 0 && running.st_dev == installed.st_dev && running.st_ino == installed.st_ino)
        return true;
    std::string target(4096, '\0');
    const ssize_t n = ::readlink(exe.c_str(), target.data(), target.size());
    if (n >= 0) {
        target.resize(static_cast<size_t>(n));
        std::error_code ec;
        const std::string canonical = fs::canonical(program, ec).string();
        return !ec && target == canonical + " (deleted)";
    }
    if (errno != EACCES && errno != EPERM)
        return false;
    const std::string name = fs::path(program).filename().string().substr(0, 15);
    return !args.empty() && args[0] == program && ProcessName(pid) == name;
}

// A file name as Start makes it for a private option file: "dial-" and
// mkstemp's six letters or digits.
bool IsPrivateFileName(const std::string& name)
{
    static const std::regex pattern("dial-[A-Za-z0-9]{6}");
    return std::regex_match(name, pattern);
}

// Two paths name the same folder.
bool SameFolder(const std::string& a, const std::string& b)
{
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && S_ISDIR(sa.st_mode) &&
        sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace

PppdService::PppdService(PppdPaths paths) : m_paths(std::move(paths)) {}

PppdService::~PppdService()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    RemovePrivateFile();
    if (m_starter > 0) {
        // A dial still in progress goes on by itself; its end is reaped in
        // the background (the reaper holds nothing but the process id).
        const pid_t pid = m_starter;
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        }).detach();
    }
}

std::string PppdService::QuoteOption(const std::string& value)
{
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

bool PppdService::IsDialNumber(const std::string& number) { return dialnumber::IsDialCharacters(number); }

bool PppdService::Start(const DialOptions& options, std::string& error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Update();
    if (m_starter > 0 || DaemonAlive()) {
        error = "A dial-up is already running.";
        return false;
    }
    const std::string name = options.connection.empty() ? "provider" : options.connection;
    if (!IsPeerName(name)) {
        error = "The dial-up name \"" + name + "\" cannot name a peers file.";
        return false;
    }
    if (HasControl(options.user) || HasControl(options.password)) {
        error = "The dial-up user name or password holds a control character.";
        return false;
    }
    if (!IsDialNumber(options.remoteAddress)) {
        error = "The number to dial may hold only digits, \"+\", \"*\", \"#\" and \",\".";
        return false;
    }
    if (std::string away; !MakePrivateFolder(m_paths.privateDir, away)) {
        error = "The private folder " + m_paths.privateDir + " cannot be used" + (away.empty() ? "" : ": " + away) + ".";
        return false;
    }

    std::string text = "# Options of one dial-up, removed once pppd has read them.\n";
    if (!options.user.empty())
        text += "user " + QuoteOption(options.user) + "\n";
    if (!options.password.empty())
        text += "password " + QuoteOption(options.password) + "\n";
    if (!options.remoteAddress.empty()) {
        // pppd runs the line with a shell: the number is quoted too, as "#"
        // would begin a comment there and "*" a file pattern.
        const std::string chat = ShellQuote(m_paths.chatProgram) + " -v -f " +
            ShellQuote(m_paths.chatScriptsDir + "/" + name) + " -T " + ShellQuote(options.remoteAddress);
        text += "connect " + QuoteOption(chat) + "\n";
    }
    std::string path = m_paths.privateDir + "/dial-XXXXXX";
    const int fd = ::mkstemp(path.data()); // owner-only, a new name
    if (fd < 0) {
        error = "The private option file cannot be created in " + m_paths.privateDir + ".";
        return false;
    }
    const bool written = WriteAllAndSync(fd, text);
    ::close(fd);
    if (!written) {
        ::unlink(path.c_str());
        error = "The private option file cannot be written.";
        return false;
    }

    std::vector<std::string> argv = {m_paths.program};
    if (m_paths.peersDir == "/etc/ppp/peers") {
        argv.insert(argv.end(), {"call", name});
    } else {
        argv.insert(argv.end(), {"file", m_paths.peersDir + "/" + name});
    }
    argv.insert(argv.end(), {"file", path, "updetach"});
    if (!m_paths.logFile.empty())
        argv.insert(argv.end(), {"logfile", m_paths.logFile});
    const pid_t pid = proc::Spawn(argv);
    if (pid < 0) {
        ::unlink(path.c_str());
        error = "pppd could not be started (" + m_paths.program + ").";
        return false;
    }
    m_starter = pid;
    m_daemon = -1;
    m_privateFile = path;
    m_interface.clear();
    m_exitStatus = -1;
    m_stopping = false;
    return true;
}

void PppdService::Update()
{
    if (m_starter <= 0)
        return;
    int status = 0;
    const pid_t r = ::waitpid(m_starter, &status, WNOHANG);
    if (r == 0 || (r < 0 && errno == EINTR))
        return;
    m_starter = -1;
    // pppd has read its options by the time the dialling one ends.
    RemovePrivateFile();
    m_exitStatus = (r > 0 && WIFEXITED(status)) ? WEXITSTATUS(status) : 128;
    if (m_exitStatus == 0)
        FindDaemon();
    m_privateFile.clear();
}

void PppdService::FindDaemon()
{
    // pppd writes ppp<unit>.pid holding its process id; ours is the one
    // started with our option file.
    static const std::regex pidFile(R"(ppp\d+\.pid)");
    DIR* dir = ::opendir(m_paths.runDir.c_str());
    if (!dir)
        return;
    while (dirent* e = ::readdir(dir)) {
        const std::string file = e->d_name;
        if (!std::regex_match(file, pidFile))
            continue;
        std::ifstream in(m_paths.runDir + "/" + file);
        long pid = 0;
        if (!(in >> pid) || pid <= 0)
            continue;
        for (const std::string& arg : LiveArguments(static_cast<pid_t>(pid))) {
            if (!m_privateFile.empty() && arg == m_privateFile) {
                m_daemon = static_cast<pid_t>(pid);
                m_interface = file.substr(0, file.size() - 4);
                m_daemonFile = m_privateFile;
                break;
            }
        }
        if (m_daemon > 0)
            break;
    }
    ::closedir(dir);
}

bool PppdService::DaemonAlive()
{
    if (m_daemon <= 0)
        return false;
    if (LiveArguments(m_daemon).empty()) {
        m_daemon = -1;
        return false;
    }
    return true;
}

void PppdService::RemovePrivateFile()
{
    if (!m_privateFile.empty())
        ::unlink(m_privateFile.c_str());
}

int PppdService::Status()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Update();
    if (m_starter > 0)
        return m_stopping ? kServiceDisconnecting : kServiceConnecting;
    if (!DaemonAlive())
        return kServiceDisconnected;
    if (m_stopping)
        return kServiceDisconnecting;
    struct stat st {};
    return ::stat((m_paths.netDir + "/" + m_interface).c_str(), &st) == 0 ? kServiceConnected : kServiceConnecting;
}

std::string PppdService::Holder()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Update();
    if (!DaemonAlive() || m_daemonFile.empty())
        return {};
    return std::to_string(m_daemon) + " " + m_interface + " " + m_daemonFile;
}

bool PppdService::Adopt(const std::string& holder)
{
    std::istringstream in(holder);
    long pid = 0;
    std::string interface, file;
    if (!(in >> pid >> interface) || pid <= 0 || interface.empty())
        return false;
    std::getline(in >> std::ws, file);
    if (file.empty())
        return false;
    // The process of that number is the pppd only while it still runs with
    // that options file: a number used again is another process. And it is
    // one this service started only where the file is one of its private
    // option files, the process is this user's and runs the pppd of the
    // paths: a note that names any other process gets nothing signalled.
    const fs::path named(file);
    if (!IsPrivateFileName(named.filename().string()) || m_paths.privateDir.empty() ||
        !SameFolder(named.parent_path().string(), m_paths.privateDir))
        return false;
    const std::vector<std::string> args = LiveArguments(static_cast<pid_t>(pid));
    bool startedWithFile = false;
    for (size_t i = 1; i + 1 < args.size(); ++i)
        startedWithFile = startedWithFile || (args[i] == "file" && args[i + 1] == file);
    if (!startedWithFile || RealUser(static_cast<pid_t>(pid)) != static_cast<long>(::getuid()) ||
        !RunsProgram(static_cast<pid_t>(pid), m_paths.program, args))
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_starter > 0 || DaemonAlive())
        return false;
    m_daemon = static_cast<pid_t>(pid);
    m_interface = interface;
    m_daemonFile = file;
    return true;
}

int PppdService::PppStatus()
{
    switch (Status()) {
    case kServiceConnecting: {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_starter > 0 ? kPppConnectingLink : kPppNegotiatingNetwork;
    }
    case kServiceConnected: return kPppConnected;
    case kServiceDisconnecting: {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_starter > 0 ? kPppDisconnectingLink : kPppTerminating;
    }
    default: return kPppDisconnected;
    }
}

bool PppdService::Stop(std::string& error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Update();
    const pid_t target = m_starter > 0 ? m_starter : (DaemonAlive() ? m_daemon : -1);
    if (target <= 0) {
        error = "No dial-up is running.";
        return false;
    }
    if (::kill(target, SIGTERM) != 0) {
        error = std::string("pppd could not be signalled: ") + std::strerror(errno);
        return false;
    }
    m_stopping = true;
    return true;
}

int PppdService::LastExitStatus()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Update();
    return m_exitStatus;
}

std::string PppdService::Interface()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_interface;
}
