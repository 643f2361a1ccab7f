// The gateway-server simulator (tests/peers/gateway_sim.py) as a test
// fixture: started on 127.0.0.1 with a free port and a folder of its own,
// stopped (and reaped) when the object goes.
#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/testenv.h"

#ifndef PELMO_PYTHON
#define PELMO_PYTHON "/usr/bin/python3"
#endif

namespace gwsim {

// How often the simulator whose folder is `folder` stored each file, by
// name (whatever its bytes).
inline std::map<std::string, int> StoredTimes(const std::string& folder)
{
    std::map<std::string, int> out;
    std::istringstream in(testenv::ReadText(folder + "/stored"));
    for (std::string account, name, bytes; in >> account >> name >> bytes;)
        ++out[name];
    return out;
}

class GatewaySim {
public:
    // `folder` holds the accounts, the transcripts and the stats.
    explicit GatewaySim(std::string folder) : m_folder(std::move(folder))
    {
        std::filesystem::remove_all(m_folder);
        std::filesystem::create_directories(m_folder);
    }
    ~GatewaySim() { Stop(); }

    void AddAccount(const std::string& user, const std::string& password)
    {
        m_accounts += user + " " + password + "\n";
        testenv::WriteText(m_folder + "/accounts", m_accounts);
    }

    // Starts with the given switches; false when no port appeared in 10 s.
    bool Start(const std::vector<std::string>& switches = {})
    {
        std::vector<std::string> argv{PELMO_PYTHON, std::string(PELMO_TEST_DIR) + "/peers/gateway_sim.py", "--data",
                                      m_folder};
        argv.insert(argv.end(), switches.begin(), switches.end());
        std::filesystem::remove(m_folder + "/port");
        m_pid = proc::Spawn(argv);
        if (m_pid <= 0)
            return false;
        for (int i = 0; i < 600; ++i) { // at most 30 s
            const std::string port = testenv::ReadText(m_folder + "/port");
            if (!port.empty()) {
                m_port = std::stoi(port);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    void Stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
    }

    int Port() const { return m_port; }
    const std::string& Folder() const { return m_folder; }

    // How often the server stored each file, by name (whatever its bytes).
    std::map<std::string, int> StoredTimes() const { return gwsim::StoredTimes(m_folder); }

    // The exact bytes of connection n (1 = first) each way.
    std::string Up(int n) const { return testenv::ReadText(Transcript(n) + ".up"); }
    std::string Down(int n) const { return testenv::ReadText(Transcript(n) + ".down"); }

    // "connections", "hrtb", "logins", "commands" of the stats file.
    std::map<std::string, std::string> Stats() const
    {
        std::map<std::string, std::string> out;
        std::istringstream in(testenv::ReadText(m_folder + "/stats"));
        std::string line;
        while (std::getline(in, line)) {
            const auto blank = line.find(' ');
            if (blank != std::string::npos)
                out[line.substr(0, blank)] = line.substr(blank + 1);
        }
        return out;
    }
    int Connections() const { return std::stoi("0" + Stats()["connections"]); }
    int Heartbeats() const { return std::stoi("0" + Stats()["hrtb"]); }

    // Waits (bounded) until the stats satisfy `done`.
    template <class F> bool WaitFor(F done, int ms = 30000) const
    {
        for (int i = 0; i < ms / 20; ++i) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return done();
    }

private:
    std::string Transcript(int n) const
    {
        char name[16];
        std::snprintf(name, sizeof name, "%03d", n);
        return m_folder + "/transcript/" + name;
    }

    std::string m_folder;
    std::string m_accounts;
    pid_t m_pid = -1;
    int m_port = 0;
};

} // namespace gwsim
