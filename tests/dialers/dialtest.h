// Shared pieces of the dialer tests: a link stand-in that writes the
// application log, a device simulator started on a free port, and the
// connection-table and settings set-up.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/datetime.h>
#include <wx/string.h>
#include <wx/utils.h>

#include "settings/configlock.h"
#include "settings/registry.h"
#include "support/testenv.h"

#include "dialers/dialowner.h"
#include "dialers/ipdialbase.h"

namespace dialtest {

// Fixture of the tests that talk to a device: no device stays open from one
// test to the next, and the dialer timing a test shortens in its SetUp is
// back as it was after it.
class DeviceFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        CIPDialBase::CloseDevice();
        m_saved = GetDialerTiming();
    }
    void TearDown() override
    {
        GetDialerTiming() = m_saved;
        CIPDialBase::CloseDevice();
    }

private:
    DialerTiming m_saved;
};

// What the link's error exit throws in these tests.
struct Aborted {
    std::string text;
};

inline std::string AppLogPath() { return testenv::DataDir() + "/pelmo.log"; }
inline std::string AppLog() { return testenv::ReadText(AppLogPath()); }
inline void ClearAppLog() { ::unlink(AppLogPath().c_str()); }

// Stand-in for the owning link: "CMail[0] HH:MM:SS text" lines appended to
// pelmo.log in the data folder, real pauses, a settable cancel flag.
class FakeOwner : public CIPDialOwner {
public:
    void Log(const wxString& text) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::string line = text.ToStdString(wxConvUTF8);
        m_lines.push_back(line);
        std::FILE* f = std::fopen(AppLogPath().c_str(), "a");
        if (f) {
            std::fprintf(f, "CMail[0] %s %s\n", wxDateTime::Now().Format("%H:%M:%S").ToStdString().c_str(),
                         line.c_str());
            std::fclose(f);
        }
    }
    void Sleep(int milliseconds) override { wxMilliSleep(static_cast<unsigned long>(milliseconds)); }
    [[noreturn]] void AbortWithError(const wxString& text) override
    {
        abortText = text.ToStdString(wxConvUTF8);
        throw Aborted{abortText};
    }
    bool IsCancelled() const override { return cancel.load(); }

    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    std::string Joined() const
    {
        std::string out;
        for (const auto& l : Lines())
            out += l + "\n";
        return out;
    }
    int Count(const std::string& line) const
    {
        int n = 0;
        for (const auto& l : Lines())
            n += l == line;
        return n;
    }
    bool Logged(const std::string& line) const { return Count(line) > 0; }

    std::atomic<bool> cancel{false};
    std::string abortText;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

struct Received {
    int conn;
    double t;
    std::string line;
};

// A simulator from tests/peers started with the test's Python on
// 127.0.0.1; stopped (by its process id) when the object goes.
class Peer {
public:
    Peer(const std::string& script, std::vector<std::string> args)
    {
        static int serial = 0;
        const std::string base =
            testenv::DataDir() + "/peer" + std::to_string(::getpid()) + "_" + std::to_string(++serial);
        const std::string portFile = base + ".port";
        m_record = base + ".rec";
        std::vector<std::string> argv = {PELMO_PYTHON,  std::string(PELMO_TEST_DIR) + "/peers/" + script,
                                         "--port-file", portFile,
                                         "--record",    m_record};
        argv.insert(argv.end(), args.begin(), args.end());
        m_pid = ::fork();
        if (m_pid == 0) {
            std::vector<char*> cargv;
            for (auto& a : argv)
                cargv.push_back(a.data());
            cargv.push_back(nullptr);
            ::execv(cargv[0], cargv.data());
            ::_exit(127);
        }
        for (int i = 0; i < 600 && m_port == 0; ++i) {
            const std::string text = testenv::ReadText(portFile);
            if (!text.empty())
                m_port = std::atoi(text.c_str());
            else
                wxMilliSleep(50);
        }
        if (m_port == 0)
            ADD_FAILURE() << "simulator " << script << " did not start";
    }
    ~Peer()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    int Port() const { return m_port; }
    std::string Record() const { return testenv::ReadText(m_record); }
    // The lines a line device received: "conn<TAB>time<TAB>line".
    std::vector<Received> Lines() const
    {
        std::vector<Received> out;
        std::istringstream in(Record());
        std::string row;
        while (std::getline(in, row)) {
            auto a = row.find('\t');
            auto b = row.find('\t', a + 1);
            if (a == std::string::npos || b == std::string::npos)
                continue;
            out.push_back({std::atoi(row.substr(0, a).c_str()), std::atof(row.substr(a + 1, b - a - 1).c_str()),
                           row.substr(b + 1)});
        }
        return out;
    }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> out;
        for (auto& r : Lines())
            out.push_back(r.line);
        return out;
    }
    // The received lines once at least `count` have come (waiting at most
    // `ms`), else those that came.
    std::vector<std::string> TextsWhen(size_t count, int ms = 30000) const
    {
        for (int waited = 0; Texts().size() < count && waited < ms; waited += 20)
            wxMilliSleep(20);
        return Texts();
    }

private:
    int m_pid = -1;
    int m_port = 0;
    std::string m_record;
};

// Record rows of a simulator: hexadecimal text, tab-separated fields, rows of one kind.
inline std::string Unhex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

inline std::string Fields(const std::string& row, int index)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t tab = row.find('\t', start);
        parts.push_back(row.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            break;
        start = tab + 1;
    }
    return index < static_cast<int>(parts.size()) ? parts[static_cast<size_t>(index)] : "";
}

inline std::vector<std::string> Rows(const Peer& peer, const std::string& kind)
{
    std::vector<std::string> out;
    std::istringstream in(peer.Record());
    std::string row;
    while (std::getline(in, row))
        if (row.rfind(kind + "\t", 0) == 0 || row == kind)
            out.push_back(row);
    return out;
}

// A rule file for the line-device simulator, written into the data folder.
inline std::string WriteRules(const std::string& name, const std::string& json)
{
    return testenv::WriteText(testenv::DataDir() + "/" + name, json);
}

// Net.Ini with connection type 4 "Device" whose section holds `keys`
// ("key=value" lines), Connection/type 4, and the settings the dialers read
// back at their defaults.
inline void SetUpDeviceType(const std::string& keys)
{
    testenv::SeedPelmoIni();
    testenv::WriteText(testenv::DataDir() + "/Net.Ini", "[ISPS]\n4=Device\n[HOSTS]\nmail=127.0.0.1\n[Device]\n" + keys);
    CRegistry& reg = GetRegistry();
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    reg.m_DUNInfo = t_DUNInfo();
    reg.m_DUNInfo.type = 4;
    reg.m_GatewayInfo = t_GatewayInfo();
    reg.m_GatewayInfo.username = "captain";
    reg.m_GatewayInfo.password = "s3cret";
    reg.m_GatewayInfo.gateway = "mail";
    reg.m_ZIB = t_ZIB();
    reg.m_Tracking = t_Tracking();
    reg.compression = 1;
    reg.proxy = "proxy";
    reg.reconnect = 2;
    reg.login = false;
    reg.signal = false;
    reg.firewall = 0;
    reg.ClearLoginOverride();
}

// The lines a line device received that begin with `start`.
inline int LinesStarting(const Peer& peer, const std::string& start)
{
    int n = 0;
    for (const std::string& text : peer.Texts())
        n += text.starts_with(start);
    return n;
}

// The connections on which a line device received lines.
inline int LineConnections(const Peer& peer)
{
    std::set<int> connections;
    for (const Received& r : peer.Lines())
        connections.insert(r.conn);
    return static_cast<int>(connections.size());
}

} // namespace dialtest
