// The control port of the running program, as a program on this computer
// uses it: a Python client on 127.0.0.1:3020 with a listener for the gateway
// signal on 127.0.0.1:3021, the gateway-server simulator behind the held
// link. The fixed ports keep this test apart from others (a ctest lock).
#include <gtest/gtest.h>

#include "app/programrun.h"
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

    const int pop3 = FreePort();
    int smtp = FreePort();
    while (smtp == pop3)
        smtp = FreePort();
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
    ASSERT_EQ(0, run.status) << run.out << testenv::ReadText(home.Path() + "/program.log");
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
