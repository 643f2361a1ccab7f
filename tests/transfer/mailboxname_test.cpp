// A user whose name holds letters beyond A-Z has one mailbox folder,
// whatever the locale: mail that smtplib sends through the local SMTP
// service and mail the transfer delivers from the gateway server both
// reach the user through POP3 (poplib), however the name's capitals are
// written. (An address's local part is ASCII, so smtplib reaches the user
// through an alias.)
#include <clocale>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gatewaysim.h"
#include "linkfixture.h"
#include "mailservice/localservers.h"
#include "regularattempt.h"
#include "support/testenv.h"

namespace fs = std::filesystem;
using namespace mailtest;

namespace {

// As configured; as written in the alias file, the mail and at the POP3
// login.
const std::string kUser = "Ärzte";
const std::string kWritten = "ÄRZTE";

// The process's locale for one case, back to "C" afterwards.
class LocaleScope {
public:
    explicit LocaleScope(const char* name) : m_ok(std::setlocale(LC_ALL, name) != nullptr) {}
    ~LocaleScope() { std::setlocale(LC_ALL, "C"); }
    bool Ok() const { return m_ok; }

private:
    bool m_ok;
};

// Sends one mail with smtplib.
const char* const kSend = R"(
import smtplib, sys
port, to, subject = int(sys.argv[1]), sys.argv[2], sys.argv[3]
s = smtplib.SMTP("127.0.0.1", port, timeout=30)
msg = "From: far@far.example\r\nTo: %s\r\nSubject: %s\r\n\r\nBody\r\n" % (to, subject)
s.sendmail("far@far.example", [to], msg.encode("utf-8"))
s.quit()
)";

class MailboxName : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        std::error_code ec;
        for (const std::string& d : std::vector<std::string>{"OutBox", "tmp", "anna", "bob", kUser, "ärzte", "sim"})
            fs::remove_all(Data() + "/" + d, ec);
        for (const char* f : {"usage.csv", "connection.csv", "Net.Ini", "xsubacc.dat"})
            fs::remove(Data() + "/" + f, ec);
        SeedConfig();
        testenv::WriteText(Data() + "/users.ini", "[User]\nCount=2\nUser0=anna\nUser1=" + kUser + "\n");
        testenv::WriteText(Data() + "/passwords.ini", "[Passwords]\nanna=pw-anna\n" + kUser + "=pw-ae\n");
        testenv::WriteText(Data() + "/alias.ini", "[Alias]\ndoctors=" + kWritten + "\n");
        GetRegistry().SaveMail();
        sim.AddAccount("anna", "pw-anna");
        sim.AddAccount(kUser, "pw-ae");
    }

    bool RunTransfer()
    {
        linktest::Apply(linktest::SimulatorAnna(sim.Port()));
        CRegistry& r = GetRegistry();
        r.blockrestart = false;
        r.SaveMail();
        r.SaveSat();
        return transfertest::RunRegularAttempt();
    }

    gwsim::GatewaySim sim{Data() + "/sim"};
};

} // namespace

TEST_P(MailboxName, SmtpTransferAndPop3ShareTheFolder)
{
    const LocaleScope locale(GetParam());
    ASSERT_TRUE(locale.Ok()) << GetParam();
    CSMTPServer smtp(IniPath());
    CPop3Server pop3(IniPath());
    ASSERT_TRUE(smtp.IsRunning());
    ASSERT_TRUE(pop3.IsRunning());

    testenv::RunResult r = testenv::PythonCode(kSend, {std::to_string(SmtpPort()), "doctors@ship.example", "by smtp"});
    ASSERT_EQ(r.status, 0) << r.out;

    // The server keeps its waiting mail under the name in lower case.
    testenv::WriteText(sim.Folder() + "/mail/ärzte/t1",
                       "From: far@far.example\nTo: " + kWritten + "@ship.example\nSubject: by transfer\n\nBody\n");
    ASSERT_TRUE(sim.Start());
    ASSERT_TRUE(RunTransfer()) << linktest::AppLog();
    EXPECT_TRUE(sim.Stats()["logins"].ends_with("," + kUser)) << sim.Stats()["logins"];

    // One folder, named as the services name it; nothing under another name.
    EXPECT_EQ(MailFiles(MailDir(kUser)).size(), 2u);
    EXPECT_FALSE(fs::exists(MailDir("ärzte")));

    r = testenv::Python("mailservice/mailclients.py", {"fetch", std::to_string(Pop3Port()), kWritten, "pw-ae"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\"subject\": \"by smtp\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"subject\": \"by transfer\""), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Locales, MailboxName, ::testing::Values("C", "C.UTF-8"));
