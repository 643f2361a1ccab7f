// What the benchmarks of the mail transfer share: a temporary HOME, the
// data folder set up afresh for one user, the gateway-server simulator in a
// folder of its own, and one run of the real transfer program
// (tests/transfer_run).
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

class CRegistry;

namespace transferbench {

// A new temporary folder made $HOME for this process (XDG_CONFIG_HOME
// unset), removed with the object. Path() is "" when none could be made.
class TemporaryHome {
public:
    explicit TemporaryHome(const std::string& prefix);
    ~TemporaryHome();
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// A whole file, "" when it cannot be read.
std::string ReadText(const std::filesystem::path& path);

// Takes away what earlier runs left in the data folder and sets it up for
// one user, anna, with the outbox "OutBox" and the temporary folder "tmp".
void PrepareDataFolder(const std::string& data);

// The simulator over `folder`, where anna has an account, started with
// `switches` and stopped when the object goes.
class GatewaySim {
public:
    GatewaySim(const std::filesystem::path& folder, const std::vector<std::string>& switches);
    ~GatewaySim();
    GatewaySim(const GatewaySim&) = delete;
    GatewaySim& operator=(const GatewaySim&) = delete;
    // The port it listens on; 0 when it never said.
    int Port() const;

    const std::filesystem::path folder;

private:
    pid_t m_pid = -1;
};

// Points the settings at the simulator, as anna, with the transfer
// time-out; the caller sets the rest and saves them.
CRegistry& UseGateway(const GatewaySim& sim, int timeoutSeconds);

// Runs the transfer program to its end: its exit status (-1 when it did not
// exit) and its peak memory (kB).
int RunTransfer(long* peakKb = nullptr);

} // namespace transferbench
