// The per-message transfer against a hostile gateway-server simulator: the
// transfer program's peak memory when the server sends one file of 401
// bytes that decompresses to 500 MB, and when its listing never ends, beside
// an ordinary download of three messages. Each figure is one run of the real
// transfer program (tests/transfer_run) in a temporary HOME.
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

#include "platform/appcontext.h"
#include "platform/process.h"
#include "settings/registry.h"

namespace fs = std::filesystem;

#ifndef PELMO_PYTHON
#define PELMO_PYTHON "/usr/bin/python3"
#endif

namespace {

class BenchContext : public AppContext {
public:
    wxString data;
    wxString DataDir() const override { return data; }
    wxString IniFile() const override { return data + "/Pelmo.Ini"; }
    wxString NetIniFile() const override { return data + "/Net.Ini"; }
    wxString AppDir() const override { return data; }
    wxString ResourcesDir() const override { return data; }
    wxString SnapshotFile() const override { return data + "/snapshot.ini"; }
    bool IsBusy() const override { return true; }
    void PostStartTransfer() override {}
    void PostShowWindow() override {}
    bool RunOnMainThread(const wxString&, const wxString&, const wxString&) override { return false; }
    wxEvtHandler* EventSink() const override { return nullptr; }
};

std::string g_home, g_data;
BenchContext g_context;

void WriteFile(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::string Read(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Case 0: an ordinary download; 1: the message bomb; 2: the endless listing.
void HostilePeakMemory(benchmark::State& state)
{
    for (auto _ : state) {
        std::error_code ec;
        for (const char* d : {"OutBox", "tmp", "anna", "sim"})
            fs::remove_all(fs::path(g_data) / d, ec);
        WriteFile(fs::path(g_data) / "Pelmo.Ini",
                  "[All]\nUsers=users.ini\nInboxName=OutBox\nTmpDir=tmp\n"
                  "[POP3]\nPasswords=passwords.ini\n");
        WriteFile(fs::path(g_data) / "users.ini", "[User]\nCount=1\nUser0=anna\n");
        WriteFile(fs::path(g_data) / "passwords.ini", "[Passwords]\nanna=pw-anna\n");
        const fs::path sim = fs::path(g_data) / "sim";
        WriteFile(sim / "accounts", "anna pw-anna\n");
        for (int i = 0; i < 3; ++i)
            WriteFile(sim / "mail" / "anna" / ("m" + std::to_string(i)),
                      "From: far@far.example\nTo: anna@ship.example\nSubject: m" + std::to_string(i) + "\n\nBody\n");
        std::vector<std::string> argv{PELMO_PYTHON, std::string(PELMO_SOURCE_DIR) + "/tests/peers/gateway_sim.py",
                                      "--data", sim.string()};
        if (state.range(0) == 1)
            argv.insert(argv.end(), {"--bomb-file", "2"});
        if (state.range(0) == 2)
            argv.push_back("--endless-listing");
        const pid_t server = proc::Spawn(argv);
        for (int i = 0; i < 400 && Read(sim / "port").empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        CRegistry& r = GetRegistry();
        r.Load();
        r.m_GatewayInfo.gateway = "127.0.0.1";
        r.m_GatewayInfo.xport = std::atoi(Read(sim / "port").c_str());
        r.m_GatewayInfo.username = "anna";
        r.m_GatewayInfo.password = "pw-anna";
        r.m_GatewayInfo.bTimeOutOverride = true;
        r.m_GatewayInfo.xfer_timeout = 60;
        r.blockrestart = false;
        r.readpipe = 0;
        r.SaveGateway();
        r.SaveMail();
        r.SaveSat();

        const pid_t pid = proc::Spawn({std::string(PELMO_BINARY_DIR) + "/tests/transfer_run"});
        int status = 0;
        rusage usage{};
        ::wait4(pid, &status, 0, &usage);
        ::kill(server, SIGTERM);
        ::waitpid(server, nullptr, 0);
        state.counters["peak_kb"] = static_cast<double>(usage.ru_maxrss);
        state.counters["succeeded"] = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0;
    }
}

BENCHMARK(HostilePeakMemory)->Arg(0)->Arg(1)->Arg(2)->ArgName("hostile")->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    char tmpl[] = "/tmp/pelmo-permessage-bench-XXXXXX";
    if (!::mkdtemp(tmpl))
        return 1;
    g_home = tmpl;
    ::setenv("HOME", tmpl, 1);
    ::unsetenv("XDG_CONFIG_HOME");
    wxInitializer init;
    wxTheApp->SetAppName("Dunvay");
    wxTheApp->SetVendorName("Orbitane");
    wxLog::EnableLogging(false);
    g_data = std::string(wxStandardPaths::Get().GetUserLocalDataDir().utf8_str()) + ".d";
    fs::create_directories(g_data);
    g_context.data = wxString::FromUTF8(g_data);
    SetAppContext(&g_context);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(g_home, ec);
    return 0;
}
