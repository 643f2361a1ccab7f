/*
 * Gives each transfer benchmark an isolated environment and a way to measure one transfer.
 * BenchHome points HOME at a fresh temporary folder and starts the toolkit before installing the
 * data folder, and PrepareDataFolder then writes settings for a single user. GatewaySim starts the
 * simulator script as a child process and waits for it to publish its port, which UseGateway
 * copies, with matching credentials, into the loaded registry. RunTransfer spawns the transfer
 * program and collects its exit status and peak resident memory.
 */
#include "transferrun.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <wx/init.h>
#include <wx/log.h>

#include "platform/process.h"
#include "settings/registry.h"
#include "support/datafolder.h"
#include "support/tools.h"

namespace fs = std::filesystem;

namespace transferbench {

BenchHome::BenchHome(const std::string& prefix)
{
    std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so tmpl then holds the real path; on failure m_path
    // stays empty and Ok() reports false.
    if (!::mkdtemp(tmpl.data()))
        return;
    m_path = tmpl;
    ::setenv("HOME", m_path.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    m_init = std::make_unique<wxInitializer>();
    wxLog::EnableLogging(false);
    m_data = testenv::InstallDataFolderContext();
    std::error_code ec;
    fs::create_directories(m_data, ec);
}

BenchHome::~BenchHome()
{
    // The toolkit is shut down explicitly so that this happens before the folder it was started in
    // is removed.
    m_init.reset();
    std::error_code ec;
    if (!m_path.empty())
        fs::remove_all(m_path, ec);
}

void PrepareDataFolder(const std::string& data)
{
    std::error_code ec;
    for (const char* d : {"OutBox", "tmp", "anna", "sim"})
        fs::remove_all(fs::path(data) / d, ec);
    testenv::WriteText(data + "/Pelmo.Ini",
                       "[All]\nUsers=users.ini\nInboxName=OutBox\nTmpDir=tmp\n"
                       "[POP3]\nPasswords=passwords.ini\n");
    testenv::WriteText(data + "/users.ini", "[User]\nCount=1\nUser0=anna\n");
    testenv::WriteText(data + "/passwords.ini", "[Passwords]\nanna=pw-anna\n");
}

GatewaySim::GatewaySim(const fs::path& folder, const std::vector<std::string>& switches) : folder(folder)
{
    fs::create_directories(folder);
    fs::remove(folder / "port");
    testenv::WriteText(folder / "accounts", "anna pw-anna\n");
    std::vector<std::string> argv{PELMO_PYTHON, std::string(PELMO_SOURCE_DIR) + "/tests/peers/gateway_sim.py",
                                  "--data",     folder.string(),
                                  "--lifetime", "3600",
                                  "--idle",     "600"};
    argv.insert(argv.end(), switches.begin(), switches.end());
    m_pid = proc::Spawn(argv);
    // Polls up to 400 times at 25 ms, about 10 seconds, until the simulator writes a non-empty
    // port file; the stale file was removed above so an old port is never read.
    for (int i = 0; i < 400 && testenv::ReadText(folder / "port").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
}

GatewaySim::~GatewaySim()
{
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
}

int GatewaySim::Port() const { return std::atoi(testenv::ReadText(folder / "port").c_str()); }

CRegistry& UseGateway(const GatewaySim& sim, int timeoutSeconds)
{
    CRegistry& r = GetRegistry();
    r.Load();
    r.m_GatewayInfo.gateway = "127.0.0.1";
    r.m_GatewayInfo.xport = sim.Port();
    r.m_GatewayInfo.username = "anna";
    r.m_GatewayInfo.password = "pw-anna";
    r.m_GatewayInfo.bTimeOutOverride = true;
    r.m_GatewayInfo.xfer_timeout = timeoutSeconds;
    return r;
}

int RunTransfer(long* peakKb)
{
    const pid_t pid = proc::Spawn({std::string(PELMO_BINARY_DIR) + "/tests/transfer_run"});
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (peakKb)
        *peakKb = usage.ru_maxrss;
    // A child ended by a signal has no exit code, so that case maps to -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace transferbench
