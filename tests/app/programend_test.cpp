// The real program holding a link for another program, through each device
// kind, and ended without "kill": by SIGTERM (the system's shutdown, a
// logout), SIGHUP (the terminal it was started from gone), SIGINT (Ctrl-C
// there) or by the loss of its display. Either way the device gets its
// hang-up request before the program is gone: the held link's, and the
// transfer's during its call or its dial, also with the Settings sheet or a
// box open; a device that never confirms holds the end only a short while,
// and one that confirms is asked once (also at a second launch's "kill").
// Every end leaves nothing of the instance behind: no channel, no lock. A
// transfer that took a connection table no longer naming its device still
// ends the call it dialled.
// The fixed control port keeps this test apart from others (a ctest lock).
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "app/programrun.h"
#include "dialers/dialtest.h"
#include "dialers/externaldialerthread.h"
#include "support/testenv.h"
#include "transfer/gatewaysim.h"

using namespace programrun;

namespace {

struct Device {
    const char* name;
    const char* script;
    std::vector<std::string> args;
    // The connection table's keys of the device, besides its address.
    const char* keys;
    // True once the device's record holds its hang-up request.
    std::function<bool(const dialtest::Peer&)> hungUp;
    // The requests to end the call, and the logins (the connections where
    // the device has no login), the device got; given where a test counts
    // them.
    std::function<int(const dialtest::Peer&)> hangUps = nullptr;
    std::function<int(const dialtest::Peer&)> logins = nullptr;
};

enum class Ending {
    Signal,
    // SIGTERM while the Settings sheet runs its own loop: no orderly end
    // of the windows, but the link is hung up all the same.
    SignalWithSheetOpen,
    DisplayGone,
    // SIGTERM while the box a second launch's "status" opened is up.
    SignalWithBoxOpen,
    // A second launch's "kill".
    Kill,
};

struct Case {
    Device device;
    Ending ending;
    int signal = SIGTERM; // the signal sent, where one is
};

bool RecordHas(const dialtest::Peer& peer, const std::string& kind, const std::string& needle, int count)
{
    int n = 0;
    for (const std::string& row : dialtest::Rows(peer, kind))
        n += row.find(needle) != std::string::npos;
    return n >= count;
}

std::vector<Device> Devices()
{
    const std::string peers = std::string(PELMO_TEST_DIR) + "/peers/";
    auto sawLine = [](const char* line) {
        return [line](const dialtest::Peer& p) {
            for (const auto& t : p.Texts())
                if (t == line)
                    return true;
            return false;
        };
    };
    auto count = [](const char* line) {
        return [line](const dialtest::Peer& p) {
            const std::vector<std::string> texts = p.Texts();
            return static_cast<int>(std::count(texts.begin(), texts.end(), std::string(line)));
        };
    };
    return {
        {"ModemServer",
         "line_device.py",
         {"--rules", peers + "at_modem.json"},
         "ipproto=at\nipdialchat=ATZ OK ATDT$dialno CONNECT\ndialno=555\nipdischat=ATH OK\n",
         sawLine("ATH"),
         count("ATH"),
         dialtest::LineConnections},
        // A modem that takes the hang-up and never answers it: the end of
        // the program waits for it only within its bound.
        {"ModemSilentOnHangUp",
         "line_device.py",
         {"--rules", R"({"echo": true, "rules": [{"match": "ATZ", "reply": "OK\r\n"},
                        {"match": "ATDT555", "reply": "CONNECT 19200\r\n"}], "default": null})"},
         "ipproto=at\nipdialchat=ATZ OK ATDT$dialno CONNECT\ndialno=555\nipdischat=ATH OK\n",
         sawLine("ATH")},
        {"AcceleratorRouter",
         "line_device.py",
         {"--rules", peers + "zib_router.json"},
         "ipproto=zib\nipdialchat=\nipdischat=at+hangup OK\n",
         sawLine("at+hangup"),
         count("at+hangup"),
         [](const dialtest::Peer& p) { return dialtest::LinesStarting(p, "at+login="); }},
        {"SatelliteRouter",
         "sat_router.py",
         {"--config", R"({"states": [0, 0, 1, 2, 2, 3, 0]})"},
         "ipproto=ccp\n",
         [](const dialtest::Peer& p) { return RecordHas(p, "REQ", "REQ\t5\t4\t", 1); }},
        {"HotspotTerminal",
         "hotspot.py",
         {"--config", R"({"started": [1, 4], "stopped": [5, "idle"]})"},
         "ipproto=maxwell\n",
         // The second performTask is the stop.
         [](const dialtest::Peer& p) { return RecordHas(p, "REQ", "performTask", 2); }},
    };
}

std::vector<Case> Cases()
{
    std::vector<Case> cases;
    for (const Device& d : Devices())
        for (Ending e : {Ending::Signal, Ending::DisplayGone})
            cases.push_back({d, e});
    cases.push_back({Devices().front(), Ending::SignalWithSheetOpen});
    for (int signal : {SIGHUP, SIGINT})
        cases.push_back({Devices().front(), Ending::Signal, signal});
    return cases;
}

// The program on a display of its own, its connection type dialling the
// device and its gateway the simulator (started with `simSwitches`).
class DeviceRun {
public:
    // `settings` goes at the end of the settings file.
    explicit DeviceRun(const Device& d, const std::vector<std::string>& simSwitches = {},
                       const std::string& settings = {})
        : m_sim(testenv::DataDir() + "/sim" + std::to_string(++Serial()))
    {
        if (m_display.Name().empty() || !PortIsFree(3020)) {
            ADD_FAILURE() << "no private X display, or the control port is taken";
            return;
        }
        m_sim.AddAccount("captain", "s3cret");
        if (!m_sim.Start(simSwitches)) {
            ADD_FAILURE() << "the gateway simulator did not start";
            return;
        }
        std::vector<std::string> args = d.args;
        if (args[1].starts_with("{"))
            args[1] = dialtest::WriteRules("device" + std::to_string(Serial()) + ".json", args[1]);
        m_device = std::make_unique<dialtest::Peer>(d.script, args);
        const auto [pop3, smtp] = FreeMailPorts();
        m_home = std::make_unique<Home>(
            "[Mail]\npop3port=" + std::to_string(pop3) + "\nsmtpport=" + std::to_string(smtp) +
            "\n[Gateway]\nusername=captain\npassword=s3cret\nrealname=Sam Skipper\ngateway=mail\nxport=" +
            std::to_string(m_sim.Port()) +
            "\nconnection_timeout=60\nxfer_timeout=60\nbTimeOutOverride=1\n[Connection]\ntype=4\n" + settings);
        m_pid = m_home->Launch(m_display, {});
        m_ends = std::make_unique<EndsWithScope>(*m_home, m_display, m_pid);
        if (!Eventually([&] { return !PortIsFree(3020); })) {
            ADD_FAILURE() << "no control port\n" << testenv::ReadText(m_home->Path() + "/program.log");
            return;
        }
        // The connection table is read again at every dial.
        testenv::WriteText(m_home->DataDir() + "/Net.Ini",
                           "[ISPS]\n4=Device\n[HOSTS]\nmail=127.0.0.1\n[Device]\n" + std::string(d.keys) +
                               "ipdialno=127.0.0.1\nipdialport=" + std::to_string(m_device->Port()) + "\nipconto=5\n");
        m_started = true;
    }

    bool Started() const { return m_started; }
    // Kills the program at once (SIGKILL: a crash, an out-of-memory kill)
    // and starts it again for the same user; true once its control port
    // answers again.
    bool KillAndStartAgain()
    {
        ::kill(m_pid, SIGKILL);
        WaitExit(m_pid, kWaitMs);
        m_ends.reset();
        if (!Eventually([&] { return PortIsFree(3020); }))
            return false;
        m_pid = m_home->Launch(m_display, {});
        m_ends = std::make_unique<EndsWithScope>(*m_home, m_display, m_pid);
        return Eventually([&] { return !PortIsFree(3020); });
    }
    const gwsim::GatewaySim& Sim() const { return m_sim; }
    const dialtest::Peer& Device() const { return *m_device; }
    // The device goes silent: its end of the connection closes and it
    // answers nothing more.
    void SilenceDevice() { m_device.reset(); }
    // The connection table names the device of `keys` at `port` from the
    // next dial on.
    void UseDeviceAt(const std::string& keys, int port)
    {
        testenv::WriteText(m_home->DataDir() + "/Net.Ini", "[ISPS]\n4=Device\n[HOSTS]\nmail=127.0.0.1\n[Device]\n" +
                                                               keys + "ipdialno=127.0.0.1\nipdialport=" +
                                                               std::to_string(port) + "\nipconto=5\n");
    }
    const Home& User() const { return *m_home; }
    const Display& Screen() const { return m_display; }
    pid_t Pid() const { return m_pid; }
    std::string AppLog() const { return testenv::ReadText(m_home->DataDir() + "/pelmo.log"); }
    std::string Output() const { return testenv::ReadText(m_home->Path() + "/program.log"); }
    // What of the instance an end left behind: the command channel's socket
    // and the instance lock; "" when nothing.
    std::string LeftBehind() const
    {
        std::string left;
        for (const char* name : {"3021", "3021.lock"})
            if (testenv::Exists(m_home->Path() + "/.Dunvay.ipc/" + name))
                left += std::string(left.empty() ? "" : " ") + name;
        return left;
    }

    // Ends the program as `c` says; the exit status it should end with: 0
    // after the orderly end, the signal's (-1 here) where the program ends
    // by it, 1 without a display.
    int End(const Case& c)
    {
        switch (c.ending) {
        case Ending::Signal: ::kill(m_pid, c.signal); return 0;
        case Ending::SignalWithSheetOpen: {
            const auto settings = testenv::PythonCode("import socket\n"
                                                      "c = socket.create_connection(('127.0.0.1', 3020), timeout=60)\n"
                                                      "c.sendall(b'settings\\r\\n')\n"
                                                      "print(c.recv(100).decode(), end='')\n");
            EXPECT_EQ("OK\r\n", settings.out);
            EXPECT_TRUE(Eventually([&] { return m_display.IsVisible("Settings"); })) << "no Settings sheet";
            ::kill(m_pid, c.signal);
            return -1;
        }
        case Ending::SignalWithBoxOpen: {
            // The toolkit leaves the box untitled: one more window of the
            // program.
            const size_t before = Windows();
            EXPECT_EQ(0, m_home->Hand(m_display, "status"));
            EXPECT_TRUE(Eventually([&] { return Windows() > before; })) << "no box";
            ::kill(m_pid, c.signal);
            return -1;
        }
        case Ending::DisplayGone: m_display.Close(); return 1;
        case Ending::Kill: EXPECT_EQ(0, m_home->Hand(m_display, "kill")); return 0;
        }
        return -3;
    }

    // True when the window answers: a second launch's "status" hands its
    // word over and the box with the answer shows; the box is closed again.
    bool WindowAnswers() const
    {
        const std::vector<std::string> before = WindowIds();
        if (m_home->Hand(m_display, "status") != 0)
            return false;
        std::string box;
        const bool shown = Eventually([&] {
            for (const std::string& id : WindowIds())
                if (std::find(before.begin(), before.end(), id) == before.end())
                    box = id;
            return !box.empty();
        });
        if (!shown)
            return false;
        // A box mapped on a loaded machine may not take keys yet: Return is
        // pressed again while it is there.
        int tries = 0;
        return Eventually([&] {
            if (WindowIds().size() == before.size())
                return true;
            if (tries++ % 20 == 0) // every two seconds
                m_display.Keys(box, "Return");
            return false;
        });
    }

private:
    // The program's windows on the screen.
    std::vector<std::string> WindowIds() const
    {
        std::vector<std::string> ids;
        std::istringstream out(m_display.Run("xdotool search --onlyvisible --classname pelmo").out);
        for (std::string id; std::getline(out, id);)
            if (!id.empty())
                ids.push_back(id);
        return ids;
    }
    size_t Windows() const { return WindowIds().size(); }
    static int& Serial()
    {
        static int n = 0;
        return n;
    }

    Display m_display;
    gwsim::GatewaySim m_sim;
    std::unique_ptr<dialtest::Peer> m_device;
    std::unique_ptr<Home> m_home;
    pid_t m_pid = -1;
    std::unique_ptr<EndsWithScope> m_ends;
    bool m_started = false;
};

// The reply line of the control port to one line.
std::string ControlLine(const std::string& line)
{
    const std::string client = "import socket, sys\n"
                               "c = socket.create_connection(('127.0.0.1', 3020), timeout=120)\n"
                               "c.sendall(sys.argv[1].encode() + b'\\r\\n')\n"
                               "data = b''\n"
                               "while not data.endswith(b'\\r\\n'):\n"
                               "    chunk = c.recv(4096)\n"
                               "    if not chunk: break\n"
                               "    data += chunk\n"
                               "sys.stdout.write(data.decode('latin-1'))\n";
    return testenv::PythonCode(client, {line}).out;
}

class ProgramEnd : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(ProgramEnd, HangsUpTheHeldLink)
{
    const Case& c = GetParam();
    DeviceRun run(c.device);
    ASSERT_TRUE(run.Started());
    ASSERT_EQ("connected 60 4\r\n", ControlLine("dialup")) << run.AppLog() << run.Device().Record();
    EXPECT_FALSE(c.device.hungUp(run.Device())) << run.Device().Record();

    const int expected = run.End(c);
    EXPECT_EQ(expected, WaitExit(run.Pid(), kWaitMs)) << run.Output();
    EXPECT_EQ("", run.LeftBehind());
    EXPECT_TRUE(Eventually([&] { return c.device.hungUp(run.Device()); })) << run.Device().Record() << run.AppLog();
}

// However the program ends, the held call is hung up once: the device
// that confirmed it gets no second request to end it and is not connected to
// or logged in to again (before, the link's end asked again: the modem
// got a second "ATH", the router its whole dial set-up anew).
namespace {
class OneHangUpPerEnd : public ::testing::TestWithParam<Case> {};

std::vector<Case> OneHangUpCases()
{
    std::vector<Case> cases;
    for (const Device& d : Devices()) {
        if (!d.hangUps)
            continue;
        for (int signal : {SIGTERM, SIGHUP})
            cases.push_back({d, Ending::Signal, signal});
        cases.push_back({d, Ending::Kill});
        cases.push_back({d, Ending::DisplayGone});
    }
    return cases;
}
} // namespace

TEST_P(OneHangUpPerEnd, TheDeviceIsAskedOnceAndNotLoggedInAgain)
{
    const Case& c = GetParam();
    DeviceRun run(c.device);
    ASSERT_TRUE(run.Started());
    ASSERT_EQ("connected 60 4\r\n", ControlLine("dialup")) << run.AppLog() << run.Device().Record();
    EXPECT_EQ(1, c.device.logins(run.Device())) << run.Device().Record();

    const int expected = run.End(c);
    EXPECT_EQ(expected, WaitExit(run.Pid(), kWaitMs)) << run.Output();
    EXPECT_TRUE(Eventually([&] { return c.device.hangUps(run.Device()) >= 1; }))
        << run.Device().Record() << run.AppLog();
    EXPECT_EQ(1, c.device.hangUps(run.Device())) << run.Device().Record() << run.AppLog();
    EXPECT_EQ(1, c.device.logins(run.Device())) << run.Device().Record() << run.AppLog();
    EXPECT_EQ(run.AppLog().find("again to hang up"), std::string::npos) << run.AppLog();
}

namespace {

// The transfer's link at the end: with the call up (the gateway connection
// made, the simulator silent so that the transfer waits), or in the middle
// of the dial (the device asked to raise the call, which never comes up).
enum class Stage { Call, Dial };

struct TransferCase {
    Device device;
    Stage stage;
    Ending ending;
};

Device DeviceNamed(const std::string& name)
{
    for (const Device& d : Devices())
        if (d.name == name)
            return d;
    ADD_FAILURE() << "no device " << name;
    return Devices().front();
}

// A hotspot terminal that takes the call and stays dialling.
Device DiallingTerminal()
{
    Device d = DeviceNamed("HotspotTerminal");
    d.name = "DiallingHotspotTerminal";
    d.args = {"--config", R"({"started": [1], "stopped": [5, "idle"]})"};
    return d;
}

std::vector<TransferCase> TransferCases()
{
    const Device terminal = DeviceNamed("HotspotTerminal");
    const Device modem = DeviceNamed("ModemServer");
    return {
        {terminal, Stage::Call, Ending::SignalWithSheetOpen},
        {terminal, Stage::Call, Ending::SignalWithBoxOpen},
        {terminal, Stage::Call, Ending::DisplayGone},
        {DiallingTerminal(), Stage::Dial, Ending::DisplayGone},
        {DiallingTerminal(), Stage::Dial, Ending::SignalWithSheetOpen},
        {modem, Stage::Call, Ending::DisplayGone},
        {modem, Stage::Call, Ending::SignalWithBoxOpen},
    };
}

class ProgramEndOfATransfer : public ::testing::TestWithParam<TransferCase> {};

} // namespace

TEST_P(ProgramEndOfATransfer, HangsUpTheTransfersLink)
{
    const TransferCase& c = GetParam();
    // Silent: the transfer waits for the answer to its login.
    DeviceRun run(c.device, {"--silent", "--idle", "600"});
    ASSERT_TRUE(run.Started());
    ASSERT_EQ(0, run.User().Hand(run.Screen(), "go"));
    if (c.stage == Stage::Call)
        ASSERT_TRUE(Eventually([&] { return run.Sim().Connections() >= 1; })) << run.AppLog() << run.Device().Record();
    else
        ASSERT_TRUE(Eventually([&] { return RecordHas(run.Device(), "REQ", "performTask", 1); }))
            << run.AppLog() << run.Device().Record();
    EXPECT_FALSE(c.device.hungUp(run.Device())) << run.Device().Record();

    const int expected = run.End({c.device, c.ending});
    EXPECT_EQ(expected, WaitExit(run.Pid(), kWaitMs)) << run.Output();
    EXPECT_EQ("", run.LeftBehind());
    EXPECT_TRUE(Eventually([&] { return c.device.hungUp(run.Device()); })) << run.Device().Record() << run.AppLog();
}

// A second launch's "go" while the control port's "dialup" still dials (a
// terminal that takes the call and stays dialling) starts no transfer over
// that dial, and the application log, which the window shows, says the
// start was not carried out.
TEST(ProgramHeldLinkDial, AGoWhileTheControlPortDialsIsSaid)
{
    DeviceRun run(DiallingTerminal());
    ASSERT_TRUE(run.Started());
    const pid_t dial = StartProcess({PELMO_PYTHON, "-c",
                                     "import socket\n"
                                     "c = socket.create_connection(('127.0.0.1', 3020), timeout=600)\n"
                                     "c.sendall(b'dialup\\r\\n')\n"
                                     "c.recv(100)\n"},
                                    {}, "/dev/null");
    ASSERT_TRUE(Eventually([&] { return RecordHas(run.Device(), "REQ", "performTask", 1); }))
        << run.AppLog() << run.Device().Record();
    EXPECT_EQ(0, run.User().Hand(run.Screen(), "go"));
    EXPECT_TRUE(Eventually([&] {
        return run.AppLog().find("this request to start a transfer was not carried out") != std::string::npos;
    })) << run.AppLog();
    EXPECT_EQ(0, run.Sim().Connections()) << "a transfer started over the dial";
    Stop(dial);
}

// The server sends a connection table that no longer names the device;
// the transfer takes it in its receive phase. Its hang-up still ends the
// call it dialled, once, and "status" then says the network is down.
namespace {
class TableTakenInATransfer : public ::testing::TestWithParam<std::string> {};
} // namespace

TEST_P(TableTakenInATransfer, TheTransfersHangUpEndsTheCallItDialled)
{
    const Device d = DeviceNamed(GetParam());
    const std::string table = testenv::WriteText(testenv::DataDir() + "/served" + GetParam() + ".ini",
                                                 "[ISPS]\n4=Device\n[HOSTS]\nmail=127.0.0.1\n[Device]\ndialno=555\n");
    DeviceRun run(d, {"--xini-table", table});
    ASSERT_TRUE(run.Started());
    // The ship's account receives, so that the transfer asks for the table.
    testenv::WriteText(run.User().DataDir() + "/users.ini", "[User]\nCount=1\nUser0=captain\n");
    testenv::WriteText(run.User().DataDir() + "/passwords.ini", "[Passwords]\ncaptain=s3cret\n");
    ASSERT_EQ(0, run.User().Hand(run.Screen(), "go"));
    ASSERT_TRUE(Eventually([&] { return run.AppLog().find("Finished.") != std::string::npos; })) << run.AppLog();
    EXPECT_NE(std::string::npos, run.AppLog().find("Updating ini file")) << run.AppLog();
    EXPECT_EQ(std::string::npos, testenv::ReadText(run.User().DataDir() + "/Net.Ini").find("ipdialno"));
    EXPECT_TRUE(d.hungUp(run.Device())) << run.Device().Record() << run.AppLog();
    if (d.hangUps) {
        EXPECT_EQ(1, d.hangUps(run.Device())) << run.Device().Record() << run.AppLog();
    }
    EXPECT_EQ("network down\r\n", ControlLine("status"));
    ::kill(run.Pid(), SIGTERM);
    EXPECT_EQ(0, WaitExit(run.Pid(), kWaitMs)) << run.Output();
    if (d.hangUps) {
        EXPECT_EQ(1, d.hangUps(run.Device())) << run.Device().Record() << run.AppLog();
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, TableTakenInATransfer,
                         ::testing::Values("HotspotTerminal", "ModemServer", "AcceleratorRouter", "SatelliteRouter"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// A connection table without the device replaces the one the held link
// was dialled with while its call is up. The control port's "hangup", and
// the end of the program, still end the call that was dialled, once, and
// "status" then says the network is down.
namespace {
enum class HeldEnd { HangUpThenEnd, End };
class TableReplacedUnderAHeldCall : public ::testing::TestWithParam<std::tuple<std::string, HeldEnd>> {};
} // namespace

TEST_P(TableReplacedUnderAHeldCall, TheHangUpEndsTheCallThatWasDialled)
{
    const auto& [name, end] = GetParam();
    const Device d = DeviceNamed(name);
    DeviceRun run(d);
    ASSERT_TRUE(run.Started());
    ASSERT_EQ("connected 60 4\r\n", ControlLine("dialup")) << run.AppLog() << run.Device().Record();
    testenv::WriteText(run.User().DataDir() + "/Net.Ini",
                       "[ISPS]\n4=Device\n[HOSTS]\nmail=127.0.0.1\n[Device]\ndialno=555\n");
    if (end == HeldEnd::HangUpThenEnd) {
        EXPECT_EQ("disconnected\r\n", ControlLine("hangup")) << run.AppLog() << run.Device().Record();
        EXPECT_EQ(1, d.hangUps(run.Device())) << run.Device().Record() << run.AppLog();
        EXPECT_EQ("network down\r\n", ControlLine("status"));
    }
    ::kill(run.Pid(), SIGTERM);
    EXPECT_EQ(0, WaitExit(run.Pid(), kWaitMs)) << run.Output();
    EXPECT_TRUE(Eventually([&] { return d.hangUps(run.Device()) >= 1; })) << run.Device().Record() << run.AppLog();
    EXPECT_EQ(1, d.hangUps(run.Device())) << run.Device().Record() << run.AppLog();
    EXPECT_EQ(std::string::npos, run.AppLog().find("may still be up")) << run.AppLog();
}

INSTANTIATE_TEST_SUITE_P(Devices, TableReplacedUnderAHeldCall,
                         ::testing::Combine(::testing::Values("ModemServer", "AcceleratorRouter"),
                                            ::testing::Values(HeldEnd::HangUpThenEnd, HeldEnd::End)),
                         [](const auto& info) {
                             return std::get<0>(info.param) +
                                 (std::get<1>(info.param) == HeldEnd::End ? "_End" : "_HangUpThenEnd");
                         });

// The program is killed while the call it dialled is up. The next start
// knows that call: its log says a call through the device may still be up,
// "status" says the network is up, and "hangup", or the next "dialup" before
// it dials, ends the call on the device that was dialled.
namespace {
enum class AfterTheKill { HangUp, DialUp };
class KilledWithTheCallUp : public ::testing::TestWithParam<std::tuple<std::string, AfterTheKill>> {};
} // namespace

TEST_P(KilledWithTheCallUp, TheNextStartKnowsTheCallAndEndsItFirst)
{
    const auto& [name, then] = GetParam();
    const Device d = DeviceNamed(name);
    DeviceRun run(d);
    ASSERT_TRUE(run.Started());
    ASSERT_EQ("connected 60 4\r\n", ControlLine("dialup")) << run.AppLog() << run.Device().Record();
    ASSERT_TRUE(run.KillAndStartAgain()) << run.Output();
    ASSERT_TRUE(Eventually([&] { return run.AppLog().find("may still be up") != std::string::npos; }))
        << run.AppLog();
    {
        const std::string log = run.AppLog();
        const size_t said = log.find("may still be up");
        const std::string line = log.substr(log.rfind('\n', said) + 1, log.find('\n', said) - log.rfind('\n', said));
        EXPECT_NE(std::string::npos, line.find("127.0.0.1:" + std::to_string(run.Device().Port()))) << line;
    }
    EXPECT_EQ("network up\r\n", ControlLine("status"));
    EXPECT_EQ(0, d.hangUps(run.Device())) << run.Device().Record();
    if (then == AfterTheKill::HangUp) {
        EXPECT_EQ("disconnected\r\n", ControlLine("hangup")) << run.AppLog() << run.Device().Record();
        EXPECT_EQ(1, d.hangUps(run.Device())) << run.Device().Record() << run.AppLog();
    } else {
        const int loginsBefore = d.logins(run.Device());
        ASSERT_EQ("connected 60 4\r\n", ControlLine("dialup")) << run.AppLog() << run.Device().Record();
        EXPECT_EQ(1, d.hangUps(run.Device())) << run.Device().Record() << run.AppLog();
        EXPECT_EQ(loginsBefore + 2, d.logins(run.Device())) << run.Device().Record(); // the hang-up's, the dial's
        EXPECT_EQ("disconnected\r\n", ControlLine("hangup")) << run.AppLog() << run.Device().Record();
        EXPECT_EQ(2, d.hangUps(run.Device())) << run.Device().Record() << run.AppLog();
    }
    EXPECT_EQ("network down\r\n", ControlLine("status"));
    // Once ended, the call is not known to the start after.
    ASSERT_TRUE(run.KillAndStartAgain()) << run.Output();
    EXPECT_EQ("network down\r\n", ControlLine("status"));
}

INSTANTIATE_TEST_SUITE_P(Devices, KilledWithTheCallUp,
                         ::testing::Combine(::testing::Values("ModemServer", "AcceleratorRouter"),
                                            ::testing::Values(AfterTheKill::HangUp, AfterTheKill::DialUp)),
                         [](const auto& info) {
                             return std::get<0>(info.param) +
                                 (std::get<1>(info.param) == AfterTheKill::HangUp ? "_HangUp" : "_DialUp");
                         });

// The device raises the call and then answers nothing: the hang-up is not
// confirmed. A later "dialup", failed before its dial order or through
// another device at another address, never forgets the call: "status"
// says the network is up, a kill and the next start know the call, and
// once the device answers again on its address "hangup" ends it there.
namespace {
enum class NextDialUp { FailsBeforeItsOrder, ThroughAnotherDevice };
class SilentWithTheCallUp : public ::testing::TestWithParam<std::tuple<std::string, NextDialUp>> {};

// The device started again on its address, the call still up, and the
// requests to end it that it got.
struct Back {
    std::vector<std::string> args;
    std::function<int(const dialtest::Peer&)> hangUps;
};

Back BackOf(const std::string& name)
{
    if (name == "HotspotTerminal")
        return {{"--config", dialtest::WriteRules("back.json", R"({"idle": [4], "started": [1, 4], "stopped": [5, "idle"]})")},
                [](const dialtest::Peer& p) {
                    int n = 0;
                    for (const std::string& row : dialtest::Rows(p, "OPT"))
                        n += row.find("set state\t30") != std::string::npos;
                    return n;
                }};
    return {{"--rules", std::string(PELMO_TEST_DIR) + "/peers/at_modem.json"}, [](const dialtest::Peer& p) {
                const std::vector<std::string> texts = p.Texts();
                return static_cast<int>(std::count(texts.begin(), texts.end(), std::string("ATH")));
            }};
}
} // namespace

TEST_P(SilentWithTheCallUp, ALaterDialNeverForgetsTheCall)
{
    const auto& [name, next] = GetParam();
    const Device d = DeviceNamed(name);
    DeviceRun run(d);
    ASSERT_TRUE(run.Started());
    const int port = run.Device().Port();
    const std::string note = run.User().DataDir() + "/call.note";
    ASSERT_EQ("connected 60 4\r\n", ControlLine("dialup")) << run.AppLog() << run.Device().Record();
    run.SilenceDevice();
    EXPECT_EQ(std::string(CExternalDialerThread::kHangUpNotConfirmed) + "\r\n", ControlLine("hangup"))
        << run.AppLog();
    EXPECT_EQ("network up\r\n", ControlLine("status"));

    std::unique_ptr<dialtest::Peer> other;
    if (next == NextDialUp::FailsBeforeItsOrder) {
        EXPECT_NE("connected 60 4\r\n", ControlLine("dialup")) << run.AppLog();
    } else {
        std::vector<std::string> args = d.args;
        if (args[1].starts_with("{"))
            args[1] = dialtest::WriteRules("other.json", args[1]);
        other = std::make_unique<dialtest::Peer>(d.script, args);
        run.UseDeviceAt(d.keys, other->Port());
        ASSERT_EQ("connected 60 4\r\n", ControlLine("dialup")) << run.AppLog() << other->Record();
        EXPECT_EQ(std::string(CExternalDialerThread::kHangUpNotConfirmed) + "\r\n", ControlLine("hangup"))
            << run.AppLog();
        EXPECT_EQ(1, BackOf(name).hangUps(*other)) << other->Record() << run.AppLog();
        run.UseDeviceAt(d.keys, port);
    }
    EXPECT_NE(std::string::npos, run.AppLog().find("The dial goes on as asked")) << run.AppLog();
    EXPECT_EQ("network up\r\n", ControlLine("status")) << run.AppLog();
    EXPECT_NE(std::string::npos, testenv::ReadText(note).find("in doubt")) << testenv::ReadText(note);

    ASSERT_TRUE(run.KillAndStartAgain()) << run.Output();
    ASSERT_TRUE(Eventually([&] {
        return run.AppLog().find("127.0.0.1:" + std::to_string(port) + " may still be up: the program ended") !=
            std::string::npos;
    })) << run.AppLog();
    EXPECT_EQ("network up\r\n", ControlLine("status"));

    // The device answers again on its address, the call still up.
    const Back back = BackOf(name);
    std::vector<std::string> args = back.args;
    args.insert(args.end(), {"--port", std::to_string(port)});
    dialtest::Peer again(d.script, args);
    ASSERT_EQ(port, again.Port());
    EXPECT_EQ("disconnected\r\n", ControlLine("hangup")) << run.AppLog() << again.Record();
    EXPECT_EQ(1, back.hangUps(again)) << again.Record() << run.AppLog();
    EXPECT_EQ("network down\r\n", ControlLine("status"));
    EXPECT_FALSE(testenv::Exists(note));
}

INSTANTIATE_TEST_SUITE_P(Devices, SilentWithTheCallUp,
                         ::testing::Combine(::testing::Values("ModemServer", "HotspotTerminal"),
                                            ::testing::Values(NextDialUp::FailsBeforeItsOrder,
                                                              NextDialUp::ThroughAnotherDevice)),
                         [](const auto& info) {
                             return std::get<0>(info.param) +
                                 (std::get<1>(info.param) == NextDialUp::FailsBeforeItsOrder
                                      ? "_ADialThatFailsBeforeItsOrder"
                                      : "_ADialThroughAnotherDevice");
                         });

// A browsing period (the "lumo" word of a second launch, answered "Yes":
// online) holds the modem's call while its browser runs. The display lost,
// or SIGTERM with a box open, hangs that call up too.
namespace {
class ProgramEndWhileBrowsing : public ::testing::TestWithParam<Ending> {};
} // namespace

TEST_P(ProgramEndWhileBrowsing, HangsUpTheBrowsingLink)
{
    const Device modem = DeviceNamed("ModemServer");
    // A browser that stays until it is ended.
    const std::string browserDir = testenv::DataDir() + "/browser" + std::to_string(::getpid());
    std::filesystem::create_directories(browserDir);
    const std::string browserPid = browserDir + "/pid";
    testenv::WriteText(browserDir + "/firefox-bin",
                       "#!/bin/sh\necho $$ > " + testenv::ShellQuote(browserPid) + "\nexec sleep 300\n");
    std::filesystem::permissions(browserDir + "/firefox-bin", std::filesystem::perms::owner_all);
    DeviceRun run(modem, {"--idle", "600"}, "[Misc]\nfirefoxdir=" + browserDir + "\n");
    ASSERT_TRUE(run.Started());
    ASSERT_EQ(0, run.User().Hand(run.Screen(), "lumo"));
    ASSERT_TRUE(Eventually([&] { return run.Screen().IsVisible("Confirm Browse Online"); })) << run.AppLog();
    run.Screen().Keys(run.Screen().Visible("Confirm Browse Online").front(), "alt+y");
    ASSERT_TRUE(Eventually([&] { return !testenv::ReadText(browserPid).empty(); })) << run.AppLog();
    ASSERT_TRUE(Eventually([&] { return run.Sim().Connections() >= 1; })) << run.AppLog();
    EXPECT_FALSE(modem.hungUp(run.Device())) << run.Device().Record();

    const int expected = run.End({modem, GetParam()});
    EXPECT_EQ(expected, WaitExit(run.Pid(), kWaitMs)) << run.Output();
    EXPECT_EQ("", run.LeftBehind());
    EXPECT_TRUE(Eventually([&] { return modem.hungUp(run.Device()); })) << run.Device().Record() << run.AppLog();
    const std::string browser = testenv::ReadText(browserPid);
    if (const pid_t pid = std::atoi(browser.c_str()); pid > 0)
        ::kill(pid, SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(Endings, ProgramEndWhileBrowsing,
                         ::testing::Values(Ending::DisplayGone, Ending::SignalWithBoxOpen),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                             return std::string(info.param == Ending::DisplayGone ? "ByDisplayLoss"
                                                                                  : "BySignalWithBoxOpen");
                         });

// A terminal that takes the stop and keeps reporting the call up. SIGTERM,
// the loss of the display or a second launch's "kill" comes while a
// hang-up polls it: one of the control port, of a second launch's
// "hangup", or of the window, where the user's Force Disconnect or Start
// asks again after a stop the terminal refused, or Force Disconnect hangs
// up a transfer's call. The window's hang-ups once ran on
// the window's thread: the window answered nothing, and the lost display
// and "kill" were seen only when the poll gave up, minutes later. Now the
// window answers meanwhile (a second launch's "status" is answered with
// its box); that hang-up and the end's own give up within the end's bound
// (20 s), and the application log says the hang-up was not confirmed, as
// its last line. So does a transfer's own hang-up at its end: the lines of
// the transfer's end ("Finished.") come before that line, never after.
namespace {
enum class HangUpRoad { ControlPort, SecondLaunch, ForceDisconnect, Start, ForceDisconnectInATransfer, TransferEnd };
struct BoundCase {
    Ending ending;
    HangUpRoad road;
};
class ProgramEndBound : public ::testing::TestWithParam<BoundCase> {};

std::string BoundCaseName(const ::testing::TestParamInfo<BoundCase>& info)
{
    const char* ending[] = {"BySignal", "BySignalWithSheetOpen", "ByDisplayLoss", "BySignalWithBoxOpen", "ByKill"};
    const char* road[] = {"", "DuringASecondLaunchsHangUp", "DuringForceDisconnect", "DuringAStartsHangUp",
                          "DuringForceDisconnectInATransfer", "DuringATransfersOwnHangUp"};
    return std::string(ending[static_cast<int>(info.param.ending)]) + road[static_cast<int>(info.param.road)];
}

// The window asks again a held link whose hang-up is in doubt.
bool AsksAgain(HangUpRoad road) { return road == HangUpRoad::ForceDisconnect || road == HangUpRoad::Start; }

// Program > Force Disconnect from the keyboard, typed again while the
// terminal has not been asked to stop once more (on a loaded machine the
// "f" can come before the menu has opened).
bool ForceDisconnect(const DeviceRun& run, int stops)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        const auto ids = run.Screen().Visible("Pelmo.*");
        if (ids.empty())
            return false;
        if (attempt > 0)
            run.Screen().Keys(ids.front(), "Escape");
        run.Screen().Keys(ids.front(), "alt+p");
        run.Screen().Keys(ids.front(), "f");
        if (Eventually([&] { return RecordHas(run.Device(), "REQ", "performTask", stops); }, 20000))
            return true;
    }
    return false;
}
} // namespace

TEST_P(ProgramEndBound, ATerminalThatNeverConfirmsHoldsTheEndOnlyAShortWhile)
{
    const HangUpRoad road = GetParam().road;
    Device terminal = DeviceNamed("HotspotTerminal");
    // Where the window asks again, the terminal refuses the first stop, so
    // that the held link's hang-up is in doubt; it takes the next one.
    terminal.args = {"--config",
                     AsksAgain(road) ? R"({"started": [1, 4], "stopped": [4], "errors": {"performTask": [0, 1]}})"
                                     : R"({"started": [1, 4], "stopped": [4]})",
                     "--lifetime", "900"};
    const bool transfer = road == HangUpRoad::ForceDisconnectInATransfer;
    // Silent for a transfer: it waits for the answer to its login.
    DeviceRun run(terminal,
                  transfer ? std::vector<std::string>{"--silent", "--idle", "600"} : std::vector<std::string>{});
    ASSERT_TRUE(run.Started());
    if (road == HangUpRoad::TransferEnd) {
        // The transfer runs through and hangs up at its end.
        ASSERT_EQ(0, run.User().Hand(run.Screen(), "go"));
    } else if (transfer) {
        ASSERT_EQ(0, run.User().Hand(run.Screen(), "go"));
        ASSERT_TRUE(Eventually([&] { return run.Sim().Connections() >= 1; })) << run.AppLog() << run.Device().Record();
    } else {
        ASSERT_EQ("connected 60 4\r\n", ControlLine("dialup")) << run.AppLog() << run.Device().Record();
    }

    // The start, then each stop asked.
    int stops = 2;
    pid_t hangUp = -1;
    if (AsksAgain(road)) {
        ASSERT_EQ(std::string(CExternalDialerThread::kHangUpNotConfirmed) + "\r\n", ControlLine("hangup"))
            << run.Device().Record();
        stops = 3;
    }
    switch (road) {
    case HangUpRoad::ControlPort:
        hangUp = StartProcess({PELMO_PYTHON, "-c",
                               "import socket\n"
                               "c = socket.create_connection(('127.0.0.1', 3020), timeout=600)\n"
                               "c.sendall(b'hangup\\r\\n')\n"
                               "c.recv(100)\n"},
                              {}, "/dev/null");
        break;
    case HangUpRoad::SecondLaunch: ASSERT_EQ(0, run.User().Hand(run.Screen(), "hangup")); break;
    case HangUpRoad::ForceDisconnect:
    case HangUpRoad::ForceDisconnectInATransfer:
        ASSERT_TRUE(ForceDisconnect(run, stops)) << run.Device().Record();
        break;
    case HangUpRoad::Start: ASSERT_EQ(0, run.User().Hand(run.Screen(), "go")); break;
    case HangUpRoad::TransferEnd: break;
    }
    // The stop went, and the terminal is asked again and again.
    const size_t before = dialtest::Rows(run.Device(), "REQ").size();
    ASSERT_TRUE(Eventually([&] { return RecordHas(run.Device(), "REQ", "performTask", stops); }))
        << run.Device().Record();
    ASSERT_TRUE(Eventually([&] { return dialtest::Rows(run.Device(), "REQ").size() > before + 4; }));
    EXPECT_TRUE(run.WindowAnswers()) << run.Output();

    const int expected = run.End({terminal, GetParam().ending});
    // The promise is 20 s for the hang-ups; the rest of the end takes
    // seconds. Before, it took five minutes and more.
    const int status = WaitExit(run.Pid(), 45000);
    if (hangUp > 0)
        Stop(hangUp);
    EXPECT_EQ(expected, status) << run.Output();
    EXPECT_EQ("", run.LeftBehind());
    // A transfer's own hang-up at the end meets the one under way on the
    // same device connection, which ends them both before the bound.
    // Said once, and last: nothing of the links follows it.
    if (!transfer) {
        const std::string log = run.AppLog();
        EXPECT_NE(log.find("The hang-up was not confirmed before the program ended"), std::string::npos) << log;
        const std::string last = log.substr(log.rfind('\n', log.size() - 2) + 1);
        EXPECT_NE(last.find("before the program ended"), std::string::npos) << log;
        EXPECT_NE(last.find("the link may still be up"), std::string::npos) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Endings, ProgramEndBound,
                         ::testing::Values(BoundCase{Ending::Signal, HangUpRoad::ControlPort},
                                           BoundCase{Ending::DisplayGone, HangUpRoad::ControlPort},
                                           BoundCase{Ending::Signal, HangUpRoad::SecondLaunch},
                                           BoundCase{Ending::DisplayGone, HangUpRoad::SecondLaunch},
                                           BoundCase{Ending::DisplayGone, HangUpRoad::ForceDisconnect},
                                           BoundCase{Ending::Kill, HangUpRoad::ForceDisconnect},
                                           BoundCase{Ending::DisplayGone, HangUpRoad::Start},
                                           BoundCase{Ending::Signal, HangUpRoad::Start},
                                           BoundCase{Ending::DisplayGone, HangUpRoad::ForceDisconnectInATransfer},
                                           BoundCase{Ending::Signal, HangUpRoad::TransferEnd}),
                         BoundCaseName);

// A start of the program while the instance is still ending (its held
// link's terminal keeps the call up, so the end polls it up to its bound):
// the instance answers no second launch meanwhile, and the start goes on as
// the instance once the end is over, with no busy box, rather than giving up.
TEST(ProgramEndAndAStart, AStartDuringTheEndGoesOnOnceTheEndIsOver)
{
    Device terminal = DeviceNamed("HotspotTerminal");
    terminal.args = {"--config", R"({"started": [1, 4], "stopped": [4]})", "--lifetime", "900"};
    DeviceRun run(terminal);
    ASSERT_TRUE(run.Started());
    ASSERT_EQ("connected 60 4\r\n", ControlLine("dialup")) << run.AppLog() << run.Device().Record();
    ::kill(run.Pid(), SIGTERM);
    ASSERT_TRUE(Eventually([&] { return RecordHas(run.Device(), "REQ", "performTask", 2); })) << run.Device().Record();
    const pid_t start = run.User().Launch(run.Screen(), {});
    EndsWithScope ends(run.User(), run.Screen(), start);
    EXPECT_NE(-2, WaitExit(run.Pid(), 45000)) << run.Output();
    EXPECT_TRUE(Eventually([&] { return !PortIsFree(3020); })) << "the start did not go on\n" << run.Output();
    EXPECT_EQ(-2, WaitExit(start, 0));
    EXPECT_FALSE(run.Screen().IsVisible(kBusyTitle));
    EXPECT_TRUE(Eventually([&] { return run.Screen().IsVisible("Pelmo.*"); }));
}

namespace {

std::string CaseName(const ::testing::TestParamInfo<Case>& info)
{
    const char* ending[] = {"BySignal", "BySignalWithSheetOpen", "ByDisplayLoss", "BySignalWithBoxOpen", "ByKill"};
    const char* signal = info.param.signal == SIGHUP ? "Hangup" : info.param.signal == SIGINT ? "Interrupt" : "";
    return std::string(info.param.device.name) + ending[static_cast<int>(info.param.ending)] + signal;
}

std::string TransferCaseName(const ::testing::TestParamInfo<TransferCase>& info)
{
    const char* ending[] = {"BySignal", "BySignalWithSheetOpen", "ByDisplayLoss", "BySignalWithBoxOpen", "ByKill"};
    const char* stage = info.param.stage == Stage::Call ? "InTheCall" : "InTheDial";
    return std::string(info.param.device.name) + stage + ending[static_cast<int>(info.param.ending)];
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Devices, ProgramEnd, ::testing::ValuesIn(Cases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Devices, OneHangUpPerEnd, ::testing::ValuesIn(OneHangUpCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Devices, ProgramEndOfATransfer, ::testing::ValuesIn(TransferCases()), TransferCaseName);
