// What the benchmarks of the mail transfer share: a temporary HOME, the
// data folder set up afresh for one user, the gateway-server simulator in a
// folder of its own, and one run of the real transfer program
// (tests/transfer_run).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

class CRegistry;
class wxInitializer;

namespace transferbench {

// The set-up of a benchmark program of the transfer: a new temporary
// folder made $HOME (XDG_CONFIG_HOME unset), the toolkit started with its
// logging off, and the data folder under that HOME made and installed as
// the application's context. The HOME is removed with the object.
class BenchHome {
public:
    explicit BenchHome(const std::string& prefix);
    ~BenchHome();
    BenchHome(const BenchHome&) = delete;
    BenchHome& operator=(const BenchHome&) = delete;
    bool Ok() const { return !m_path.empty(); }
    const std::string& Path() const { return m_path; }
    const std::string& DataDir() const { return m_data; }

private:
    std::string m_path, m_data;
    std::unique_ptr<wxInitializer> m_init;
};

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
