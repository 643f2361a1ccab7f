// The held external link against the gateway-server simulator: dial and
// login on the link's own thread, the control port's login override, the
// goodbye, and the end of the link with its "released" signal.
#include <gtest/gtest.h>

#include "dialers/externaldialerthread.h"
#include "settings/registry.h"
#include "support/testenv.h"
#include "transfer/gatewaysim.h"
#include "transfer/linkfixture.h"

namespace {

// Each test writes Net.Ini, starts a gateway simulator with two accounts, points the link settings
// at its port and clears the recorded signals. A test then sees only the signals its own links
// raise.
class HeldLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        linktest::WriteNetIni();
        sim.AddAccount("captain", "s3cret");
        sim.AddAccount("Bob", "SeCret");
        ASSERT_TRUE(sim.Start());
        linktest::LinkSettings s;
        s.port = sim.Port();
        linktest::Apply(s);
        testenv::Context().ClearSignals();
    }
    // The simulator is a member, so it stays up for every link a test creates.
    gwsim::GatewaySim sim{testenv::DataDir() + "/sim"};
};

} // namespace

TEST_F(HeldLinkTest, DialsLogsInHoldsAndSaysGoodbye)
{
    {
        CExternalDialerThread link;
        wxString message = "untouched";
        ASSERT_TRUE(link.DialAndLogin(message));
        EXPECT_EQ("untouched", message);
        EXPECT_TRUE(link.IsNetworkUp());
        ASSERT_TRUE(link.Disconnect(message));
        // Disconnect has sent the goodbye, but no signal is recorded while the link object lives.
        EXPECT_TRUE(testenv::Context().Signals().empty()); // held until ended
    }
    // One signal, 2, appears once the block ends and the link is destroyed.
    EXPECT_EQ(std::vector<int>{2}, testenv::Context().Signals());
    EXPECT_TRUE(sim.WaitFor([&] { return sim.Up(1).find("BYE") != std::string::npos; }));
    // Up(1) is what the first connection sent: the login with the stored account, then BYE.
    EXPECT_EQ("login captain s3cret m4.09 0 0\r\nBYE\r\n", sim.Up(1));
}

TEST_F(HeldLinkTest, LoginOverrideKeepsItsCaseAndServesOneDial)
{
    GetRegistry().SetLoginOverride("Bob", "SeCret");
    {
        CExternalDialerThread link;
        wxString message;
        ASSERT_TRUE(link.DialAndLogin(message)) << message;
    }
    // The first dial used up the override, so the second link logs in with the stored account.
    EXPECT_FALSE(GetRegistry().IsLoginOverride());
    {
        CExternalDialerThread link;
        wxString message;
        ASSERT_TRUE(link.DialAndLogin(message)) << message;
    }
    EXPECT_TRUE(sim.WaitFor([&] { return !sim.Up(2).empty(); }));
    // The override's name and password reach the server with their case unchanged.
    EXPECT_EQ("login Bob SeCret m4.09 0 0\r\n", sim.Up(1));
    EXPECT_EQ("login captain s3cret m4.09 0 0\r\n", sim.Up(2));
}

TEST_F(HeldLinkTest, RefusedLoginGivesTheServerReplyAndClearsTheOverride)
{
    GetRegistry().SetLoginOverride("nobody", "wrong");
    CExternalDialerThread link;
    wxString message;
    EXPECT_FALSE(link.DialAndLogin(message));
    EXPECT_NE(wxNOT_FOUND, message.Find("ERROR")) << message;
    EXPECT_FALSE(GetRegistry().IsLoginOverride());
}

TEST_F(HeldLinkTest, UnreachableServerGivesTheSocketErrorAndGoodbyeFailsAfterwards)
{
    sim.Stop();
    // The goodbye on a link that never came up fails at the transfer timeout.
    linktest::LinkSettings s;
    s.port = sim.Port();
    // The port stays closed after Stop, and a 5 s transfer timeout keeps the failing goodbye
    // short.
    s.transferTimeout = 5;
    linktest::Apply(s);
    CExternalDialerThread link;
    wxString message;
    EXPECT_FALSE(link.DialAndLogin(message));
    EXPECT_FALSE(message.empty());
    // The message must carry the socket's own error, not the generic text.
    EXPECT_NE("Unknown error.", message);
    EXPECT_FALSE(link.IsNetworkUp());
    message.clear();
    EXPECT_FALSE(link.Disconnect(message));
    EXPECT_FALSE(message.empty());
}
