// Settings of the server-link tests: the gateway server on 127.0.0.1, the
// account, the timeouts and the connection type, saved to the settings file
// (every network opening reloads them from there).
#pragma once

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "gatewaysim.h"
#include "settings/registry.h"
#include "transfer/mail.h"
#include "support/testenv.h"

namespace linktest {

// The transfer timeout of the link tests. The simulator builds some replies
// before their first byte (a download batch or a listing: bzip2 over
// megabytes of mail, a fraction of a second alone), and a loaded machine
// stretches that many times over; the timeout only ends a wait that would
// never end. A test whose wait is meant to end at the timeout sets its own.
inline constexpr int kTransferTimeout = 60;

struct LinkSettings {
    int port = 1;
    std::string user = "captain";
    std::string password = "s3cret";
    int type = 0;
    int connectTimeout = 5;
    int transferTimeout = kTransferTimeout;
    bool useifopen = false;
    bool leaveopen = false;
    bool concurrency = false;
    bool zibIpdial = false;
};

// The settings for the gateway simulator's account anna (password
// "pw-anna") on `port`.
inline LinkSettings SimulatorAnna(int port)
{
    LinkSettings s;
    s.port = port;
    s.user = "anna";
    s.password = "pw-anna";
    return s;
}

inline void Apply(const LinkSettings& s)
{
    CRegistry& r = GetRegistry();
    r.Load();
    r.m_GatewayInfo.gateway = "127.0.0.1";
    r.m_GatewayInfo.xport = s.port;
    r.m_GatewayInfo.username = wxString::FromUTF8(s.user);
    r.m_GatewayInfo.password = wxString::FromUTF8(s.password);
    r.m_GatewayInfo.connection_timeout = s.connectTimeout;
    r.m_GatewayInfo.xfer_timeout = s.transferTimeout;
    r.m_GatewayInfo.bTimeOutOverride = true;
    r.m_DUNInfo.type = s.type;
    r.m_DUNInfo.useifopen = s.useifopen;
    r.m_DUNInfo.leaveopen = s.leaveopen;
    r.concurrency = s.concurrency;
    r.m_ZIB.ipdial = s.zibIpdial;
    r.m_ZIB.host = "127.0.0.1";
    r.m_ZIB.port = 5454;
    r.SaveGateway();
    r.SaveConnection();
    r.SaveMail();
    r.SaveZIB();
    r.ClearLoginOverride();
}

// Starts `sim` with the accounts anna and Bob and points the settings at
// anna there; false when it did not start (nothing is set then).
inline bool StartForAnna(gwsim::GatewaySim& sim)
{
    sim.AddAccount("anna", "pw-anna");
    sim.AddAccount("Bob", "secret");
    if (!sim.Start())
        return false;
    Apply(SimulatorAnna(sim.Port()));
    return true;
}

// The simulator's account anna on `port` with the block-restart transfer,
// replies timing out after `transferTimeout` seconds, and Mail/autorestart
// as given.
inline void ApplyBlockRestart(int port, int transferTimeout, bool autorestart)
{
    LinkSettings s = SimulatorAnna(port);
    s.transferTimeout = transferTimeout;
    Apply(s);
    CRegistry& r = GetRegistry();
    r.blockrestart = true;
    r.autorestart = autorestart;
    r.SaveSat(); // with the restart settings of the Mail group
}

// The connection table: type 3 a dial-up, type 4 an AT modem server, type 5
// the satellite router, type 6 the accelerator router, type 7 the hotspot,
// type 8 a network, type 9 an AT profile without a device, types 10 to 12
// a device address with the kinds PPP, network and none.
inline void WriteNetIni()
{
    testenv::WriteText(testenv::DataDir() + "/Net.Ini",
                       "[ISPS]\n"
                       "3=Sat Phone\n"
                       "4=Modem Server\n"
                       "5=Sat Router\n"
                       "6=Accelerator\n"
                       "7=Hotspot\n"
                       "8=Ship Network\n"
                       "9=AT Without Device\n"
                       "10=PPP With Device\n"
                       "11=Network With Device\n"
                       "[Sat Phone]\n"
                       "dialno=8816\n"
                       "[Modem Server]\n"
                       "ipproto=at\n"
                       "ipdialno=127.0.0.1\n"
                       "ipdialport=2101\n"
                       "[Sat Router]\n"
                       "ipproto=ccp\n"
                       "ipdialno=127.0.0.1\n"
                       "[Accelerator]\n"
                       "ipproto=zib\n"
                       "ipdialno=127.0.0.1\n"
                       "[Hotspot]\n"
                       "ipproto=maxwell\n"
                       "ipdialno=127.0.0.1\n"
                       "[Ship Network]\n"
                       "ipproto=network\n"
                       "[AT Without Device]\n"
                       "ipproto=at\n"
                       "[PPP With Device]\n"
                       "ipproto=ppp\n"
                       "ipdialno=127.0.0.1\n"
                       "[Network With Device]\n"
                       "ipproto=network\n"
                       "ipdialno=127.0.0.1\n");
}

inline std::string AppLog() { return testenv::ReadText(testenv::DataDir() + "/pelmo.log"); }

// How often `needle` stands in `haystack` (overlapping counts).
inline int Count(const std::string& haystack, const std::string& needle)
{
    int n = 0;
    for (size_t p = haystack.find(needle); p != std::string::npos; p = haystack.find(needle, p + 1))
        ++n;
    return n;
}

// What a log says of refused content, in order: "refused" (the line that
// names it and why), "not noted", "not acknowledged", "settled".
inline std::vector<std::string> RefusalSteps(const std::string& log)
{
    std::vector<std::string> steps;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        // "CMail[5] 12:00:00 <text>"
        const size_t clock = line.find("] ");
        const std::string text = clock == std::string::npos ? line : line.substr(line.find(' ', clock + 2) + 1);
        if (text.starts_with("Refused ") && !text.starts_with("Refused the list of waiting mail"))
            steps.push_back("refused");
        else if (text.starts_with("Could not note the refusal"))
            steps.push_back("not noted");
        else if (text.find(" is not acknowledged: ") != std::string::npos)
            steps.push_back("not acknowledged");
        else if (text.find(" was refused a second time: ") != std::string::npos)
            steps.push_back("settled");
    }
    return steps;
}

// A step hook (SetTransferStepHook) that notes, at the step right after
// "ACK" went, whether the log had said by then that content was settled.
inline bool g_settledBeforeAck = false;
inline void NoteSettledAtAck(const char* step)
{
    const std::string name = step;
    if (name == "acknowledged" || name == "window-acknowledged") {
        const std::vector<std::string> steps = RefusalSteps(AppLog());
        g_settledBeforeAck = !steps.empty() && steps.back() == "settled";
    }
}

// A transfer run by `run` with NoteSettledAtAck as its step hook: whether
// it ran through, and the refusal steps it logged (g_settledBeforeAck says
// whether the settling came before "ACK").
struct NotedRun {
    bool ok;
    std::vector<std::string> steps;
};
inline NotedRun RunNotingSettlement(const std::function<bool()>& run)
{
    const size_t from = AppLog().size();
    g_settledBeforeAck = false;
    SetTransferStepHook(NoteSettledAtAck);
    const bool ok = run();
    SetTransferStepHook(nullptr);
    return {ok, RefusalSteps(AppLog().substr(from))};
}

// Lines of letters that bzip2 cannot shrink much, so that mail and batches
// have some size on the wire; the same `seed` gives the same text.
inline std::string Noise(int n, int seed)
{
    std::string s;
    unsigned x = static_cast<unsigned>(seed) * 2654435761u + 1;
    for (int i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s += static_cast<char>('a' + (x >> 16) % 26);
        if (i % 70 == 69)
            s += '\n';
    }
    return s;
}

} // namespace linktest
