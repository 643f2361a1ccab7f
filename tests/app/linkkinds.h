// The kinds of link the held link raises, each with its simulator of
// tests/peers (or pppd's stand-in) and what a test counts of it: the
// requests to end the call and the logins. Shared by the tests of the held
// link's control and of the main window.
#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "app/core/busyflag.h"
#include "app/core/startup.h"
#include "dialers/dialerregistration.h"
#include "dialers/dialtest.h"
#include "dialers/ipdialbase.h"
#include "dialers/ipdialccp.h"
#include "platform/helpertool.h"
#include "platform/locationswitch.h"
#include "platform/pppdservice.h"
#include "settings/registry.h"
#include "support/fakehelpertool.h"
#include "support/pppdstandin.h"
#include "support/testenv.h"
#include "transfer/gatewaysim.h"
#include "transfer/linkfixture.h"
#include "transfer/osdialservice.h"

namespace linkkinds {

inline int CountRows(const dialtest::Peer& peer, const std::string& kind, const std::string& needle)
{
    int n = 0;
    for (const std::string& row : dialtest::Rows(peer, kind))
        n += row.find(needle) != std::string::npos;
    return n;
}

// A kind of link the held link raises: a device simulator of tests/peers,
// or (no script) the operating system's dial-up through a stand-in for
// pppd that stays behind as pppd does.
struct LinkKind {
    const char* name;
    const char* script;
    const char* rulesSwitch; // how the simulator takes its rules
    const char* rules;       // a file of tests/peers, or the text of a rule file
    const char* rulesBack;   // the device started again while the call is up
    const char* keys;        // the connection type's device keys
    // The requests to end the call that a device got.
    std::function<int(const dialtest::Peer&)> hangUps;
    // The logins (or, where the device has none, the connections) it got.
    std::function<int(const dialtest::Peer&)> logins;
};

inline void PrintTo(const LinkKind& kind, std::ostream* out) { *out << kind.name; }

inline int Sent(const dialtest::Peer& peer, const std::string& line)
{
    int n = 0;
    for (const std::string& text : peer.Texts())
        n += text == line;
    return n;
}

inline std::string RulesFile(const char* rules, const char* name)
{
    const std::string text = rules;
    if (text.find('{') == std::string::npos)
        return std::string(PELMO_TEST_DIR) + "/peers/" + text;
    return dialtest::WriteRules(name, text);
}

// The device of `kind` started again at `port` while its call is up (it
// answers with its rules for that); `file` names its rule file.
inline std::unique_ptr<dialtest::Peer> AnsweringAgain(const LinkKind& kind, int port, const std::string& file = "back.json")
{
    return std::make_unique<dialtest::Peer>(
        kind.script,
        std::vector<std::string>{kind.rulesSwitch, RulesFile(kind.rulesBack, file.c_str()), "--port", std::to_string(port)});
}

inline int ClosedSessions(const gwsim::GatewaySim& gateway) { return std::stoi("0" + gateway.Stats()["closed"]); }

// A process that runs (not gone, nor a zombie nobody reaped yet).
inline bool Alive(pid_t pid)
{
    const std::string stat = testenv::ReadText("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

// pppd's stand-in, and the operating system's dial-up over it installed
// while this lives.
class StandInPppd {
public:
    // `takesTheStop`: how its daemon takes SIGTERM, as the stand-in's
    // "term_delay" (seconds, or null: never). With `hangUpLimitMs` the
    // dial-up has that bound on a hang-up and no pause after it (the device
    // lock it holds meanwhile is one for the whole computer: other tests
    // wait for it).
    explicit StandInPppd(const std::string& takesTheStop = "0", std::optional<int> hangUpLimitMs = {})
    {
        const std::string home = testenv::Home() + "/pppd";
        for (const char* dir : {"/records", "/bin", "/peers", "/run", "/net"})
            std::filesystem::create_directories(home + dir);
        PppdPaths paths = ReadDialUpPaths(wxString::FromUTF8(testenv::DataDir()));
        paths.program = home + "/bin/pppd";
        paths.peersDir = home + "/peers";
        paths.logFile = home + "/ppp.log";
        paths.runDir = home + "/run";
        paths.netDir = home + "/net";
        paths.chatScriptsDir = home + "/chatscripts";
        testenv::InstallPppdStandIn(home);
        testenv::WriteText(home + "/records/script",
                           "{\"exit\": 0, \"delay\": 0.1, \"daemon\": true, \"rundir\": \"" + paths.runDir +
                               "\", \"netdir\": \"" + paths.netDir + "\", \"term_delay\": " + takesTheStop + "}");
        testenv::WriteText(paths.logFile, "");
        m_pidFile = paths.runDir + "/ppp0.pid";
        m_paths = paths;
        SetHelperTool(&m_helper);
        if (!hangUpLimitMs) {
            m_dialUp = std::make_unique<OSDialUp>(paths);
            return;
        }
        m_hooks.settleMs = 0;
        m_hooks.hangUpLimitMs = *hangUpLimitMs;
        StartAgain();
    }
    // The dial-up service made anew over the same pppd, as the next start
    // of the program makes it: it knows nothing yet of a pppd that runs.
    // Only with `hangUpLimitMs`.
    void StartAgain()
    {
        SetDialService(nullptr);
        m_service.reset();
        m_pppd = std::make_unique<PppdService>(m_paths);
        m_service = std::make_unique<COSDialService>(*m_pppd, LocationSwitch(), m_hooks);
        SetDialService(m_service.get());
    }
    // The daemon that runs now (its pid file); 0 when none.
    pid_t Daemon() const { return static_cast<pid_t>(std::atol(testenv::ReadText(m_pidFile).c_str())); }
    // From now on Started says whether a pppd was started.
    void ForgetStarts() { std::filesystem::remove(testenv::Home() + "/pppd/records/argv"); }
    bool Started() const { return testenv::Exists(testenv::Home() + "/pppd/records/argv"); }
    ~StandInPppd()
    {
        Kill();
        m_dialUp.reset();
        if (m_service)
            SetDialService(nullptr);
        m_service.reset();
        m_pppd.reset();
        SetHelperTool(nullptr);
    }
    StandInPppd(const StandInPppd&) = delete;
    StandInPppd& operator=(const StandInPppd&) = delete;

    // pppd's daemon runs.
    bool Up() const { return testenv::Exists(m_pidFile); }
    // Ends the daemon at once, whatever it does with a stop, and waits
    // until it is gone.
    void Kill()
    {
        const pid_t pid = static_cast<pid_t>(std::atol(testenv::ReadText(m_pidFile).c_str()));
        if (pid <= 0 || ::kill(pid, SIGKILL) != 0)
            return;
        for (int i = 0; i < 600 && Alive(pid); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::filesystem::remove(m_pidFile);
    }

private:
    testenv::FakeHelperTool m_helper;
    std::unique_ptr<OSDialUp> m_dialUp;
    std::unique_ptr<PppdService> m_pppd;
    std::unique_ptr<COSDialService> m_service;
    PppdPaths m_paths;
    COSDialService::Hooks m_hooks;
    std::string m_pidFile;
};

// The device dialers registered and quick in their pauses, the device
// closed (and no call in doubt), the busy flag free: Begin in a test's
// SetUp, End in its TearDown, which puts the pauses back.
class QuickDevices {
public:
    void Begin()
    {
        CIPDialBase::CloseDevice();
        CIPDialCCP::ResetErrorStreak();
        RegisterDeviceDialers();
        m_timing = GetDialerTiming();
        GetDialerTiming().pollPauseMs = 100;
        GetDialerTiming().writePauseMs = 20;
        GetDialerTiming().settleMs = 20;
        busy::Release();
    }
    void End()
    {
        GetDialerTiming() = m_timing;
        CIPDialBase::CloseDevice();
        busy::Release();
    }

private:
    DialerTiming m_timing;
};

// The gateway simulator's account, its address and short timeouts in the
// settings the link reloads.
inline void UseGateway(int port)
{
    CRegistry& r = GetRegistry();
    r.m_GatewayInfo.username = "captain";
    r.m_GatewayInfo.password = "s3cret";
    r.m_GatewayInfo.gateway = "127.0.0.1";
    r.m_GatewayInfo.xport = port;
    r.m_GatewayInfo.connection_timeout = 5;
    r.m_GatewayInfo.xfer_timeout = 5;
    r.m_GatewayInfo.bTimeOutOverride = true;
    r.SaveGateway();
    r.SaveConnection();
    r.SaveZIB();
}

inline void UseDevice(const LinkKind& kind, int devicePort, int gatewayPort)
{
    dialtest::SetUpDeviceType(std::string(kind.keys) + "ipdialno=127.0.0.1\nipdialport=" + std::to_string(devicePort) +
                              "\nipconto=5\n");
    UseGateway(gatewayPort);
}

// A connection type that pppd dials: the connection table's dial-up.
inline void UseDialUp(int gatewayPort)
{
    linktest::WriteNetIni();
    linktest::LinkSettings s;
    s.type = 3;
    s.port = gatewayPort;
    linktest::Apply(s);
    CRegistry& r = GetRegistry();
    r.Assign(r.m_DUNInfo.connection, wxString("satphone"));
    UseGateway(gatewayPort);
}

// The link of `kind` made ready against the gateway at `gatewayPort`: its
// device simulator started, or (no script) pppd's stand-in installed.
inline void StartLink(const LinkKind& kind, int gatewayPort, std::unique_ptr<dialtest::Peer>& device,
                      std::unique_ptr<StandInPppd>& pppd)
{
    if (kind.script) {
        device = std::make_unique<dialtest::Peer>(
            kind.script, std::vector<std::string>{kind.rulesSwitch, RulesFile(kind.rules, "device.json")});
        UseDevice(kind, device->Port(), gatewayPort);
    } else {
        pppd = std::make_unique<StandInPppd>();
        UseDialUp(gatewayPort);
    }
}

// The call each device reports up to its dial, then down for the hang-up;
// and up again for the next dial and its hang-up.
inline const LinkKind kAtModem{"AtModem",
                        "line_device.py",
                        "--rules",
                        "at_modem.json",
                        "at_modem.json",
                        "ipproto=at\nipdialchat=ATZ OK ATDT$dialno CONNECT\ndialno=555\nipdischat=ATH OK\n",
                        [](const dialtest::Peer& p) { return Sent(p, "ATH"); },
                        dialtest::LineConnections};
inline const LinkKind kSatelliteRouter{"SatelliteRouter", "sat_router.py", "--config",
                                R"({"states": [0, 0, 1, 2, 2, 3, 0, 0, 0, 1, 2, 2, 3, 0]})",
                                // Started again, it reports the call up until told to end it.
                                R"({"states": [2, 3, 0, 0, 0, 1, 2, 2, 3, 0]})", "ipproto=ccp\n",
                                [](const dialtest::Peer& p) { return CountRows(p, "REQ", "REQ\t5\t4\t"); },
                                [](const dialtest::Peer& p) { return CountRows(p, "REQ", "REQ\t1\t0\t"); }};
inline const LinkKind kHotspotTerminal{
    "HotspotTerminal", "hotspot.py", "--config", R"({"started": [1, 4], "stopped": [5, "idle"]})",
    R"({"idle": [4], "started": [1, 4], "stopped": [5, "idle"]})", "ipproto=maxwell\n",
    [](const dialtest::Peer& p) { return CountRows(p, "OPT", "set state\t30"); },
    // Each connection begins with the terminal's status, credentials and all.
    [](const dialtest::Peer& p) { return static_cast<int>(dialtest::Rows(p, "CONN").size()); }};
inline const LinkKind kAcceleratorRouter{"AcceleratorRouter",
                                  "line_device.py",
                                  "--rules",
                                  "zib_router.json",
                                  "zib_router.json",
                                  "ipproto=zib\nipdialchat=\nipdischat=at+hangup OK\n",
                                  [](const dialtest::Peer& p) { return Sent(p, "at+hangup"); },
                                  [](const dialtest::Peer& p) { return dialtest::LinesStarting(p, "at+login="); }};
inline const LinkKind kDialUp{"DialUpThroughPppd", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

} // namespace linkkinds
