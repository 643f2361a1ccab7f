// Password recovery and change against the gateway-server simulator: the
// byte-exact request lines, what counts as success, what is stored, and
// the requests that are refused before anything is sent.
#include <chrono>
#include <filesystem>
#include <thread>
#include <wx/app.h>
#include <wx/event.h>

#include <gtest/gtest.h>

#include "gatewaysim.h"
#include "linkfixture.h"
#include "mailservice/localservers.h"
#include "platform/events.h"
#include "settings/init.h"
#include "settings/scrambler.h"
#include "support/testenv.h"
#include "transfer/ippasswd.h"

using namespace mailtest;

namespace {

// Collects the completion events that a CIPPasswd posts, so that the test can count them and read
// the result after it pumps the event queue.
class Sink : public wxEvtHandler {
public:
    // Holds one entry per EVT_MAIL_DONE event: the event's int, which is the result code compared
    // with Case::result, and its extra long.
    std::vector<std::pair<int, long>> done;
    Sink()
    {
        // Thread events with any other id are ignored, so only completions reach `done`.
        Bind(wxEVT_THREAD, [this](wxThreadEvent& e) {
            if (e.GetId() == EVT_MAIL_DONE)
                done.push_back({e.GetInt(), e.GetExtraLong()});
        });
    }
};

// Each case starts from a reseeded configuration and a fresh simulator holding anna and bob, and
// sends one request. It then checks the posted result, the line the simulator recorded, both
// stored passwords afterwards, and that the log hides the command words and the new password.
TEST(PasswordRequests, Table)
{
    // The dealer id is part of every expected request line, so those lines are built from it
    // rather than written out.
    const std::string dealer = std::string(GetRegistry().CopyOf(GetRegistry().m_Agent.Tier1Dealer).utf8_str());
    // A password whose first byte scrambles to "@".
    const std::string atFirst = std::string(1, static_cast<char>('@' ^ kScrambleKey[0])) + "xyz";
    struct Case {
        std::string name;
        // Mode 1 recovers a password and sends an rcpw line with no passwords; mode 0 changes a
        // password and sends a chpw line with the old and new ones.
        int mode;
        std::string account, oldPassword, newPassword;
        // These are extra simulator switches; "--password-reply" fixes the reply, and the two
        // cases that use it show that a reply holding ERROR, or one not starting with ACK, counts
        // as failure.
        std::vector<std::string> switches;
        // When this is false, the simulator is stopped after the settings point at it, so the
        // connection fails and no line is recorded.
        bool serverUp;
        int result;
        std::string request;                   // as the simulator recorded it ("" = nothing sent)
        // These are read back through CInit, with "-" standing for no stored password.
        std::string bobPassword, annaPassword; // stored afterwards
    };
    const std::vector<Case> cases = {
        {"recover", 1, "anna", "", "", {}, true, MAIL_RESULT_OK, "rcpw " + dealer + " anna", "secret", "pw-anna"},
        {"recover refused",
         1,
         "nobody",
         "",
         "",
         {},
         true,
         MAIL_RESULT_FAILED,
         "rcpw " + dealer + " nobody",
         "secret",
         "pw-anna"},
        {"ACK with ERROR",
         1,
         "anna",
         "",
         "",
         {"--password-reply", "ACK but ERROR"},
         true,
         MAIL_RESULT_FAILED,
         "rcpw " + dealer + " anna",
         "secret",
         "pw-anna"},
        {"ACK not first",
         1,
         "anna",
         "",
         "",
         {"--password-reply", "NACK"},
         true,
         MAIL_RESULT_FAILED,
         "rcpw " + dealer + " anna",
         "secret",
         "pw-anna"},
        {"change another account",
         0,
         "bob",
         "secret",
         "Blue-42",
         {},
         true,
         MAIL_RESULT_OK,
         "chpw " + dealer + " bob secret Blue-42",
         "Blue-42",
         "pw-anna"},
        {"change the gateway account",
         0,
         "anna",
         "pw-anna",
         "fresh-9",
         {},
         true,
         MAIL_RESULT_OK,
         "chpw " + dealer + " anna pw-anna fresh-9",
         "secret",
         "fresh-9"},
        {"wrong old password",
         0,
         "bob",
         "nope",
         "other-1",
         {},
         true,
         MAIL_RESULT_FAILED,
         "chpw " + dealer + " bob nope other-1",
         "secret",
         "pw-anna"},
        {"unreachable", 1, "anna", "", "", {}, false, MAIL_RESULT_FAILED, "", "secret", "pw-anna"},
        {"scrambles to @", 0, "bob", "secret", atFirst, {}, true, MAIL_RESULT_FAILED, "", "secret", "pw-anna"},
        {"blank in the account", 1, "an na", "", "", {}, true, MAIL_RESULT_FAILED, "", "secret", "pw-anna"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reseeding each round keeps a password changed by one case out of the next.
        SeedConfig();
        GetRegistry().SaveMail();
        gwsim::GatewaySim sim(Data() + "/sim");
        sim.AddAccount("anna", "pw-anna");
        sim.AddAccount("bob", "secret");
        ASSERT_TRUE(sim.Start(c.switches));
        linktest::Apply(linktest::SimulatorAnna(sim.Port()));
        // The server is stopped only after its port is saved in the settings, so the request
        // targets a real address with nothing listening.
        if (!c.serverUp)
            sim.Stop();
        std::remove((Data() + "/pelmo.log").c_str());

        Sink sink;
        {
            CIPPasswd request(&sink, c.mode, wxString::FromUTF8(c.account), wxString::FromUTF8(c.oldPassword),
                              wxString::FromUTF8(c.newPassword));
            ASSERT_TRUE(request.WaitDone(20000));
            // The link is closed before the result is posted.
            EXPECT_FALSE(request.IsLinkOpen());
        }
        // The result arrives as a queued event, so it is handled only here; exactly one must
        // arrive, even for requests refused before sending.
        wxTheApp->ProcessPendingEvents();
        ASSERT_EQ(sink.done.size(), 1u);
        EXPECT_EQ(sink.done[0].first, c.result);
        const std::string recorded = testenv::ReadText(sim.Folder() + "/requests");
        // An empty expected request means nothing may reach the server, as with a blank in the
        // account or a new password scrambling to "@".
        EXPECT_EQ(recorded, c.request.empty() ? "" : c.request + "\n");
        if (c.mode == 1 && !c.request.empty()) {
            EXPECT_EQ(sim.Up(1), c.request + "\r\n"); // byte for byte, no login before it
        }
        CInit init;
        EXPECT_EQ(std::string(init.GetPassword("bob").value_or("-").utf8_str()), c.bobPassword);
        EXPECT_EQ(std::string(init.GetPassword("anna").value_or("-").utf8_str()), c.annaPassword);
        const std::string log = linktest::AppLog();
        // Neither command word may appear in the log, nor the new password when one is given, yet
        // "Finished." must.
        EXPECT_EQ(log.find("chpw"), std::string::npos);
        EXPECT_EQ(log.find("rcpw"), std::string::npos);
        if (!c.newPassword.empty()) {
            EXPECT_EQ(log.find(c.newPassword), std::string::npos);
        }
        EXPECT_NE(log.find("Finished."), std::string::npos);
        // Only this case changes anna's password, which is the gateway account in the settings, so
        // the gateway password must follow.
        if (c.name == "change the gateway account") {
            EXPECT_EQ(GetRegistry().CopyOf(GetRegistry().m_GatewayInfo.password), "fresh-9");
        }
    }
}

} // namespace
