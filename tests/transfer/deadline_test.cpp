// The deadline of an exchange with the server, in both transfer generations
// and both directions, against a server that keeps every single wait short
// by dripping its bytes: the transfer ends, the log says why in words, and
// nothing is delivered or dropped that the exchange did not finish.
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "gatewaysim.h"
#include "linkfixture.h"
#include "mailservice/localservers.h"
#include "support/testenv.h"
#include "transfer/mailpro.h"
#include "transfer/mailregular.h"
#include "transfer/transfersettings.h"

namespace fs = std::filesystem;
using namespace mailtest;
using linktest::Noise;

namespace {

class Deadline : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::error_code ec;
        for (const char* d : {"OutBox", "tmp", "anna", "bob", "sim"})
            fs::remove_all(Data() + "/" + d, ec);
        SeedConfig();
        GetRegistry().SaveMail();
        sim.AddAccount("anna", "pw-anna");
        sim.AddAccount("Bob", "secret");
    }

    void Start(const std::vector<std::string>& switches, bool blockrestart)
    {
        ASSERT_TRUE(sim.Start(switches));
        linktest::LinkSettings s = linktest::SimulatorAnna(sim.Port());
        s.transferTimeout = 3;
        linktest::Apply(s);
        CRegistry& r = GetRegistry();
        r.blockrestart = blockrestart;
        r.autorestart = true;
        r.writepipe = 1;
        r.readpipe = 1;
        r.SaveMail();
        r.SaveSat();
    }

    // One attempt with a floor far above the dripping server's rate, so
    // that the deadline comes within seconds of the transfer timeout.
    static bool RunAttempt(bool blockrestart)
    {
        TransferSettings settings = ReadTransferSettings(GetRegistry());
        settings.floorBitsPerSecond = 1000000;
        std::unique_ptr<CMail> mail;
        if (blockrestart)
            mail = std::make_unique<CMailPro>(nullptr, false, settings);
        else
            mail = std::make_unique<CMailRegular>(nullptr, false, settings);
        try {
            mail->Connect();
            mail->SendPhase();
            mail->ReceivePhase();
            mail->Logout();
            return !mail->UploadFailed();
        } catch (const CBlockingSocketException& e) {
            mail->Log(e.MessageText());
        } catch (const LoginRefused&) {}
        return false;
    }

    gwsim::GatewaySim sim{Data() + "/sim"};
};

TEST_F(Deadline, DrippingServerEndsTheTransferAtTheDeadline)
{
    struct Case {
        std::string name;
        bool blockrestart;
        bool upload;
    };
    const std::vector<Case> cases = {
        {"per-message download", false, false},
        {"block-restart download", true, false},
        {"per-message upload", false, true},
        {"block-restart upload", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const std::string waiting = sim.Folder() + "/mail/anna/d0";
        const std::string outbox = OutBox() + "/up.Mail";
        if (c.upload) {
            testenv::WriteText(outbox, "Forward-Path: <far@far.example>\nFrom: anna@ship.example\n"
                                       "To: far@far.example\nSubject: up\n\n" +
                                           Noise(200000, 7));
        } else {
            testenv::WriteText(waiting, "From: someone@far.example\nTo: anna@ship.example\nSubject: down\n\n" +
                                            Noise(2000, 3));
        }
        // Each single wait is far shorter than the transfer timeout.
        Start({c.upload ? "--drip-up" : "--drip", c.upload ? "0.1" : "0.2"}, c.blockrestart);
        EXPECT_FALSE(RunAttempt(c.blockrestart));
        const std::string log = linktest::AppLog();
        const std::string told = std::string("The transfer was given up: the ") + (c.upload ? "upload" : "download") +
            " of ";
        EXPECT_NE(log.find(told), std::string::npos) << log;
        EXPECT_NE(log.find("took longer than its deadline of "), std::string::npos) << log;
        EXPECT_EQ(log.find("timeout error #"), std::string::npos) << log;
        // What the exchange did not finish stays where it was.
        if (c.upload) {
            EXPECT_TRUE(fs::exists(outbox));
        } else {
            EXPECT_TRUE(fs::exists(waiting));
            EXPECT_TRUE(MailFiles(MailDir("anna")).empty());
        }
        sim.Stop();
    }
}

} // namespace
