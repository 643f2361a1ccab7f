// The control port of the running program, as a program on this computer
// uses it: a Python client on 127.0.0.1:3020 with a listener for the gateway
// signal on 127.0.0.1:3021, the gateway-server simulator behind the held
// link. The fixed ports keep this test apart from others (a ctest lock).
// A held link always lets go: after the gateway ended its session, and once
// a device that went away is back.
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/programrun.h"
#include "dialers/dialtest.h"
#include "support/testenv.h"
#include "transfer/gatewaysim.h"

using namespace programrun;

namespace {

// The value of "key" in the one-line JSON object the client prints.
std::string Field(const std::string& json, const std::string& key)
{
    const auto r =
        testenv::PythonCode("import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]], end='')", {json, key});
    return r.out;
}

} // namespace

TEST(ControlPort, WireTableAgainstTheProgram)
{
    Display display;
    ASSERT_FALSE(display.Name().empty()) << "no private X display";
    ASSERT_TRUE(PortIsFree(3020)) << "the control port is taken";

    gwsim::GatewaySim sim(testenv::DataDir() + "/sim");
    sim.AddAccount("captain", "s3cret");
    sim.AddAccount("Bob", "SeCret");
    ASSERT_TRUE(sim.Start());

    const auto [pop3, smtp] = FreeMailPorts();
    Home home("[Mail]\npop3port=" + std::to_string(pop3) + "\nsmtpport=" + std::to_string(smtp) +
              "\n[Gateway]\nusername=captain\npassword=s3cret\nrealname=Sam Skipper\ngateway=127.0.0.1\nxport=" +
              std::to_string(sim.Port()) +
              "\nconnection_timeout=5\nxfer_timeout=60\nbTimeOutOverride=1\n[Connection]\ntype=0\n");
    const pid_t pid = home.Launch(display, {});
    ASSERT_TRUE(Eventually([&] { return !PortIsFree(3020); })) << testenv::ReadText(home.Path() + "/program.log");

    const auto run = testenv::Python("app/control_client.py", {"3020", home.DataDir() + "/pelmo.log"});
    home.Hand(display, "kill");
    if (WaitExit(pid, 15000) == -2)
        Stop(pid);
    ASSERT_EQ(0, run.status) << run.out << testenv::ReadText(home.Path() + "/program.log")
                             << testenv::ReadText(home.DataDir() + "/pelmo.log");
    const std::string& j = run.out;

    struct Case {
        const char* step;
        std::string reply;
    };
    const Case cases[] = {
        {"version", "4.09\r\nOK\r\n"},
        {"hello", "invalid\r\n"},
        {"status", "network down\r\n"},
        {"onechunk", "network down\r\n"},
        {"split", "network down\r\n"},
        {"full", "invalid\r\n"},
        {"afterfull", "network down\r\n"},
        {"logger", "OK\r\n"},
        {"dialup", "connected 60 0\r\n"},
        {"status_up", "network up\r\n"},
        {"dialup_again", "Transfer already in progress\r\nerror\r\n"},
        {"hangup", "disconnected\r\n"},
        {"hangup_again", "warning: previously disconnected\r\n"},
        {"login", "OK\r\n"},
        {"dialup_bob", "connected 60 0\r\n"},
        {"hangup_bob", "disconnected\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.reply, Field(j, c.step)) << c.step;
    // Only the new bytes of the log, unchanged.
    EXPECT_EQ("617070656e64656420e9206c696e650a", Field(j, "streamed"));
    EXPECT_EQ("02000000", Field(j, "signal"));

    // The first held link logged in with the gateway account, the second
    // with the words of "login", in their case.
    EXPECT_TRUE(sim.WaitFor([&] { return !sim.Up(2).empty(); }));
    EXPECT_EQ(0u, sim.Up(1).find("login captain s3cret ")) << sim.Up(1);
    EXPECT_NE(std::string::npos, sim.Up(1).find("BYE\r\n"));
    EXPECT_EQ(0u, sim.Up(2).find("login Bob SeCret ")) << sim.Up(2);
}

TEST(ControlPort, HeldLinkThroughAModemServerAndARefusingOne)
{
    Display display;
    ASSERT_FALSE(display.Name().empty()) << "no private X display";
    ASSERT_TRUE(PortIsFree(3020)) << "the control port is taken";

    gwsim::GatewaySim sim(testenv::DataDir() + "/sim");
    sim.AddAccount("captain", "s3cret");
    ASSERT_TRUE(sim.Start());
    dialtest::Peer modem("line_device.py", {"--rules", std::string(PELMO_TEST_DIR) + "/peers/at_modem.json"});
    const int refusing = FreePort();

    const auto [pop3, smtp] = FreeMailPorts();
    Home home("[Mail]\npop3port=" + std::to_string(pop3) + "\nsmtpport=" + std::to_string(smtp) +
              "\n[Gateway]\nusername=captain\npassword=s3cret\nrealname=Sam Skipper\ngateway=mail\nxport=" +
              std::to_string(sim.Port()) +
              "\nconnection_timeout=5\nxfer_timeout=60\nbTimeOutOverride=1\n[Connection]\ntype=4\n");
    const pid_t pid = home.Launch(display, {});
    ASSERT_TRUE(Eventually([&] { return !PortIsFree(3020); })) << testenv::ReadText(home.Path() + "/program.log");
    // The connection table is read again at every dial.
    auto useDevice = [&](int port) {
        testenv::WriteText(home.DataDir() + "/Net.Ini",
                           "[ISPS]\n4=Device\n[HOSTS]\nmail=127.0.0.1\n[Device]\nipproto=at\nipdialno=127.0.0.1\n"
                           "ipdialport=" +
                               std::to_string(port) +
                               "\nipdialchat=ATZ OK ATDT$dialno CONNECT\ndialno=555\nipdischat=ATH OK\nipconto=5\n");
    };
    const std::string client = "import socket, sys\n"
                               "c = socket.create_connection(('127.0.0.1', 3020), timeout=30)\n"
                               "c.sendall((sys.argv[1] + '\\r\\n').encode())\n"
                               "data = b''\n"
                               "while not data.endswith(sys.argv[2].encode() + b'\\r\\n'):\n"
                               "    chunk = c.recv(4096)\n"
                               "    if not chunk: break\n"
                               "    data += chunk\n"
                               "sys.stdout.write(data.decode('latin-1'))\n";
    useDevice(modem.Port());
    const auto dial = testenv::PythonCode(client, {"dialup", ""});
    const auto hang = testenv::PythonCode(client, {"hangup", ""});
    useDevice(refusing);
    const auto refused = testenv::PythonCode(client, {"dialup", "error"});
    const auto status = testenv::PythonCode(client, {"status", ""});

    home.Hand(display, "kill");
    if (WaitExit(pid, 15000) == -2)
        Stop(pid);

    if (HasFailure() || dial.out != "connected 60 4\r\n" || hang.out != "disconnected\r\n")
        std::cerr << "[" << dial.out << "|" << hang.out << "|" << refused.out << "|" << status.out << "]\n"
                  << testenv::ReadText(home.DataDir() + "/pelmo.log") << modem.Record();
    EXPECT_EQ("connected 60 4\r\n", dial.out);
    EXPECT_EQ("disconnected\r\n", hang.out);
    // The modem saw the dial and, once the link was let go, the hang-up.
    ASSERT_TRUE(Eventually([&] { return modem.Lines().size() >= 3; }));
    const auto lines = modem.Lines();
    EXPECT_EQ("ATZ", lines[0].line);
    EXPECT_EQ("ATDT555", lines[1].line);
    EXPECT_EQ("ATH", lines[2].line);
    const std::string failed = "ERROR: Failed Connection to 127.0.0.1:" + std::to_string(refusing);
    EXPECT_EQ(0u, refused.out.find(failed)) << refused.out;
    EXPECT_EQ(refused.out.size() - 9, refused.out.rfind("\r\nerror\r\n")) << refused.out;
    EXPECT_EQ("network down\r\n", status.out);
}

// The program's held link through a modem server, as another program holds
// it over the control port: a gateway session that ended while the link was
// held (the gateway's idle time) does not keep it held, and a modem server
// that went away while the link was held is reached once it is back.
TEST(ControlPort, AHeldLinkAlwaysLetsGo)
{
    Display display;
    ASSERT_FALSE(display.Name().empty()) << "no private X display";
    ASSERT_TRUE(PortIsFree(3020)) << "the control port is taken";

    gwsim::GatewaySim sim(testenv::DataDir() + "/sim");
    sim.AddAccount("captain", "s3cret");
    ASSERT_TRUE(sim.Start({"--idle", "2"}));
    const std::string rules = std::string(PELMO_TEST_DIR) + "/peers/at_modem.json";
    auto modem = std::make_unique<dialtest::Peer>("line_device.py", std::vector<std::string>{"--rules", rules});
    const int port = modem->Port();

    const auto [pop3, smtp] = FreeMailPorts();
    Home home("[Mail]\npop3port=" + std::to_string(pop3) + "\nsmtpport=" + std::to_string(smtp) +
              "\n[Gateway]\nusername=captain\npassword=s3cret\nrealname=Sam Skipper\ngateway=mail\nxport=" +
              std::to_string(sim.Port()) +
              "\nconnection_timeout=5\nxfer_timeout=60\nbTimeOutOverride=1\n[Connection]\ntype=4\n");
    testenv::WriteText(home.DataDir() + "/Net.Ini",
                       "[ISPS]\n4=Device\n[HOSTS]\nmail=127.0.0.1\n[Device]\nipproto=at\nipdialno=127.0.0.1\n"
                       "ipdialport=" +
                           std::to_string(port) +
                           "\nipdialchat=ATZ OK ATDT$dialno CONNECT\ndialno=555\nipdischat=ATH OK\nipconto=5\n");
    const pid_t pid = home.Launch(display, {});
    ASSERT_TRUE(Eventually([&] { return !PortIsFree(3020); })) << testenv::ReadText(home.Path() + "/program.log");
    auto send = [](const std::string& words) {
        const std::string client = "import socket, sys\n"
                                   "c = socket.create_connection(('127.0.0.1', 3020), timeout=60)\n"
                                   "c.sendall((sys.argv[1] + '\\r\\n').encode())\n"
                                   "data = b''\n"
                                   "while not data.endswith(b'\\r\\n'):\n"
                                   "    chunk = c.recv(4096)\n"
                                   "    if not chunk: break\n"
                                   "    data += chunk\n"
                                   "sys.stdout.write(data.decode('latin-1'))\n";
        return testenv::PythonCode(client, {words}).out;
    };
    const std::string warning = "warning: the device did not confirm the hang-up, the link may still be up\r\n";
    std::vector<std::pair<std::string, std::string>> said; // word, reply
    auto say = [&](const std::string& words) {
        said.emplace_back(words, send(words));
        return said.back().second;
    };

    // The gateway ends the held link's session after its idle time.
    EXPECT_EQ("connected 60 4\r\n", say("dialup"));
    EXPECT_TRUE(sim.WaitFor([&] { return sim.Stats()["closed"] == "1"; }, 60000));
    EXPECT_EQ("disconnected\r\n", say("hangup"));
    EXPECT_EQ("network down\r\n", say("status"));
    EXPECT_EQ((std::vector<std::string>{"ATZ", "ATDT555", "ATH"}), modem->Texts()) << modem->Record();

    // The modem server goes while the link is held, and comes back.
    EXPECT_EQ("connected 60 4\r\n", say("dialup"));
    modem.reset();
    EXPECT_EQ(warning, say("hangup"));
    dialtest::Peer back("line_device.py", {"--rules", rules, "--port", std::to_string(port)});
    EXPECT_EQ("connected 60 4\r\n", say("dialup"));
    EXPECT_EQ("disconnected\r\n", say("hangup"));
    EXPECT_EQ("network down\r\n", say("status"));

    home.Hand(display, "kill");
    if (WaitExit(pid, 15000) == -2)
        Stop(pid);
    if (HasFailure()) {
        for (const auto& [words, reply] : said)
            std::cerr << words << " -> " << reply;
        std::cerr << testenv::ReadText(home.DataDir() + "/pelmo.log");
    }
    // The modem back took the hang-up in doubt, the new dial and its hang-up.
    EXPECT_EQ((std::vector<std::string>{"ATH", "ATZ", "ATDT555", "ATH"}), back.Texts()) << back.Record();
}
