// The real program holding a link for another program, through each device
// kind, and ended without "kill": by SIGTERM (the system's shutdown, a
// logout), SIGHUP (the terminal it was started from gone), SIGINT (Ctrl-C
// there) or by the loss of its display. Either way the device gets its
// hang-up request before the program is gone. The fixed control port keeps
// this test apart from others (a ctest lock).
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/programrun.h"
#include "dialers/dialtest.h"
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
};

enum class Ending {
    Signal,
    // SIGTERM while the Settings sheet runs its own loop: no orderly end
    // of the windows, but the link is hung up all the same.
    SignalWithSheetOpen,
    DisplayGone,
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
    return {
        {"ModemServer",
         "line_device.py",
         {"--rules", peers + "at_modem.json"},
         "ipproto=at\nipdialchat=ATZ OK ATDT$dialno CONNECT\ndialno=555\nipdischat=ATH OK\n",
         sawLine("ATH")},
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
         sawLine("at+hangup")},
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

class ProgramEnd : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(ProgramEnd, HangsUpTheHeldLink)
{
    const Case& c = GetParam();
    Display display;
    ASSERT_FALSE(display.Name().empty()) << "no private X display";
    ASSERT_TRUE(PortIsFree(3020)) << "the control port is taken";

    gwsim::GatewaySim sim(testenv::DataDir() + "/sim");
    sim.AddAccount("captain", "s3cret");
    ASSERT_TRUE(sim.Start());
    std::vector<std::string> args = c.device.args;
    if (args[1].starts_with("{"))
        args[1] = dialtest::WriteRules("device.json", args[1]);
    dialtest::Peer device(c.device.script, args);

    const auto [pop3, smtp] = FreeMailPorts();
    Home home("[Mail]\npop3port=" + std::to_string(pop3) + "\nsmtpport=" + std::to_string(smtp) +
              "\n[Gateway]\nusername=captain\npassword=s3cret\nrealname=Sam Skipper\ngateway=mail\nxport=" +
              std::to_string(sim.Port()) +
              "\nconnection_timeout=5\nxfer_timeout=60\nbTimeOutOverride=1\n[Connection]\ntype=4\n");
    const pid_t pid = home.Launch(display, {});
    EndsWithScope ends(home, display, pid);
    ASSERT_TRUE(Eventually([&] { return !PortIsFree(3020); })) << testenv::ReadText(home.Path() + "/program.log");
    // The connection table is read again at every dial.
    testenv::WriteText(home.DataDir() + "/Net.Ini",
                       "[ISPS]\n4=Device\n[HOSTS]\nmail=127.0.0.1\n[Device]\n" + std::string(c.device.keys) +
                           "ipdialno=127.0.0.1\nipdialport=" + std::to_string(device.Port()) + "\nipconto=5\n");
    const std::string client = "import socket, sys\n"
                               "c = socket.create_connection(('127.0.0.1', 3020), timeout=120)\n"
                               "c.sendall(b'dialup\\r\\n')\n"
                               "data = b''\n"
                               "while not data.endswith(b'\\r\\n'):\n"
                               "    chunk = c.recv(4096)\n"
                               "    if not chunk: break\n"
                               "    data += chunk\n"
                               "sys.stdout.write(data.decode('latin-1'))\n";
    const auto dial = testenv::PythonCode(client);
    ASSERT_EQ("connected 60 4\r\n", dial.out) << testenv::ReadText(home.DataDir() + "/pelmo.log") << device.Record();
    EXPECT_FALSE(c.device.hungUp(device)) << device.Record();

    // The exit status: 0 after the orderly end, the signal's (-1 here) where
    // the program ends by it, 1 without a display.
    int expected = 0;
    switch (c.ending) {
    case Ending::Signal: ::kill(pid, c.signal); break;
    case Ending::SignalWithSheetOpen: {
        const auto settings = testenv::PythonCode("import socket\n"
                                                  "c = socket.create_connection(('127.0.0.1', 3020), timeout=60)\n"
                                                  "c.sendall(b'settings\\r\\n')\n"
                                                  "print(c.recv(100).decode(), end='')\n");
        ASSERT_EQ("OK\r\n", settings.out);
        ASSERT_TRUE(Eventually([&] { return display.IsVisible("Settings"); }));
        ::kill(pid, c.signal);
        expected = -1;
        break;
    }
    case Ending::DisplayGone:
        display.Close();
        expected = 1;
        break;
    }
    const int status = WaitExit(pid, kWaitMs);
    EXPECT_EQ(expected, status) << testenv::ReadText(home.Path() + "/program.log");
    EXPECT_TRUE(Eventually([&] { return c.device.hungUp(device); }))
        << device.Record() << testenv::ReadText(home.DataDir() + "/pelmo.log");
}

namespace {

std::string CaseName(const ::testing::TestParamInfo<Case>& info)
{
    const char* ending[] = {"BySignal", "BySignalWithSheetOpen", "ByDisplayLoss"};
    const char* signal = info.param.signal == SIGHUP ? "Hangup" : info.param.signal == SIGINT ? "Interrupt" : "";
    return std::string(info.param.device.name) + ending[static_cast<int>(info.param.ending)] + signal;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Devices, ProgramEnd, ::testing::ValuesIn(Cases()), CaseName);
