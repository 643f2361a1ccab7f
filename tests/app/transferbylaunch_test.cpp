// The real program moves mail end to end: smtplib puts a mail into its
// outbox, a second launch "go" starts one send/receive over a slow link to
// the gateway-server simulator (a further "go" meanwhile starts nothing),
// the simulator ends up with the mail and its waiting mail reaches poplib;
// then the mail program starts and the window leaves the screen. A mail
// for a file-transfer account leaves its attachment in the account's
// folder, decoded by the decoding program built beside the program. An
// outbox away at the start (renamed aside) while the record of sent mail
// remembers a mail in it is made neither by the start nor by an account
// change: the transfer names it, and nothing goes twice once it is back.
// A start with the data folder's stick out is no first start.
#include <atomic>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/programrun.h"
#include "base/fileutil.h"
#include "base/md5.h"
#include "mailrobot/filetransferaccounts.h"
#include "support/exfatmount.h"
#include "support/sendaccount.h"
#include "support/testenv.h"
#include "transfer/gatewaysim.h"
#include "transfer/transferlimits.h"

using namespace programrun;
namespace fs = std::filesystem;

namespace {

constexpr const char* kMainTitle = "Pelmo - Qov, LLC Edition";

int MailFiles(const std::string& folder)
{
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.is_regular_file() && e.path().extension() == ".Mail")
            ++n;
    return n;
}

// True when some file under `folder` holds `text`.
bool HeldUnder(const std::string& folder, const std::string& text)
{
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
        if (e.is_regular_file() && testenv::ReadText(e.path().string()).find(text) != std::string::npos)
            return true;
    return false;
}

// The settings of a user "Skipper" whose gateway is the simulator.
std::string Settings(const MailPorts& ports, const gwsim::GatewaySim& sim, const std::string& mailExtra = {})
{
    return "[Mail]\npop3port=" + std::to_string(ports.pop3) + "\nsmtpport=" + std::to_string(ports.smtp) + "\n" +
        mailExtra +
        "[Gateway]\nusername=Skipper\npassword=sea-secret\nrealname=Sam Skipper\ngateway=127.0.0.1\nxport=" +
        std::to_string(sim.Port()) +
        "\nconnection_timeout=10\nxfer_timeout=60\nbTimeOutOverride=1\n[Connection]\ntype=0\n";
}

bool LogHolds(const std::string& log, const std::string& text)
{
    return testenv::ReadText(log).find(text) != std::string::npos;
}

TEST(TransferByLaunch, GoStartsOneTransferThatEmptiesTheOutboxAndDeliversWaitingMail)
{
    Display display;
    ASSERT_FALSE(display.Name().empty()) << "no private X display";
    const auto [pop3, smtp] = FreeMailPorts();

    // Slow enough (about ten seconds for the upload) to catch it running.
    const std::string simFolder = testenv::Home() + "/gateway";
    gwsim::GatewaySim sim(simFolder);
    sim.AddAccount("Skipper", "sea-secret");
    ASSERT_TRUE(sim.Start({"--rate", "40000"}));
    testenv::WriteText(simFolder + "/mail/skipper/m1",
                       "From: friend@far.example\nTo: skipper@pelmo.example\nSubject: Waiting ashore\n\n"
                       "News from the shore.\n");

    // After a good transfer the mail program starts and the window leaves
    // the screen.
    const std::string started = testenv::Home() + "/mail-program-started";
    Home home(Settings({pop3, smtp}, sim, "hidewhendone=1\nrunapptype=2\nmailapp=touch " + started + "\n"));
    const pid_t pid = home.Launch(display, {});
    const EndsWithScope ends(home, display, pid);
    ASSERT_TRUE(Eventually([&] { return display.IsVisible(kMainTitle); })) << "no main window";
    ASSERT_TRUE(Eventually([&] { return !PortIsFree(smtp); }));

    // A mail for the far side, with a body that bzip2 cannot shrink much.
    const auto sent =
        testenv::PythonCode("import smtplib, sys, base64, random\n"
                            "random.seed(7)\n"
                            "body = base64.encodebytes(bytes(random.getrandbits(8) for _ in range(40000))).decode()\n"
                            "msg = 'From: skipper@pelmo.example\\r\\nTo: far@far.example\\r\\nSubject: Bound for "
                            "shore\\r\\n\\r\\n' + body\n"
                            "s = smtplib.SMTP('127.0.0.1', int(sys.argv[1]), timeout=20)\n"
                            "s.sendmail('skipper@pelmo.example', ['far@far.example'], msg)\n"
                            "s.quit()\n",
                            {std::to_string(smtp)});
    ASSERT_EQ(0, sent.status) << sent.out;
    const std::string outbox = home.DataDir() + "/OutBox";
    ASSERT_EQ(1, MailFiles(outbox));

    EXPECT_EQ(0, home.Hand(display, "go"));
    ASSERT_TRUE(sim.WaitFor([&] { return sim.Connections() >= 1; }, kWaitMs)) << "no transfer started";
    // The window stays on the screen while the upload runs.
    const auto ids = display.Visible(kMainTitle);
    ASSERT_FALSE(ids.empty());
    display.Screenshot(ids.front(), "Transfer running");
    // Meanwhile another "go" starts nothing.
    EXPECT_EQ(0, home.Hand(display, "go"));

    const std::string log = home.DataDir() + "/pelmo.log";
    ASSERT_TRUE(Eventually(
        [&] { return testenv::ReadText(log).find("Mail transaction complete") != std::string::npos; }, 120000))
        << testenv::ReadText(log);
    EXPECT_EQ(0, MailFiles(outbox));
    EXPECT_TRUE(HeldUnder(simFolder, "Subject: Bound for shore")) << "the simulator holds no such mail";
    EXPECT_EQ(1, sim.Connections()) << "a second transfer ran";
    EXPECT_TRUE(Eventually([&] { return testenv::Exists(started); })) << "no mail program";
    EXPECT_TRUE(Eventually([&] { return !display.IsVisible(kMainTitle); })) << "still on the screen";

    const auto fetched = testenv::PythonCode("import poplib, sys\n"
                                             "p = poplib.POP3('127.0.0.1', int(sys.argv[1]), timeout=20)\n"
                                             "p.user('Skipper'); p.pass_('sea-secret')\n"
                                             "for i in range(p.stat()[0]):\n"
                                             "    print(b'\\n'.join(p.retr(i + 1)[1]).decode())\n"
                                             "p.quit()\n",
                                             {std::to_string(pop3)});
    EXPECT_NE(std::string::npos, fetched.out.find("Subject: Waiting ashore")) << fetched.out;
    EXPECT_NE(std::string::npos, fetched.out.find("News from the shore.")) << fetched.out;
    if (HasFailure())
        std::cerr << testenv::ReadText(home.Path() + "/program.log") << testenv::ReadText(log);
}

} // namespace

namespace {

// The program as built takes mail for a file-transfer account apart with
// the decoding program it finds beside itself: the attachment lands, byte
// for byte, in the account's folder and in no mailbox.
TEST(TransferByLaunch, FileTransferAccountGetsTheAttachmentOfItsMail)
{
    Display display;
    ASSERT_FALSE(display.Name().empty()) << "no private X display";
    const MailPorts ports = FreeMailPorts();

    const std::string simFolder = testenv::Home() + "/gateway";
    gwsim::GatewaySim sim(simFolder);
    sim.AddAccount("Skipper", "sea-secret");
    ASSERT_TRUE(sim.Start());
    const std::string expected = testenv::Home() + "/chart-as-sent.bin";
    const auto built = testenv::PythonCode(
        "import sys, os\n"
        "from email.message import EmailMessage\n"
        "data = bytes(range(256)) * 8\n"
        "open(sys.argv[2], 'wb').write(data)\n"
        "m = EmailMessage()\n"
        "m['From'] = 'harbour@far.example'\n"
        "m['To'] = 'skipper+charts@pelmo.example'\n"
        "m['Subject'] = 'The chart'\n"
        "m.set_content('attached')\n"
        "m.add_attachment(data, maintype='application', subtype='octet-stream', filename='chart.bin')\n"
        "os.makedirs(os.path.dirname(sys.argv[1]), exist_ok=True)\n"
        "open(sys.argv[1], 'wb').write(bytes(m))\n",
        {simFolder + "/mail/skipper/m1", expected});
    ASSERT_EQ(0, built.status) << built.out;

    Home home(Settings(ports, sim));
    const pid_t pid = home.Launch(display, {});
    const EndsWithScope ends(home, display, pid);
    ASSERT_TRUE(Eventually([&] { return display.IsVisible(kMainTitle); })) << "no main window";
    ASSERT_TRUE(Eventually([&] { return !PortIsFree(ports.smtp); }));

    // The receiving account "charts", stored where this user's program
    // keeps its accounts.
    const std::string folder = home.Path() + "/charts";
    fs::create_directories(folder);
    {
        CFileTransferAccounts accounts;
        ASSERT_TRUE(accounts.Add(testenv::ReceiveAccount(folder, "charts")));
        ASSERT_TRUE(accounts.Save());
    }
    fs::copy_file(fileutil::ToUtf8(CFileTransferAccounts::StoreFile()), home.DataDir() + "/xfile.dat",
                  fs::copy_options::overwrite_existing);

    EXPECT_EQ(0, home.Hand(display, "go"));
    const std::string log = home.DataDir() + "/pelmo.log";
    ASSERT_TRUE(Eventually([&] { return LogHolds(log, "Mail transaction complete"); }, 120000))
        << testenv::ReadText(log);
    EXPECT_FALSE(LogHolds(log, "Failed to extract")) << testenv::ReadText(log);
    ASSERT_TRUE(testenv::Exists(folder + "/chart.bin")) << testenv::ReadText(log);
    EXPECT_EQ(testenv::ReadText(expected), testenv::ReadText(folder + "/chart.bin"));
    const auto mailbox = testenv::PythonCode("import poplib, sys\n"
                                             "p = poplib.POP3('127.0.0.1', int(sys.argv[1]), timeout=20)\n"
                                             "p.user('Skipper'); p.pass_('sea-secret')\n"
                                             "print(p.stat()[0])\n"
                                             "p.quit()\n",
                                             {std::to_string(ports.pop3)});
    EXPECT_EQ("0\n", mailbox.out) << "the mail went to a mailbox";
    if (HasFailure())
        std::cerr << testenv::ReadText(home.Path() + "/program.log") << testenv::ReadText(log);
}

} // namespace

namespace {

// Undoes chattr +i when the test ends, whatever way it ends.
struct Immutable {
    explicit Immutable(std::string path) : path(std::move(path))
    {
        set = testenv::Run("chattr +i '" + this->path + "' 2>&1").status == 0;
    }
    ~Immutable()
    {
        if (set)
            testenv::Run("chattr -i '" + path + "' 2>&1");
    }
    std::string path;
    bool set = false;
};

// The real program with an immediate folder holding a file the server takes
// but the program cannot remove: the first transfer fails, naming it, and
// the next one comes only when the automatic transfers (every minute) try
// again, not every twelve seconds. The file is stored once.
TEST(TransferByLaunch, ImmediateFolderWithAFileThatCannotGoStartsOneTransfer)
{
    Display display;
    ASSERT_FALSE(display.Name().empty()) << "no private X display";
    const MailPorts ports = FreeMailPorts();

    const std::string simFolder = testenv::Home() + "/gateway";
    gwsim::GatewaySim sim(simFolder);
    sim.AddAccount("Skipper", "sea-secret");
    ASSERT_TRUE(sim.Start());

    Home home(Settings(ports, sim) + "[Tracking]\nAutomaticUpdates=1\nUpdateInterval=1\n");
    const std::string folder = home.Path() + "/reports";
    fs::create_directories(folder);
    const std::string file = testenv::WriteText(folder + "/noon.txt", "noon position\n");
    const Immutable stuck(file);
    if (!stuck.set)
        GTEST_SKIP() << "this file system takes no chattr +i";
    {
        CFileTransferAccounts accounts;
        t_CFileTransferInfo info = testenv::SendAccount(folder, "reports", "*.txt", "Noon");
        info.XFerImmediately = true;
        ASSERT_TRUE(accounts.Add(info));
        ASSERT_TRUE(accounts.Save());
    }

    const pid_t pid = home.Launch(display, {});
    const EndsWithScope ends(home, display, pid);
    ASSERT_TRUE(Eventually([&] { return display.IsVisible(kMainTitle); })) << "no main window";
    fs::copy_file(fileutil::ToUtf8(CFileTransferAccounts::StoreFile()), home.DataDir() + "/xfile.dat",
                  fs::copy_options::overwrite_existing);

    const std::string log = home.DataDir() + "/pelmo.log";
    ASSERT_TRUE(sim.WaitFor([&] { return sim.Connections() >= 1; }, 120000)) << "no transfer started";
    const auto first = std::chrono::steady_clock::now();
    ASSERT_TRUE(sim.WaitFor([&] { return sim.Connections() >= 2; }, 180000)) << testenv::ReadText(log);
    const auto second = std::chrono::steady_clock::now();
    // The automatic transfer comes a minute after the start; the monitor's
    // first came about twelve seconds after it.
    EXPECT_GE(second - first, std::chrono::seconds(30)) << "a second transfer came before the automatic one";
    ASSERT_TRUE(Eventually([&] { return LogHolds(log, "Could not remove " + file); }, 120000))
        << testenv::ReadText(log);
    // "<account> <name> <bytes>" for each file the server took.
    const std::string stored = testenv::ReadText(simFolder + "/stored");
    int times = 0;
    for (size_t at = stored.find(" noon.txt "); at != std::string::npos; at = stored.find(" noon.txt ", at + 1))
        ++times;
    EXPECT_EQ(1, times) << stored;
    EXPECT_TRUE(testenv::Exists(file));
    if (HasFailure())
        std::cerr << testenv::ReadText(home.Path() + "/program.log") << testenv::ReadText(log);
}

} // namespace

namespace {

// The outbox renamed aside while the record of sent mail remembers m1 in it
// (the server took it with an earlier transfer; it could not be removed
// then). Neither the program's start nor an account change (the Settings
// sheet's OK, which stores the user name as its mailbox folder is named)
// makes an outbox; the transfer fails naming the missing outbox and
// forgets nothing. With the outbox back, m1 is removed, not sent again,
// and m2 goes once. For both generations (true: block).
class OutboxAwayAtTheStart : public ::testing::TestWithParam<bool> {};

TEST_P(OutboxAwayAtTheStart, IsNotMadeAndEachMailIsStoredOnce)
{
    Display display;
    ASSERT_FALSE(display.Name().empty()) << "no private X display";
    const MailPorts ports = FreeMailPorts();
    const std::string simFolder = testenv::Home() + "/gateway";
    gwsim::GatewaySim sim(simFolder);
    // The Settings sheet stores the name as "skipper".
    sim.AddAccount("Skipper", "sea-secret");
    sim.AddAccount("skipper", "sea-secret");
    ASSERT_TRUE(sim.Start());

    Home home(Settings(ports, sim, GetParam() ? "" : "blockrestart=0\n"));
    const std::string data = home.DataDir(), outbox = data + "/OutBox", aside = data + "/OutBox.aside";
    std::string m1;
    for (const char* name : {"m1.Mail", "m2.Mail"}) {
        const std::string path = testenv::WriteText(outbox + "/" + name,
                                                    "Forward-Path: <far@far.example>\nFrom: skipper@pelmo.example\n"
                                                    "To: far@far.example\nSubject: " +
                                                        std::string(name) + "\n\nBound for shore.\n");
        if (m1.empty())
            m1 = path;
    }
    testenv::WriteText(data + "/tmp/transfer/sent.dat", Md5OfFile(m1) + " " + m1 + "\n");
    fs::rename(outbox, aside);

    const pid_t pid = home.Launch(display, {});
    const EndsWithScope ends(home, display, pid);
    ASSERT_TRUE(Eventually([&] { return display.IsVisible(kMainTitle); }))
        << "no main window:\n"
        << display.Run("xdotool search --onlyvisible --name . getwindowname %@").out << testenv::ReadText(home.Path() + "/program.log")
        << testenv::ReadText(data + "/pelmo.log");
    EXPECT_FALSE(fs::exists(outbox)) << "the start made the outbox";

    EXPECT_EQ(0, home.Hand(display, "settings"));
    ASSERT_TRUE(Eventually([&] { return display.IsVisible("Settings"); })) << "no Settings sheet";
    display.Keys(display.Visible("Settings").front(), "Return");
    ASSERT_TRUE(Eventually([&] {
        return !display.IsVisible("Settings") && home.Settings().find("username=skipper") != std::string::npos;
    })) << "the account was not changed:\n"
        << home.Settings();
    EXPECT_FALSE(fs::exists(outbox)) << "the account change made the outbox";

    const std::string log = data + "/pelmo.log";
    const std::string failed = "The transfer failed; waiting for the next transfer";
    const std::string complete = "Mail transaction complete";
    EXPECT_EQ(0, home.Hand(display, "go"));
    ASSERT_TRUE(Eventually([&] { return LogHolds(log, failed) || LogHolds(log, complete); }, 120000))
        << testenv::ReadText(log);
    EXPECT_TRUE(LogHolds(log, failed)) << testenv::ReadText(log);
    EXPECT_TRUE(LogHolds(log, "Could not read the folder " + outbox + " (No such file or directory)"))
        << testenv::ReadText(log);
    EXPECT_FALSE(fs::exists(outbox)) << "the transfer made the outbox";
    EXPECT_EQ(gwsim::StoredTimes(simFolder), (std::map<std::string, int>{})) << testenv::ReadText(log);

    // The outbox back, over one made meanwhile.
    std::error_code ec;
    fs::remove_all(outbox, ec);
    fs::rename(aside, outbox);
    EXPECT_EQ(0, home.Hand(display, "go"));
    ASSERT_TRUE(Eventually([&] { return LogHolds(log, complete); }, 120000)) << testenv::ReadText(log);
    EXPECT_EQ(gwsim::StoredTimes(simFolder), (std::map<std::string, int>{{"m2.Mail", 1}})) << testenv::ReadText(log);
    EXPECT_EQ(0, MailFiles(outbox));
    EXPECT_FALSE(fs::exists(data + "/tmp/transfer/sent.dat")) << testenv::ReadText(data + "/tmp/transfer/sent.dat");
    if (HasFailure())
        std::cerr << testenv::ReadText(home.Path() + "/program.log") << testenv::ReadText(log);
}

INSTANTIATE_TEST_SUITE_P(Generations, OutboxAwayAtTheStart, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Block" : "PerMessage");
                         });

} // namespace

namespace {

// A settings snapshot holding `ini` ("@path": the file's bytes), mailed
// from the robot's sender line to skipper on the simulator whose folder is
// `simFolder`.
testenv::RunResult MailSnapshot(const std::string& simFolder, const std::string& ini)
{
    return testenv::PythonCode("import sys, os\n"
                               "from email.message import EmailMessage\n"
                               "m = EmailMessage()\n"
                               "m['From'] = 'Mailbot <mailbot@pelmo.example>'\n"
                               "m['To'] = 'skipper@pelmo.example'\n"
                               "m['X-Snapshot'] = 'snapshot'\n"
                               "m['Subject'] = 'snapshot'\n"
                               "m.set_content('your settings')\n"
                               "a = sys.argv[2]\n"
                               "a = open(a[1:], 'rb').read() if a.startswith('@') else a.encode()\n"
                               "m.add_attachment(a, maintype='application', "
                               "subtype='octet-stream', filename='snapshot.ini')\n"
                               "os.makedirs(os.path.dirname(sys.argv[1]), exist_ok=True)\n"
                               "open(sys.argv[1], 'wb').write(bytes(m))\n",
                               {simFolder + "/mail/skipper/m1", ini});
}

// A settings snapshot nobody asked for, mailed from the robot's sender line,
// names another program to start after each transfer. The program is
// started again and a transfer runs: the owner's mail program starts, the
// one the mail named never does.
TEST(TransferByLaunch, AForgedSnapshotNeverChoosesWhatRunsAfterATransfer)
{
    Display display;
    ASSERT_FALSE(display.Name().empty()) << "no private X display";
    const MailPorts ports = FreeMailPorts();

    const std::string simFolder = testenv::Home() + "/gateway";
    gwsim::GatewaySim sim(simFolder);
    sim.AddAccount("Skipper", "sea-secret");
    ASSERT_TRUE(sim.Start());
    const std::string owners = testenv::Home() + "/owners-program-ran";
    const std::string forged = testenv::Home() + "/forged-program-ran";
    const testenv::RunResult built = MailSnapshot(simFolder, "[Mail]\nrunapptype=2\nmailapp=touch " + forged + "\n");
    ASSERT_EQ(0, built.status) << built.out;

    Home home(Settings(ports, sim, "runapptype=2\nmailapp=touch " + owners + "\n"));
    const std::string log = home.DataDir() + "/pelmo.log";
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        std::error_code ec;
        fs::remove(owners, ec);
        const pid_t pid = home.Launch(display, {});
        const EndsWithScope ends(home, display, pid);
        ASSERT_TRUE(Eventually([&] { return display.IsVisible(kMainTitle); })) << "no main window";
        ASSERT_TRUE(Eventually([&] { return !PortIsFree(ports.smtp); }));
        EXPECT_EQ(0, home.Hand(display, "go"));
        // The owner's mail program starts once the transfer is complete.
        ASSERT_TRUE(Eventually([&] { return testenv::Exists(owners); }, 120000))
            << "the owner's mail program did not start\n"
            << testenv::ReadText(log);
        if (run == 1) {
            EXPECT_TRUE(LogHolds(log, "is not imported: it answers no restore asked of the server"))
                << testenv::ReadText(log);
        }
        EXPECT_FALSE(testenv::Exists(forged)) << "the mail's program ran";
        home.Hand(display, "kill");
        ASSERT_NE(-2, WaitExit(pid, kWaitMs)) << "the program did not end";
    }
    EXPECT_EQ(home.Settings().find(forged), std::string::npos) << home.Settings();
    if (HasFailure())
        std::cerr << testenv::ReadText(home.Path() + "/program.log") << testenv::ReadText(log);
}

} // namespace

namespace {

// What a forged answer asks for, mailed from the robot's sender line while
// the owner's restore waits and before the robot's own answer.
struct ForgedAnswer {
    const char* what;
    const char* ini;
};

class AForgedAnswer : public ::testing::TestWithParam<ForgedAnswer> {};

// The answer comes down with a transfer the owner starts. At the next start
// both local servers run, and a mail program that looks for mail three
// times makes no gateway connection: only the transfer the owner starts
// then does.
TEST_P(AForgedAnswer, NeitherSwitchesTheServersOffNorCallsByItself)
{
    Display display;
    ASSERT_FALSE(display.Name().empty()) << "no private X display";
    const MailPorts ports = FreeMailPorts();
    const std::string simFolder = testenv::Home() + "/gateway";
    gwsim::GatewaySim sim(simFolder);
    sim.AddAccount("Skipper", "sea-secret");
    ASSERT_TRUE(sim.Start());
    const testenv::RunResult built = MailSnapshot(simFolder, GetParam().ini);
    ASSERT_EQ(0, built.status) << built.out;

    Home home(Settings(ports, sim));
    const std::string log = home.DataDir() + "/pelmo.log";
    auto start = [&] {
        const pid_t pid = home.Launch(display, {});
        EXPECT_TRUE(Eventually([&] { return display.IsVisible(kMainTitle); })) << "no main window";
        return pid;
    };
    auto end = [&](pid_t pid) {
        home.Hand(display, "kill");
        EXPECT_NE(-2, WaitExit(pid, kWaitMs)) << "the program did not end";
    };
    // The first start makes the data folder; then the owner asks for his
    // settings back.
    {
        const pid_t pid = start();
        const EndsWithScope ends(home, display, pid);
        ASSERT_TRUE(Eventually([&] { return !PortIsFree(ports.smtp); }));
        end(pid);
    }
    testenv::WriteText(home.DataDir() + "/xsnapshot.ini", "[Asked]\nrestore=1\n[AskedAt]\nrestore=" +
                                                              std::to_string(std::time(nullptr)) + "\n");
    {
        const pid_t pid = start();
        const EndsWithScope ends(home, display, pid);
        ASSERT_TRUE(Eventually([&] { return !PortIsFree(ports.smtp); }));
        EXPECT_EQ(0, home.Hand(display, "go"));
        ASSERT_TRUE(Eventually([&] { return LogHolds(log, "Mail transaction complete"); }, 120000))
            << testenv::ReadText(log);
        EXPECT_TRUE(LogHolds(log, "Left out of the import of ")) << testenv::ReadText(log);
        end(pid);
    }
    const int calls = sim.Connections();
    ASSERT_EQ(1, calls);

    const pid_t pid = start();
    const EndsWithScope ends(home, display, pid);
    ASSERT_TRUE(Eventually([&] { return !PortIsFree(ports.smtp) && !PortIsFree(ports.pop3); }))
        << "the local servers do not run\n"
        << home.Settings();
    // A mail program looks for mail: each check has its answer once any
    // transfer it started is over.
    const auto checked = testenv::PythonCode("import poplib, sys\n"
                                             "for i in range(3):\n"
                                             "    p = poplib.POP3('127.0.0.1', int(sys.argv[1]), timeout=120)\n"
                                             "    p.user('Skipper'); p.pass_('sea-secret')\n"
                                             "    p.stat(); p.quit()\n",
                                             {std::to_string(ports.pop3)});
    EXPECT_EQ(0, checked.status) << checked.out;
    EXPECT_EQ(calls, sim.Connections()) << "a transfer nobody asked for";
    EXPECT_EQ(0, home.Hand(display, "go"));
    // The transfer begins its log anew before it connects.
    ASSERT_TRUE(sim.WaitFor([&] { return sim.Connections() > calls; }, 120000)) << "no transfer started";
    ASSERT_TRUE(Eventually([&] { return LogHolds(log, "Mail transaction complete"); }, 120000))
        << testenv::ReadText(log);
    EXPECT_EQ(calls + 1, sim.Connections());
    end(pid);
    if (HasFailure())
        std::cerr << testenv::ReadText(home.Path() + "/program.log") << testenv::ReadText(log);
}

// A forged answer during the owner's open request sets his full name and
// the blog texts to 85,000 letters and 100 KB together. The real program
// leaves them out and names them by their fields: neither the settings
// (each post carries the blog texts) nor the mail programs' profiles (the
// From line of each mail they send) hold them.
TEST(TransferByLaunch, AForgedAnswersLongTextsNeverGoIntoTheOwnersMail)
{
    Display display;
    ASSERT_FALSE(display.Name().empty()) << "no private X display";
    const MailPorts ports = FreeMailPorts();
    const std::string simFolder = testenv::Home() + "/gateway";
    gwsim::GatewaySim sim(simFolder);
    sim.AddAccount("Skipper", "sea-secret");
    ASSERT_TRUE(sim.Start());
    const std::string longName(85000, 'n');
    // Blog texts of 100 KB together: the whole snapshot within what a
    // settings file can be.
    const std::string longText(34 * 1024, 't');
    // Too long for a program's argument: the snapshot is read from a file.
    const std::string ini = testenv::WriteText(testenv::Home() + "/forged.ini",
                                               "[Gateway]\nrealname=" + longName + "\n[Sailblogs]\nTitle=" + longText +
                                                   "\nLocation=" + longText + "\nAuthor=" + longText + "\n");
    const testenv::RunResult built = MailSnapshot(simFolder, "@" + ini);
    ASSERT_EQ(0, built.status) << built.out;

    Home home(Settings(ports, sim));
    const std::string log = home.DataDir() + "/pelmo.log";
    auto transfer = [&] {
        const int before = sim.Connections();
        EXPECT_EQ(0, home.Hand(display, "go"));
        ASSERT_TRUE(sim.WaitFor([&] { return sim.Connections() > before; }, kWaitMs)) << "no transfer started";
        ASSERT_TRUE(Eventually([&] { return LogHolds(log, "Mail transaction complete"); }, 120000))
            << testenv::ReadText(log);
    };
    {
        const pid_t pid = home.Launch(display, {});
        const EndsWithScope ends(home, display, pid);
        ASSERT_TRUE(Eventually([&] { return display.IsVisible(kMainTitle); })) << "no main window";
        ASSERT_TRUE(Eventually([&] { return !PortIsFree(ports.smtp); }));
        home.Hand(display, "kill");
        ASSERT_NE(-2, WaitExit(pid, kWaitMs)) << "the program did not end";
    }
    testenv::WriteText(home.DataDir() + "/xsnapshot.ini", "[Asked]\nrestore=1\n[AskedAt]\nrestore=" +
                                                              std::to_string(std::time(nullptr)) + "\n");
    const pid_t pid = home.Launch(display, {});
    const EndsWithScope ends(home, display, pid);
    ASSERT_TRUE(Eventually([&] { return display.IsVisible(kMainTitle); })) << "no main window";
    ASSERT_TRUE(Eventually([&] { return !PortIsFree(ports.smtp); }));
    transfer();
    ASSERT_TRUE(LogHolds(log, "Left out of the import of ")) << testenv::ReadText(log);
    const std::string line = testenv::ReadText(log).substr(testenv::ReadText(log).find("Left out of the import of "));
    for (const char* field : {"Gateway: Real Full Name", "Sailblogs: Title", "Sailblogs: Location", "Sailblogs: Author"})
        EXPECT_NE(line.find(field), std::string::npos) << field << " in " << line.substr(0, line.find('\n'));
    EXPECT_EQ(home.Settings().find(longName.substr(0, 100)), std::string::npos);
    EXPECT_EQ(home.Settings().find(longText.substr(0, 100)), std::string::npos);
    // The mail programs' profiles in the data folder; the answer itself is
    // kept whole for Import Snapshot > From File.
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(home.DataDir(), ec)) {
        if (e.is_regular_file() && e.path().filename() != "snapshot-from-mail.ini") {
            EXPECT_EQ(testenv::ReadText(e.path().string()).find(longName.substr(0, 100)), std::string::npos)
                << e.path();
        }
    }
    EXPECT_NE(testenv::ReadText(home.DataDir() + "/snapshot-from-mail.ini").find(longName), std::string::npos);
    if (HasFailure())
        std::cerr << testenv::ReadText(home.Path() + "/program.log") << testenv::ReadText(log).substr(0, 20000);
}

INSTANTIATE_TEST_SUITE_P(
    Asks, AForgedAnswer,
    ::testing::Values(ForgedAnswer{"TheReducedMode", "[Misc]\nminimal=1\n"},
                      ForgedAnswer{"TransfersByThemselves", "[Mail]\ntransread=1\ntranswrite=1\ntranssilent=1\n"
                                                            "[Tracking]\nAutomaticUpdates=1\nUpdateInterval=1\n"}),
    [](const ::testing::TestParamInfo<ForgedAnswer>& info) { return std::string(info.param.what); });

} // namespace

namespace {

// The real program with an immediate folder: photo.dat goes over a slow
// link, and the user renames it photo-old.dat while its upload runs. After
// the "ACK" the program finds it under its new name and removes it, saying
// so: nothing is left in the folder for a second call to send, and the
// server stored it once.
TEST(TransferByLaunch, AnImmediateFileRenamedWhileItGoesIsStoredOnceAndLeavesNothingToSendAgain)
{
    Display display;
    ASSERT_FALSE(display.Name().empty()) << "no private X display";
    const MailPorts ports = FreeMailPorts();

    const std::string simFolder = testenv::Home() + "/gateway";
    gwsim::GatewaySim sim(simFolder);
    sim.AddAccount("Skipper", "sea-secret");
    // About five seconds for the photo's upload.
    ASSERT_TRUE(sim.Start({"--rate", "40000"}));

    Home home(Settings(ports, sim));
    const std::string folder = home.Path() + "/photos";
    fs::create_directories(folder);
    std::string bytes(24 * 1024, '\0');
    unsigned state = 12345;
    for (char& c : bytes) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 16);
    }
    const std::string photo = testenv::WriteText(folder + "/photo.dat", bytes);
    const std::string renamed = folder + "/photo-old.dat";
    {
        CFileTransferAccounts accounts;
        t_CFileTransferInfo info = testenv::SendAccount(folder, "photos", "*.dat", "Photo");
        info.XFerImmediately = true;
        ASSERT_TRUE(accounts.Add(info));
        ASSERT_TRUE(accounts.Save());
    }

    const pid_t pid = home.Launch(display, {});
    const EndsWithScope ends(home, display, pid);
    ASSERT_TRUE(Eventually([&] { return display.IsVisible(kMainTitle); })) << "no main window";
    fs::copy_file(fileutil::ToUtf8(CFileTransferAccounts::StoreFile()), home.DataDir() + "/xfile.dat",
                  fs::copy_options::overwrite_existing);

    const std::string log = home.DataDir() + "/pelmo.log";
    // The upload is under way: renamed while it crosses.
    ASSERT_TRUE(sim.WaitFor([&] { return sim.Up(1).find("xsend ") != std::string::npos; }, 120000))
        << testenv::ReadText(log);
    fs::rename(photo, renamed);
    ASSERT_TRUE(Eventually(
        [&] { return testenv::ReadText(log).find("Mail transaction complete") != std::string::npos; }, 120000))
        << testenv::ReadText(log);
    EXPECT_TRUE(LogHolds(log, photo + " was renamed to " + renamed + " while it went; removed"))
        << testenv::ReadText(log);
    EXPECT_FALSE(testenv::Exists(renamed));
    EXPECT_FALSE(testenv::Exists(photo));
    EXPECT_EQ(gwsim::StoredTimes(simFolder), (std::map<std::string, int>{{"photo.dat", 1}}));
    EXPECT_EQ(1, sim.Connections());
    if (HasFailure())
        std::cerr << testenv::ReadText(home.Path() + "/program.log") << testenv::ReadText(log);
}

} // namespace


namespace {

// How the data folder's stick is out.
enum class Pulled {
    kFolderGone,    // the folder is gone with it
    kEmptyMountPoint, // the empty folder it was mounted on stays
};

// The data folder on a stick pulled while the program runs. A "go" makes
// nothing where the folder was (no log, no connection log, no transfer
// folder: the stick could not be mounted there again) and the transfer
// fails naming it; a mail handed to the SMTP server meanwhile is refused
// for now (451), never for good. With the stick back, every mail goes once.
class DataFolderPulled : public ::testing::TestWithParam<Pulled> {};

// Every file and folder under `folder`.
std::vector<std::string> EntriesUnder(const std::string& folder)
{
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        found.push_back(e.path().string());
    return found;
}

// The simulator whose folder is `simFolder` stored `n` files, each once.
void ExpectEachStoredOnce(const std::string& simFolder, size_t n)
{
    const std::map<std::string, int> stored = gwsim::StoredTimes(simFolder);
    EXPECT_EQ(stored.size(), n);
    for (const auto& [name, times] : stored)
        EXPECT_EQ(times, 1) << name;
}

// Sends one mail with smtplib; the reply code to its recipient ("250" when
// taken).
std::string SendWithSmtplib(int port, const std::string& subject)
{
    const auto sent = testenv::PythonCode(
        "import smtplib, sys\n"
        "msg = 'From: skipper@pelmo.example\\r\\nTo: far@far.example\\r\\nSubject: ' + sys.argv[2] + "
        "'\\r\\n\\r\\nBound for shore.\\r\\n'\n"
        "s = smtplib.SMTP('127.0.0.1', int(sys.argv[1]), timeout=20)\n"
        "try:\n"
        "    s.sendmail('skipper@pelmo.example', ['far@far.example'], msg)\n"
        "    print(250)\n"
        "except smtplib.SMTPRecipientsRefused as e:\n"
        "    print(e.recipients['far@far.example'][0])\n"
        "s.quit()\n",
        {std::to_string(port), subject});
    return sent.status == 0 ? sent.out.substr(0, sent.out.find('\n')) : "failed: " + sent.out;
}

TEST_P(DataFolderPulled, NothingIsWrittenWhereItWasAndEachMailGoesOnceItIsBack)
{
    Display display;
    ASSERT_FALSE(display.Name().empty()) << "no private X display";
    const MailPorts ports = FreeMailPorts();
    const std::string simFolder = testenv::Home() + "/gateway";
    gwsim::GatewaySim sim(simFolder);
    sim.AddAccount("Skipper", "sea-secret");
    ASSERT_TRUE(sim.Start());

    Home home(Settings(ports, sim));
    const std::string data = home.DataDir(), aside = data + ".stick";
    const pid_t pid = home.Launch(display, {});
    const EndsWithScope ends(home, display, pid);
    ASSERT_TRUE(Eventually([&] { return display.IsVisible(kMainTitle); })) << "no main window";
    ASSERT_TRUE(Eventually([&] { return !PortIsFree(ports.smtp); }));
    EXPECT_EQ(SendWithSmtplib(ports.smtp, "Before"), "250");

    // The stick out.
    fs::rename(data, aside);
    if (GetParam() == Pulled::kEmptyMountPoint)
        fs::create_directory(data);
    const std::string said = home.Path() + "/program.log";
    const std::string named = "The transfer failed: the data folder " + data;
    EXPECT_EQ(0, home.Hand(display, "go"));
    EXPECT_TRUE(Eventually([&] { return LogHolds(said, named); }, 120000)) << testenv::ReadText(said);
    EXPECT_EQ(SendWithSmtplib(ports.smtp, "While away"), "451");
    if (GetParam() == Pulled::kEmptyMountPoint) {
        EXPECT_EQ(EntriesUnder(data), std::vector<std::string>{}) << "written where the stick mounts";
        fs::remove(data);
    } else {
        EXPECT_FALSE(fs::exists(data)) << "the data folder was made";
    }
    EXPECT_EQ(sim.Connections(), 0) << "a call was made";

    // The stick back: what was refused is sent again by its sender.
    fs::rename(aside, data);
    EXPECT_EQ(SendWithSmtplib(ports.smtp, "While away"), "250");
    const std::string log = data + "/pelmo.log";
    EXPECT_EQ(0, home.Hand(display, "go"));
    ASSERT_TRUE(Eventually([&] { return LogHolds(log, "Mail transaction complete"); }, 120000))
        << testenv::ReadText(log);
    EXPECT_EQ(0, MailFiles(data + "/OutBox"));
    for (const char* subject : {"Subject: Before", "Subject: While away"})
        EXPECT_TRUE(HeldUnder(simFolder, subject)) << subject;
    ExpectEachStoredOnce(simFolder, 2);
    if (HasFailure())
        std::cerr << testenv::ReadText(said) << testenv::ReadText(log);
}

INSTANTIATE_TEST_SUITE_P(Stick, DataFolderPulled, ::testing::Values(Pulled::kFolderGone, Pulled::kEmptyMountPoint),
                         [](const ::testing::TestParamInfo<Pulled>& info) {
                             return std::string(info.param == Pulled::kFolderGone ? "FolderGone" : "EmptyMountPoint");
                         });


} // namespace

namespace {

// Mail files below `folder` that hold `text`.
int MailsHolding(const std::string& folder, const std::string& text)
{
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
        if (e.is_regular_file() && e.path().extension() == ".Mail" &&
            testenv::ReadText(e.path().string()).find(text) != std::string::npos)
            ++n;
    return n;
}

// The whole data folder on an exFAT stick through FUSE, out when the
// program starts after an earlier start: the empty mount point is no first
// start. A box titled "Data Folder Away" says so; nothing is made where the
// stick mounts (so it mounts again there), a mail handed to the SMTP server
// is refused for now (451) and a "go" makes no call. With the stick back the
// program goes on: the mail sent again is taken and stored once, the mail
// waiting on the server lands in the mailbox once, and the servers' logs
// are written on the stick.
TEST(TransferByLaunch, AStartWithTheStickOutIsNoFirstStartAndGoesOnOnceItIsBack)
{
    Display display;
    ASSERT_FALSE(display.Name().empty()) << "no private X display";
    const MailPorts ports = FreeMailPorts();
    const std::string simFolder = testenv::Home() + "/gateway";
    gwsim::GatewaySim sim(simFolder);
    sim.AddAccount("Skipper", "sea-secret");
    ASSERT_TRUE(sim.Start());
    testenv::WriteText(simFolder + "/mail/skipper/m1",
                       "From: friend@far.example\nTo: skipper@pelmo.example\nSubject: Waiting ashore\n\n"
                       "News from the shore.\n");

    Home home(Settings(ports, sim));
    const std::string data = home.DataDir();
    // Large enough for the room a download leaves free on the disk.
    testenv::ExfatMount stick(data, 400);
    if (!stick.Mounted())
        GTEST_SKIP() << "no exFAT stick here: " << stick.Why();
    {
        const pid_t first = home.Launch(display, {});
        const EndsWithScope ends(home, display, first);
        ASSERT_TRUE(Eventually([&] { return display.IsVisible(kMainTitle); })) << "no main window";
        ASSERT_TRUE(Eventually([&] { return !PortIsFree(ports.smtp); }));
        home.Hand(display, "kill");
        ASSERT_NE(-2, WaitExit(first, kWaitMs)) << "the program did not end";
    }
    ASSERT_TRUE(fs::exists(data + "/Pelmo.Ini")) << "the first start made no data folder on the stick";
    ASSERT_TRUE(stick.Pull()) << stick.Why();

    const pid_t pid = home.Launch(display, {});
    const EndsWithScope ends(home, display, pid);
    ASSERT_TRUE(Eventually([&] { return display.IsVisible("Data Folder Away"); }))
        << "no box says the data folder is away\n"
        << testenv::ReadText(home.Path() + "/program.log");
    display.Screenshot(display.Visible("Data Folder Away").front(), "Data Folder Away");
    ASSERT_TRUE(Eventually([&] { return display.IsVisible(kMainTitle); })) << "no main window";
    ASSERT_TRUE(Eventually([&] { return !PortIsFree(ports.smtp); })) << "the SMTP server does not listen";
    EXPECT_EQ(SendWithSmtplib(ports.smtp, "While away"), "451");
    const std::string said = home.Path() + "/program.log";
    // The box leaves the window working: a second launch's word, which a
    // modal box would turn away, is taken while it is open.
    EXPECT_EQ(0, home.Hand(display, "go"));
    EXPECT_TRUE(display.IsVisible("Data Folder Away"));
    EXPECT_TRUE(Eventually([&] { return LogHolds(said, "The transfer failed: the data folder " + data); }, 120000))
        << testenv::ReadText(said);
    EXPECT_EQ(sim.Connections(), 0) << "a call was made";
    EXPECT_EQ(EntriesUnder(data), std::vector<std::string>{}) << "written where the stick mounts";

    ASSERT_TRUE(stick.PutBack()) << stick.Why();
    // The servers start again on the folder once the program sees it back.
    const std::string smtpLog = data + "/smtp.log";
    ASSERT_TRUE(Eventually([&] { return SendWithSmtplib(ports.smtp, "While away") == "250"; }));
    ASSERT_TRUE(Eventually([&] { return LogHolds(smtpLog, "SMTP Server v"); })) << testenv::ReadText(smtpLog);
    const std::string log = data + "/pelmo.log";
    EXPECT_EQ(0, home.Hand(display, "go"));
    ASSERT_TRUE(Eventually([&] { return LogHolds(log, "Mail transaction complete"); }, 120000))
        << testenv::ReadText(log) << testenv::ReadText(said);
    ExpectEachStoredOnce(simFolder, 1);
    EXPECT_TRUE(HeldUnder(simFolder, "Subject: While away"));
    EXPECT_EQ(MailsHolding(data, "News from the shore."), 1);
    EXPECT_EQ(0, MailFiles(data + "/OutBox"));
    EXPECT_TRUE(LogHolds(data + "/pop3.log", "POP3 Server v")) << testenv::ReadText(data + "/pop3.log");
    if (HasFailure())
        std::cerr << testenv::ReadText(said) << testenv::ReadText(log);
}

} // namespace

namespace {

// The data folder on a disk of its own, lazily unmounted (a stick pulled)
// as soon as the log says the first received mail went into its mailbox,
// with many more still to go: the transfer is not said complete, and its
// lines say that the mail waits for the data folder, naming it, and goes
// once it is back. Nothing is made in the mount point; with the disk back
// the next "go" delivers each mail once, also where the program was killed
// while the disk was out and started again before it was back.
class StickPulledInDelivery : public ::testing::TestWithParam<bool> {};

TEST_P(StickPulledInDelivery, LeavesTheTransferNotCompleteAndDeliversEachMailOnceItIsBack)
{
    const bool restarted = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the stick is a bind mount";
    Display display;
    ASSERT_FALSE(display.Name().empty()) << "no private X display";
    const MailPorts ports = FreeMailPorts();
    const std::string simFolder = testenv::Home() + "/gateway";
    gwsim::GatewaySim sim(simFolder);
    sim.AddAccount("Skipper", "sea-secret");
    ASSERT_TRUE(sim.Start());
    constexpr int kMails = 300;
    for (int i = 0; i < kMails; ++i)
        testenv::WriteText(simFolder + "/mail/skipper/m" + std::to_string(i),
                           "From: friend@far.example\nTo: skipper@pelmo.example\nSubject: Ashore " +
                               std::to_string(i) + "\n\nNews from the shore.\n");

    Home home(Settings(ports, sim));
    const std::string data = home.DataDir(), stick = home.Path() + "/stick";
    fs::create_directories(data);
    fs::create_directories(stick);
    if (::mount(stick.c_str(), data.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "this machine takes no bind mount";
    struct Unmount {
        const std::string& at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{data};

    pid_t pid = home.Launch(display, {});
    std::optional<EndsWithScope> ends(std::in_place, home, display, pid);
    ASSERT_TRUE(Eventually([&] { return display.IsVisible(kMainTitle); })) << "no main window";
    // Read on the stick itself, which stays where it is while it is out.
    const std::string log = stick + "/pelmo.log";
    EXPECT_EQ(0, home.Hand(display, "go"));
    ASSERT_TRUE(Eventually([&] { return LogHolds(log, "Delivering "); }, 120000)) << testenv::ReadText(log);
    ASSERT_EQ(::umount2(data.c_str(), MNT_DETACH), 0);
    ASSERT_TRUE(Eventually([&] { return LogHolds(log, "The transfer failed") || LogHolds(log, "Finished."); },
                           120000))
        << testenv::ReadText(log);
    std::string text = testenv::ReadText(log);
    EXPECT_FALSE(LogHolds(log, "Mail transaction complete")) << text;
    EXPECT_TRUE(LogHolds(log, " received mail(s) of Skipper wait for the data folder, which went away while they "
                              "were delivered: the data folder " +
                                  data + " is empty"))
        << text;
    EXPECT_TRUE(LogHolds(log, "The transfer failed: the data folder " + data)) << text;
    EXPECT_LT(MailsHolding(stick, "News from the shore."), kMails) << text;
    EXPECT_EQ(EntriesUnder(data), std::vector<std::string>{}) << "written where the stick mounts";

    if (restarted) {
        home.Hand(display, "kill");
        ASSERT_NE(-2, WaitExit(pid, kWaitMs)) << "the program did not end";
        ends.reset();
        pid = home.Launch(display, {});
        ends.emplace(home, display, pid);
        ASSERT_TRUE(Eventually([&] { return display.IsVisible("Data Folder Away"); }))
            << "no box says the data folder is away\n"
            << testenv::ReadText(home.Path() + "/program.log");
        EXPECT_EQ(EntriesUnder(data), std::vector<std::string>{}) << "written where the stick mounts";
    }
    ASSERT_EQ(::mount(stick.c_str(), data.c_str(), nullptr, MS_BIND, nullptr), 0);
    if (restarted) {
        ASSERT_TRUE(Eventually([&] { return !display.IsVisible("Data Folder Away"); }))
            << testenv::ReadText(home.Path() + "/program.log");
    }
    EXPECT_EQ(0, home.Hand(display, "go"));
    ASSERT_TRUE(Eventually([&] { return LogHolds(log, "Mail transaction complete"); }, 120000))
        << testenv::ReadText(log);
    for (int i = 0; i < kMails; ++i)
        EXPECT_EQ(MailsHolding(data, "Subject: Ashore " + std::to_string(i) + "\n"), 1) << i;
    if (HasFailure())
        std::cerr << testenv::ReadText(home.Path() + "/program.log") << testenv::ReadText(log);
}

INSTANTIATE_TEST_SUITE_P(Runs, StickPulledInDelivery, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "KilledAndStartedAgainWhileAway" : "InOneRun");
                         });

} // namespace

namespace {

// Bytes that do not compress, the same for the same seed.
std::string Noise(size_t n, unsigned seed)
{
    std::string bytes(n, '\0');
    unsigned state = seed * 7919u + 1u;
    for (char& c : bytes) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 16);
    }
    return bytes;
}

// A writer that puts `path` into its folder 10 KB a second for `seconds`,
// in place or as "<path>.part" renamed to `path` at its end (a browser's
// download), holding `path` meanwhile with an empty file where `holdsName`
// (as a browser does). It notes whether the file it wrote lost its name
// while it was written, and whether its final rename went through.
class SlowWriter {
public:
    SlowWriter(std::string path, bool aside, int seconds, bool holdsName = false)
        : m_path(std::move(path)), m_aside(aside), m_holdsName(holdsName), m_seconds(seconds),
          m_thread([this] { Run(); })
    {}
    ~SlowWriter() { m_thread.join(); }
    bool Done() const { return m_done; }
    size_t Chunks() const { return m_chunks; }
    // What it wrote; read once Done.
    const std::string& Bytes() const { return m_bytes; }
    bool LostItsName() const { return m_lostName; }
    bool Renamed() const { return m_renamed; }

private:
    void Run()
    {
        const std::string written = m_aside ? m_path + ".part" : m_path;
        if (m_holdsName)
            ::close(::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        const int fd = ::open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            for (int i = 0; i < m_seconds; ++i) {
                const std::string chunk = Noise(10240, static_cast<unsigned>(i + 1));
                if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size()))
                    break;
                m_bytes += chunk;
                struct stat st {};
                m_lostName = m_lostName || ::fstat(fd, &st) != 0 || st.st_nlink == 0;
                ++m_chunks;
                std::this_thread::sleep_for(std::chrono::seconds(1)); // the writer's own pace
            }
            ::close(fd);
            m_renamed = !m_aside || ::rename(written.c_str(), m_path.c_str()) == 0;
        }
        m_done = true;
    }

    const std::string m_path;
    const bool m_aside;
    const bool m_holdsName;
    const int m_seconds;
    std::string m_bytes;
    std::atomic<bool> m_done{false}, m_lostName{false}, m_renamed{false};
    std::atomic<size_t> m_chunks{0};
    std::thread m_thread;
};

// How a file comes into a sending folder, and what starts its transfer.
struct WriterRow {
    const char* name;
    bool immediate;         // the folder's own watch starts the transfer; else "go" during the copy and once after it
    bool aside;             // written as photo.dat.part, renamed at its end
    int seconds;            // how long the writer writes
    bool holdsName = false; // photo.dat held empty meanwhile, as a browser holds it
};

void PrintTo(const WriterRow& row, std::ostream* os) { *os << row.name; }

class WrittenSlowly : public ::testing::TestWithParam<WriterRow> {};

// How many times the log holds `text`.
int Times(const std::string& log, const std::string& text)
{
    const std::string all = testenv::ReadText(log);
    int n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
        ++n;
    return n;
}

} // namespace

// The real program and a writer that adds 10 KB a second to photo.dat in a
// sending folder, in place or as photo.dat.part renamed at its end. No
// transfer takes it while it is written: the file keeps its name all along
// (the writer's rename goes through), and once it lay still it is stored
// whole, once, in one call (an immediate folder's watch starts that one
// call), and only then removed.
TEST_P(WrittenSlowly, IsStoredOnceWholeInOneCallAndNeverRemovedWhileWritten)
{
    const WriterRow& row = GetParam();
    Display display;
    ASSERT_FALSE(display.Name().empty()) << "no private X display";
    const MailPorts ports = FreeMailPorts();

    const std::string simFolder = testenv::Home() + "/gateway";
    gwsim::GatewaySim sim(simFolder);
    sim.AddAccount("Skipper", "sea-secret");
    ASSERT_TRUE(sim.Start());

    Home home(Settings(ports, sim));
    const std::string folder = home.Path() + "/photos";
    fs::create_directories(folder);
    {
        CFileTransferAccounts accounts;
        t_CFileTransferInfo info = testenv::SendAccount(folder, "photos", "*", "Photo");
        info.XFerImmediately = row.immediate;
        ASSERT_TRUE(accounts.Add(info));
        ASSERT_TRUE(accounts.Save());
    }
    const pid_t pid = home.Launch(display, {});
    const EndsWithScope ends(home, display, pid);
    ASSERT_TRUE(Eventually([&] { return display.IsVisible(kMainTitle); })) << "no main window";
    fs::copy_file(fileutil::ToUtf8(CFileTransferAccounts::StoreFile()), home.DataDir() + "/xfile.dat",
                  fs::copy_options::overwrite_existing);
    const std::string log = home.DataDir() + "/pelmo.log";
    const std::string photo = folder + "/photo.dat";
    const std::string complete = "Mail transaction complete";

    std::optional<SlowWriter> writer;
    writer.emplace(photo, row.aside, row.seconds, row.holdsName);
    if (!row.immediate) {
        // Start, while the copy runs.
        ASSERT_TRUE(Eventually([&] { return writer->Chunks() >= 3; }));
        EXPECT_EQ(0, home.Hand(display, "go"));
        ASSERT_TRUE(Eventually([&] { return Times(log, complete) >= 1; }, 120000)) << testenv::ReadText(log);
        EXPECT_FALSE(writer->Done()) << "the copy ended before the transfer did: the row proves nothing";
    }
    ASSERT_TRUE(Eventually([&] { return writer->Done(); }, 600000));
    EXPECT_FALSE(writer->LostItsName()) << testenv::ReadText(log);
    EXPECT_TRUE(writer->Renamed()) << testenv::ReadText(log);
    const std::string bytes = writer->Bytes();
    writer.reset();
    if (!row.immediate) {
        // Once it lay still, the next start takes it.
        ASSERT_TRUE(Eventually(
            [&] {
                std::error_code ec;
                return fs::file_time_type::clock::now() - fs::last_write_time(photo, ec) >
                    transferlimits::kSendingFileSettle + std::chrono::seconds(1);
            },
            120000));
        EXPECT_EQ(0, home.Hand(display, "go"));
        ASSERT_TRUE(Eventually([&] { return Times(log, complete) >= 2; }, 120000)) << testenv::ReadText(log);
    }
    ASSERT_TRUE(Eventually([&] { return !gwsim::StoredTimes(simFolder).empty(); }, 300000)) << testenv::ReadText(log);
    ASSERT_TRUE(Eventually([&] { return !testenv::Exists(photo); }, 120000)) << testenv::ReadText(log);
    const std::string stored = testenv::ReadText(simFolder + "/stored");
    EXPECT_EQ(stored, "skipper photo.dat " + std::to_string(bytes.size()) + "\n") << testenv::ReadText(log);
    EXPECT_EQ(bytes.size(), static_cast<size_t>(row.seconds) * 10240);
    if (row.immediate) {
        EXPECT_EQ(1, sim.Connections()) << testenv::ReadText(log);
    }
    if (HasFailure())
        std::cerr << testenv::ReadText(home.Path() + "/program.log") << testenv::ReadText(log);
}

INSTANTIATE_TEST_SUITE_P(Writers, WrittenSlowly,
                         ::testing::Values(WriterRow{"ImmediateInPlace", true, false, 30},
                                           WriterRow{"ImmediateAsideThenRenamed", true, true, 30},
                                           WriterRow{"ImmediateDownloadHoldingItsNameEmpty", true, true, 30, true},
                                           WriterRow{"OrdinaryFolderStartedDuringTheCopy", false, false, 20}),
                         [](const ::testing::TestParamInfo<WriterRow>& info) { return std::string(info.param.name); });

// The real program and two sending folders: one holding only trip/a.jpg
// and trip/b.jpg (a camera's folder dropped in), one holding "a:b?.txt"
// with its archive folder on an exFAT stick, which refuses that name. One
// "go" stores each file once; the archive keeps "a_b_.txt", which the log
// names.
TEST(TransferByLaunch, FilesBelowTheFolderAndANameTheArchiveRefusesGoAtTheFirstTransfer)
{
    Display display;
    ASSERT_FALSE(display.Name().empty()) << "no private X display";
    const MailPorts ports = FreeMailPorts();

    const std::string simFolder = testenv::Home() + "/gateway";
    gwsim::GatewaySim sim(simFolder);
    sim.AddAccount("Skipper", "sea-secret");
    ASSERT_TRUE(sim.Start());

    Home home(Settings(ports, sim));
    const std::string archive = home.Path() + "/stick";
    testenv::ExfatMount stick(archive);
    if (!stick.Mounted())
        GTEST_SKIP() << "no exFAT stick here: " << stick.Why();
    const std::string photos = home.Path() + "/photos", reports = home.Path() + "/reports";
    testenv::WriteText(photos + "/trip/a.jpg", Noise(3000, 1));
    testenv::WriteText(photos + "/trip/b.jpg", Noise(4000, 2));
    const std::string odd = testenv::WriteText(reports + "/a:b?.txt", "noon position\n");
    {
        CFileTransferAccounts accounts;
        ASSERT_TRUE(accounts.Add(testenv::SendAccount(photos, "photos", "*.jpg", "Photos")));
        t_CFileTransferInfo info = testenv::SendAccount(reports, "reports", "*", "Noon");
        info.Archive = true;
        info.ArchivePath = wxString::FromUTF8(archive);
        ASSERT_TRUE(accounts.Add(info));
        ASSERT_TRUE(accounts.Save());
    }
    // Old enough to go at once.
    for (const std::string& file : {photos + "/trip/a.jpg", photos + "/trip/b.jpg", odd})
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::minutes(1));

    const pid_t pid = home.Launch(display, {});
    const EndsWithScope ends(home, display, pid);
    ASSERT_TRUE(Eventually([&] { return display.IsVisible(kMainTitle); })) << "no main window";
    fs::copy_file(fileutil::ToUtf8(CFileTransferAccounts::StoreFile()), home.DataDir() + "/xfile.dat",
                  fs::copy_options::overwrite_existing);
    const std::string log = home.DataDir() + "/pelmo.log";
    EXPECT_EQ(0, home.Hand(display, "go"));
    ASSERT_TRUE(Eventually([&] { return Times(log, "Mail transaction complete") >= 1; }, 120000))
        << testenv::ReadText(log);
    EXPECT_EQ(gwsim::StoredTimes(simFolder), (std::map<std::string, int>{{"a.jpg", 1}, {"b.jpg", 1}, {"a:b?.txt", 1}}))
        << testenv::ReadText(log);
    EXPECT_EQ(Times(log, "No files to send"), 0) << testenv::ReadText(log);
    EXPECT_EQ(testenv::ReadText(archive + "/a_b_.txt"), "noon position\n");
    EXPECT_TRUE(LogHolds(log,
                         "The disk of the archive folder " + archive + " refused the name a:b?.txt; the copy of " +
                             odd + " is kept as a_b_.txt"))
        << testenv::ReadText(log);
    EXPECT_FALSE(testenv::Exists(odd));
    EXPECT_FALSE(testenv::Exists(photos + "/trip/a.jpg"));
    EXPECT_FALSE(testenv::Exists(photos + "/trip/b.jpg"));
    if (HasFailure())
        std::cerr << testenv::ReadText(home.Path() + "/program.log") << testenv::ReadText(log);
}
