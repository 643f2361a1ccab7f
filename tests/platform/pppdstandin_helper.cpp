// Stands in for pppd, as a program of its own: a process of it runs this
// very executable, as a pppd runs its own. Installed under the name a test
// gives pppd (a link to this program in "<home>/bin"), it keeps its records
// in "<home>/records", the folder "records" beside the folder it was started
// from. It saves its arguments there (separated by NUL bytes), a copy of the
// private option file (the file named after the last "file") and the modes
// of that file and its folder, then plays the script in that folder's
// "script" (JSON): "delay" seconds of dialling, then "exit" as its exit
// status. SIGTERM ends the dialling at once, or, with "term_hold", once the
// file "release" is in the records folder. With exit 0 and "daemon", a
// daemon stays behind as pppd's does: it writes "<rundir>/ppp<unit>.pid",
// makes the interface "<netdir>/ppp<unit>" (unless "interface" is false) and
// ends on SIGTERM (or after a minute), removing both: at once, "term_delay"
// seconds after it, or never with "term_delay" null (SIGKILL ends it). With
// "undumpable" it runs as a set-user-ID pppd does, closed to other
// processes' looks into it.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

volatile std::sig_atomic_t g_termAsked = 0;

void OnTerm(int) { g_termAsked = 1; }

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The value of `key` in a flat JSON object: a string's text, or the word or
// number as written ("true", "null", "0.5"); nothing when it is not there.
std::optional<std::string> Value(const std::string& json, const std::string& key)
{
    size_t at = json.find("\"" + key + "\"");
    if (at == std::string::npos)
        return std::nullopt;
    at = json.find(':', at + key.size() + 2);
    if (at == std::string::npos)
        return std::nullopt;
    ++at;
    while (at < json.size() && (json[at] == ' ' || json[at] == '\t' || json[at] == '\n'))
        ++at;
    if (at < json.size() && json[at] == '"') {
        std::string text;
        for (++at; at < json.size() && json[at] != '"'; ++at)
            text += json[at] == '\\' && at + 1 < json.size() ? json[++at] : json[at];
        return text;
    }
    std::string word;
    while (at < json.size() && json[at] != ',' && json[at] != '}' && json[at] != ' ' && json[at] != '\n')
        word += json[at++];
    return word;
}

double Number(const std::string& json, const std::string& key, double otherwise)
{
    const std::optional<std::string> v = Value(json, key);
    return v ? std::atof(v->c_str()) : otherwise;
}

bool Flag(const std::string& json, const std::string& key, bool otherwise)
{
    const std::optional<std::string> v = Value(json, key);
    return v ? *v == "true" : otherwise;
}

void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The dialling: `delay` seconds, cut short by SIGTERM.
void Dial(double delay, bool holdTerm, const std::string& records)
{
    const double end = Now() + delay;
    while (Now() < end && !g_termAsked)
        Sleep(0.02);
    if (!g_termAsked)
        return;
    while (holdTerm && !fs::exists(records + "/release"))
        Sleep(0.02);
    std::signal(SIGTERM, SIG_DFL);
    ::raise(SIGTERM);
    ::_exit(128);
}

[[noreturn]] void Daemon(const std::string& script, int readyFd)
{
    ::setsid();
    const int unit = static_cast<int>(Number(script, "unit", 0));
    const std::string pidFile = Value(script, "rundir").value_or(".") + "/ppp" + std::to_string(unit) + ".pid";
    const std::string interface = Value(script, "netdir").value_or(".") + "/ppp" + std::to_string(unit);
    const std::optional<std::string> termDelayText = Value(script, "term_delay");
    const bool takesTheStop = !termDelayText || *termDelayText != "null";
    const double termDelay = termDelayText && takesTheStop ? std::atof(termDelayText->c_str()) : 0;
    g_termAsked = 0;
    std::signal(SIGTERM, OnTerm);
    std::ofstream(pidFile) << ::getpid() << "\n";
    std::error_code ec;
    if (Flag(script, "interface", true))
        fs::create_directories(interface, ec);
    if (::write(readyFd, "up", 2) != 2) {}
    ::close(readyFd);
    const double deadline = Now() + (takesTheStop ? 60 : 600);
    double stopAt = -1;
    while (Now() < deadline && !(stopAt >= 0 && Now() >= stopAt)) {
        if (g_termAsked && takesTheStop && stopAt < 0)
            stopAt = Now() + termDelay;
        Sleep(0.05);
    }
    fs::remove_all(interface, ec);
    ::unlink(pidFile.c_str());
    ::_exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGTERM, OnTerm);
    const std::string records = fs::path(argv[0]).parent_path().parent_path().string() + "/records";
    const std::string script = ReadAll(records + "/script");
    if (Flag(script, "undumpable", false))
        ::prctl(PR_SET_DUMPABLE, 0);
    const std::vector<std::string> args(argv + 1, argv + argc);
    {
        std::string joined;
        for (size_t i = 0; i < args.size(); ++i)
            joined += (i ? std::string(1, '\0') : std::string()) + args[i];
        std::ofstream(records + "/argv", std::ios::binary) << joined;
    }
    size_t lastFile = args.size();
    for (size_t i = 0; i < args.size(); ++i)
        if (args[i] == "file")
            lastFile = i;
    if (lastFile + 1 < args.size()) {
        const std::string privateFile = args[lastFile + 1];
        struct stat file {}, folder {};
        if (::stat(privateFile.c_str(), &file) == 0 &&
            ::stat(fs::path(privateFile).parent_path().c_str(), &folder) == 0) {
            std::ofstream(records + "/private", std::ios::binary) << ReadAll(privateFile);
            char modes[32];
            std::snprintf(modes, sizeof modes, "%o %o", file.st_mode & 0777, folder.st_mode & 0777);
            std::ofstream(records + "/modes") << modes;
        }
    }

    Dial(Number(script, "delay", 0), Flag(script, "term_hold", false), records);
    // Past the dialling a stop ends the starting pppd at once.
    std::signal(SIGTERM, SIG_DFL);
    if (g_termAsked)
        ::raise(SIGTERM);
    const int exitStatus = static_cast<int>(Number(script, "exit", 0));
    if (exitStatus != 0)
        return exitStatus;
    if (Flag(script, "daemon", false)) {
        int ready[2];
        if (::pipe(ready) != 0)
            return 1;
        if (::fork() == 0) {
            ::close(ready[0]);
            Daemon(script, ready[1]);
        }
        ::close(ready[1]);
        char up[2];
        if (::read(ready[0], up, 2) < 0) {}
    }
    return 0;
}
