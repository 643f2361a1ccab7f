// The real program asks whether to resume a broken-off download, and a
// second launch's "kill" or "exit" (confirmed in its "Really Exit?" box)
// reaches it while the question is open: the transfer ends as stopped by
// the user, the server gets nothing more after the login, the partial
// batch stays for the next transfer, and the program ends.
#include <filesystem>
#include <gtest/gtest.h>

#include "app/programrun.h"
#include "support/testenv.h"
#include "transfer/gatewaysim.h"

using namespace programrun;
namespace fs = std::filesystem;

namespace {

constexpr const char* kMainTitle = "Pelmo - Qov, LLC Edition";
constexpr int kCut = 100;

int MailFiles(const std::string& folder)
{
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.is_regular_file() && e.path().extension() == ".Mail")
            ++n;
    return n;
}

std::intmax_t FileSize(const std::string& path)
{
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? -1 : static_cast<std::intmax_t>(size);
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

struct Case {
    std::string word;
    bool confirmExit; // "exit" asks "Really Exit?" first
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.word; }

class ResumeByLaunch : public ::testing::TestWithParam<Case> {};

TEST_P(ResumeByLaunch, AWordOfASecondLaunchStopsTheTransferWhileTheQuestionIsOpen)
{
    const Case& c = GetParam();
    Display display;
    ASSERT_FALSE(display.Name().empty()) << "no private X display";
    const auto [pop3, smtp] = FreeMailPorts();

    // anna's waiting mail: every download of it breaks off after kCut bytes.
    const std::string simFolder = testenv::Home() + "/gateway";
    gwsim::GatewaySim sim(simFolder);
    sim.AddAccount("anna", "pw-anna");
    testenv::WriteText(simFolder + "/mail/anna/r0",
                       "From: someone@far.example\nTo: anna@ship.example\nSubject: "
                       "fresh\n\n" +
                           testenv::MailText(4000, 1));
    ASSERT_TRUE(sim.Start({"--cut-download-at", std::to_string(kCut), "--idle", "300"}));

    // The question waits as long as a reply of the server would: long
    // enough for the second launch on a loaded machine.
    Home home("[Mail]\npop3port=" + std::to_string(pop3) + "\nsmtpport=" + std::to_string(smtp) +
              "\nblockrestart=1\nautorestart=0\n[Gateway]\nusername=anna\npassword=pw-anna\nrealname=Anna\n"
              "gateway=127.0.0.1\nxport=" +
              std::to_string(sim.Port()) +
              "\nconnection_timeout=10\nxfer_timeout=120\nbTimeOutOverride=1\n"
              "[Connection]\ntype=0\n");
    const pid_t pid = home.Launch(display, {});
    const EndsWithScope ends(home, display, pid);
    ASSERT_TRUE(Eventually([&] { return display.IsVisible(kMainTitle); })) << "no main window";
    const std::string log = home.DataDir() + "/pelmo.log";
    const std::string partial = home.DataDir() + "/tmp/transfer/anna.server.x.bz2";

    // The first transfer breaks off in the download and keeps what came.
    EXPECT_EQ(0, home.Hand(display, "go"));
    ASSERT_TRUE(Eventually([&] { return Count(testenv::ReadText(log), "The transfer failed") >= 1; }, 120000))
        << testenv::ReadText(log);
    ASSERT_EQ(kCut, FileSize(partial)) << testenv::ReadText(log);

    // The next one asks (a "go" while the first still ends starts nothing).
    ASSERT_TRUE(Eventually(
        [&] {
            if (sim.Connections() < 2)
                home.Hand(display, "go");
            return sim.Connections() >= 2;
        },
        120000))
        << "no second transfer";
    ASSERT_TRUE(Eventually([&] { return display.IsVisible("Confirm"); }, 60000)) << testenv::ReadText(log);

    EXPECT_EQ(0, home.Hand(display, c.word)) << "the second launch was not served";
    if (c.confirmExit) {
        ASSERT_TRUE(Eventually([&] { return display.IsVisible("Really Exit\\?"); }));
        display.Keys(display.Visible("Really Exit\\?").front(), "alt+o");
    }
    EXPECT_NE(-2, WaitExit(pid, 60000)) << "still running";

    const std::string up = sim.Up(sim.Connections());
    const size_t login = up.rfind("login anna ");
    ASSERT_NE(login, std::string::npos) << up;
    const size_t afterLogin = up.find('\n', login) + 1;
    EXPECT_EQ(up.find("xget", afterLogin), std::string::npos) << up;
    EXPECT_EQ(up.find("xsvrrst", afterLogin), std::string::npos) << up;
    EXPECT_EQ(0, MailFiles(home.DataDir() + "/anna"));
    EXPECT_NE(testenv::ReadText(log).find("GetMail: Transfer canceled by user."), std::string::npos)
        << testenv::ReadText(log);
    EXPECT_EQ(kCut, FileSize(partial)) << "the partial batch is not kept";
    if (HasFailure())
        std::cerr << testenv::ReadText(home.Path() + "/program.log") << testenv::ReadText(log);
}

INSTANTIATE_TEST_SUITE_P(Words, ResumeByLaunch, ::testing::Values(Case{"kill", false}, Case{"exit", true}),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.word; });

} // namespace
