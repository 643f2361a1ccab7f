// The real program end to end on a private display: first start, the words
// of a second launch, shutdown with the ports free again, minimal, set-up
// and minimised starts, and a port that is already taken.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "app/programrun.h"
#include "integration/netns.h"
#include "support/testenv.h"
#include "transfer/gatewaysim.h"

using namespace programrun;

namespace {

constexpr const char* kMainTitle = "Pelmo - Qov, LLC Edition";

class Program : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_display = new Display; }
    static void TearDownTestSuite()
    {
        delete s_display;
        s_display = nullptr;
    }

    void SetUp() override
    {
        ASSERT_FALSE(s_display->Name().empty()) << "no private X display";
        m_pop3 = FreePort();
        m_smtp = FreePort();
        while (m_smtp == m_pop3)
            m_smtp = FreePort();
        m_home = std::make_unique<Home>("[Mail]\npop3port=" + std::to_string(m_pop3) +
                                        "\nsmtpport=" + std::to_string(m_smtp) +
                                        "\n[Gateway]\nusername=Skipper\npassword=sea-secret\nrealname=Sam Skipper\n");
    }
    void TearDown() override
    {
        if (m_pid > 0 && WaitExit(m_pid, 0) == -2) {
            m_home->Hand(*s_display, "kill");
            if (WaitExit(m_pid, kWaitMs) == -2)
                Stop(m_pid);
        }
        if (HasFailure())
            std::cerr << testenv::ReadText(m_home->Path() + "/program.log");
    }

    // Starts the program and waits for its main window.
    void StartShown(const std::vector<std::string>& args = {})
    {
        m_pid = m_home->Launch(*s_display, args);
        ASSERT_TRUE(Eventually([&] { return s_display->IsVisible(kMainTitle); })) << "no main window";
    }
    // Root reads past file modes: a program that must not, runs without
    // these powers.
    static constexpr const char* kFilePowers = "-dac_override,-dac_read_search,-fowner";
    static bool CanDropFilePowers()
    {
        return testenv::Run(std::string("setpriv --bounding-set=") + kFilePowers + " true 2>/dev/null").status == 0;
    }
    // Makes the settings file another user's (mode 0600) and starts the
    // program, minimal, as a user who cannot read it. The box it shows first
    // is left open: its window ("" when none came).
    std::string StartWithUnreadableSettings()
    {
        const std::string settings = m_home->Path() + "/.Dunvay";
        if (::chown(settings.c_str(), 65534, 65534) != 0 || ::chmod(settings.c_str(), 0600) != 0)
            return {};
        m_pid = StartProcess({"setpriv", std::string("--inh-caps=") + kFilePowers,
                              std::string("--bounding-set=") + kFilePowers, ProgramPath(), "minimal"},
                             {"HOME=" + m_home->Path(), "DISPLAY=" + s_display->Name(), "XDG_CONFIG_HOME=",
                              "XDG_DATA_HOME=", "MYAPPDIR=", "NO_AT_BRIDGE=1"},
                             m_home->Path() + "/program.log");
        // The toolkit leaves a box captioned "Message" untitled: it is the
        // program's one window before the main window.
        std::string box;
        if (!Eventually([&] {
                box = s_display->Run("xdotool search --onlyvisible --classname pelmo").out;
                return !box.empty() && !s_display->IsVisible(kMainTitle);
            }))
            return {};
        return box.substr(0, box.find('\n'));
    }
    bool Running() const { return WaitExit(m_pid, 0) == -2; }
    bool Listening() const { return !PortIsFree(m_pop3) && !PortIsFree(m_smtp); }
    void KillAndWait()
    {
        EXPECT_EQ(0, m_home->Hand(*s_display, "kill"));
        EXPECT_NE(-2, WaitExit(m_pid, kWaitMs)) << "still running after kill";
        m_pid = -1;
    }

    static Display* s_display;
    std::unique_ptr<Home> m_home;
    pid_t m_pid = -1;
    int m_pop3 = 0, m_smtp = 0;
};

Display* Program::s_display = nullptr;

TEST_F(Program, FirstStartSeedsTheDataFolderAndServesMail)
{
    StartShown();
    const std::string data = m_home->DataDir();

    // The single-instance lock lies beside the command channel, owner-only,
    // and nothing of it lands in the home folder.
    const std::string lock = m_home->Path() + "/.Dunvay.ipc/3021.lock";
    struct stat lockStat {};
    ASSERT_EQ(0, ::stat(lock.c_str(), &lockStat));
    EXPECT_EQ(0u, lockStat.st_mode & 077);
    EXPECT_FALSE(testenv::Exists(m_home->Path() + "/3021"));
    // Neither the lock nor the channel's socket passes to the programs it
    // starts: both are close-on-exec.
    const std::string channel = m_home->Path() + "/.Dunvay.ipc/3021";
    std::set<std::string> channelSockets;
    {
        std::istringstream table(testenv::ReadText("/proc/net/unix"));
        for (std::string line; std::getline(table, line);) {
            std::istringstream fields(line);
            std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
            if (f.size() == 8 && f[7] == channel)
                channelSockets.insert("socket:[" + f[6] + "]");
        }
    }
    const std::string fds = "/proc/" + std::to_string(m_pid) + "/fd";
    int lockHeld = 0, socketHeld = 0;
    for (const auto& e : std::filesystem::directory_iterator(fds)) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
        const bool isLock = target == lock, isSocket = channelSockets.count(target) > 0;
        if (!isLock && !isSocket)
            continue;
        (isLock ? lockHeld : socketHeld)++;
        const std::string info =
            testenv::ReadText("/proc/" + std::to_string(m_pid) + "/fdinfo/" + e.path().filename().string());
        const size_t at = info.find("flags:");
        ASSERT_NE(at, std::string::npos) << info;
        const unsigned long flags = std::stoul(info.substr(at + 6), nullptr, 8);
        EXPECT_NE(flags & O_CLOEXEC, 0u) << target << "\n" << info;
    }
    EXPECT_EQ(lockHeld, 1);
    EXPECT_EQ(socketHeld, 1);

    struct stat st {};
    ASSERT_EQ(0, ::stat(data.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    // Every file of the seed is there as shipped ("Pelmo.Ini" the program
    // writes itself).
    const std::string seed = ResourcesPath() + "/spool";
    int seeded = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(seed)) {
        if (!e.is_regular_file() || e.path().filename() == "Pelmo.Ini")
            continue;
        const std::string rel = std::filesystem::relative(e.path(), seed).string();
        EXPECT_TRUE(testenv::Exists(data + "/" + rel)) << rel;
        EXPECT_EQ(testenv::ReadText(e.path().string()), testenv::ReadText(data + "/" + rel)) << rel;
        ++seeded;
    }
    EXPECT_GE(seeded, 3);
    const std::string ini = testenv::ReadText(data + "/Pelmo.Ini");
    EXPECT_NE(std::string::npos, ini.find("MailPath=" + data + "/")) << ini;
    EXPECT_NE(std::string::npos, ini.find("Domain0=pelmo.example")) << ini;
    EXPECT_NE(std::string::npos, ini.find("Relay=1")) << ini;
    EXPECT_EQ(data, std::filesystem::read_symlink(m_home->Path() + "/.local/share/Scribe").string());

    // The account is a local user: a mail to it goes in by SMTP and comes
    // out by POP3.
    ASSERT_TRUE(Listening());
    const auto mail = testenv::PythonCode(
        "import smtplib, poplib, sys, time\n"
        "s = smtplib.SMTP('127.0.0.1', int(sys.argv[2]), timeout=20)\n"
        "s.sendmail('friend@example.org', ['skipper@pelmo.example'], 'Subject: hi\\r\\n\\r\\nhello\\r\\n')\n"
        "s.quit()\n"
        "p = poplib.POP3('127.0.0.1', int(sys.argv[1]), timeout=20)\n"
        "p.user('Skipper'); p.pass_('sea-secret')\n"
        "n = p.stat()[0]\n"
        "body = b'\\n'.join(p.retr(n)[1]) if n else b''\n"
        "p.quit()\n"
        "print(n, b'hello' in body)\n",
        {std::to_string(m_pop3), std::to_string(m_smtp)});
    EXPECT_EQ("1 True\n", mail.out);

    const auto ids = s_display->Visible(kMainTitle);
    ASSERT_FALSE(ids.empty());
    // Centred on the 1280 x 1024 screen (the window manager's frame adds a
    // title bar above the window).
    std::string geometry;
    auto centred = [&] {
        geometry = s_display->Run("xdotool getwindowgeometry --shell " + ids.front()).out;
        int v[4] = {-1, -1, -1, -1};
        const char* keys[] = {"X=", "Y=", "WIDTH=", "HEIGHT="};
        for (int i = 0; i < 4; ++i) {
            const size_t at = geometry.find(std::string("\n") + keys[i]);
            if (at != std::string::npos)
                v[i] = std::atoi(geometry.c_str() + at + 1 + std::strlen(keys[i]));
        }
        return std::abs(640 - (v[0] + v[2] / 2)) <= 10 && std::abs(512 - (v[1] + v[3] / 2)) <= 40;
    };
    EXPECT_TRUE(Eventually(centred)) << geometry;
    s_display->Screenshot(ids.front(), "Main window");
    // Help > About... from the keyboard. On a loaded machine the "a" can
    // come before the menu has opened (the menu then stays open): a menu
    // left open is closed and the keys typed again.
    // The box may also come just after a wait gave up: it is looked for
    // again before the Escape that would close it.
    bool about = false;
    for (int attempt = 0; attempt < 5 && !about; ++attempt) {
        if (attempt > 0 && (about = s_display->IsVisible("About Pelmo")))
            break;
        if (attempt > 0)
            s_display->Keys(ids.front(), "Escape");
        s_display->Keys(ids.front(), "alt+h");
        s_display->Keys(ids.front(), "a");
        about = Eventually([&] { return s_display->IsVisible("About Pelmo"); }, 20000);
    }
    ASSERT_TRUE(about);
    s_display->Screenshot(s_display->Visible("About Pelmo").front(), "About");
    s_display->Keys(s_display->Visible("About Pelmo").front(), "Return");
    EXPECT_TRUE(Eventually([&] { return !s_display->IsVisible("About Pelmo"); }));

    KillAndWait();
    EXPECT_TRUE(PortIsFree(m_pop3));
    EXPECT_TRUE(PortIsFree(m_smtp));
    EXPECT_FALSE(testenv::Exists(lock));

    // The mail program got the account on this first start.
    const std::string prefs = data + "/profile.DEzaz/prefs.js";
    EXPECT_NE(std::string::npos, testenv::ReadText(prefs).find("\"Skipper@"));

    // A later start with another account in the settings makes it a local
    // user and rewrites the names in the profiles, but leaves the mail
    // program's account alone.
    std::string settings = m_home->Settings();
    settings.replace(settings.find("username=Skipper"), 16, "username=Mate");
    settings.replace(settings.find("realname=Sam Skipper"), 20, "realname=Max Mate");
    testenv::WriteText(m_home->Path() + "/.Dunvay", settings);
    StartShown();
    KillAndWait();
    const std::string later = testenv::ReadText(prefs);
    EXPECT_NE(std::string::npos, later.find("\"Skipper@")) << later;
    EXPECT_EQ(std::string::npos, later.find("\"Mate@")) << later;
    EXPECT_NE(std::string::npos, later.find("\"Max Mate\"")) << later;
    EXPECT_NE(std::string::npos, testenv::ReadText(data + "/users.ini").find("Mate"));
}

// A connection table that the toolkit's configuration reader once stopped
// at (a repeated section, a key without a name) shows no box at start-up:
// the main window comes up and is the only window.
TEST_F(Program, DamagedConnectionTableShowsNoBoxAtStartUp)
{
    StartShown(); // the first start seeds the data folder
    KillAndWait();
    const std::string dir = std::string(PELMO_SOURCE_DIR) + "/fuzz/regressions/netini/";
    testenv::WriteText(m_home->DataDir() + "/Net.Ini",
                       testenv::ReadText(dir + "netini-duplicate-section.ini") +
                           testenv::ReadText(dir + "netini-empty-key.ini"));
    StartShown();
    const std::vector<std::string> all = s_display->Visible(".+");
    EXPECT_EQ(all, s_display->Visible(kMainTitle));
    KillAndWait();
    EXPECT_EQ(testenv::ReadText(m_home->Path() + "/program.log").find("Internal check failed"), std::string::npos)
        << testenv::ReadText(m_home->Path() + "/program.log");
}

// A settings file that names a group twice: `[Mail]` with a port appended
// by hand, as the README advises for a port in use, after a group that has
// the key already or not. No box of the toolkit's comes before or after the
// window: the window and the servers come up at once, the port of the group
// appended later is taken, and the toolkit's words are logged.
struct WrittenTwice {
    const char* name;
    bool keyInTheFirstGroup;
    const char* said; // what the log holds of it
};

void PrintTo(const WrittenTwice& row, std::ostream* out) { *out << row.name; }

class ASettingsFileWrittenTwice : public Program, public ::testing::WithParamInterface<WrittenTwice> {};

TEST_P(ASettingsFileWrittenTwice, StartsWithoutABoxAndTakesTheLaterLine)
{
    const WrittenTwice& row = GetParam();
    int later = FreePort();
    while (later == m_pop3 || later == m_smtp)
        later = FreePort();
    m_home = std::make_unique<Home>("[Mail]\npop3port=" + std::to_string(m_pop3) +
                                    (row.keyInTheFirstGroup ? "\nsmtpport=" + std::to_string(m_smtp) : "") +
                                    "\n[Gateway]\nusername=Skipper\npassword=sea-secret\nrealname=Sam Skipper\n"
                                    "[Mail]\nsmtpport=" +
                                    std::to_string(later) + "\n");
    m_pid = m_home->Launch(*s_display, {});
    ASSERT_TRUE(Eventually([&] { return s_display->IsVisible(kMainTitle) && !PortIsFree(later); }))
        << "no window or no server on the port of the later group; windows: "
        << s_display->Run("xdotool search --onlyvisible --classname pelmo getwindowname %@").out;
    EXPECT_FALSE(PortIsFree(m_pop3));
    EXPECT_TRUE(PortIsFree(m_smtp)) << "the earlier line was taken";
    // A second launch's word reaches the program: no box holds it.
    EXPECT_EQ(0, m_home->Hand(*s_display, "minimized"));
    EXPECT_TRUE(Eventually([&] { return !s_display->IsVisible(kMainTitle); }));
    EXPECT_EQ(0, m_home->Hand(*s_display, ""));
    ASSERT_TRUE(Eventually([&] { return s_display->IsVisible(kMainTitle); }));
    const std::string windows = s_display->Run("xdotool search --onlyvisible --classname pelmo getwindowname %@").out;
    EXPECT_EQ(windows, std::string(kMainTitle) + "\n") << "a box is open";
    KillAndWait();
    const std::string log = testenv::ReadText(m_home->Path() + "/program.log");
    EXPECT_NE(log.find(row.said), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ASettingsFileWrittenTwice,
    ::testing::Values(WrittenTwice{"GroupWrittenTwice", false, "Internal check failed in SetLine"},
                      WrittenTwice{"KeyWrittenTwice", true, "entry 'smtpport' appears more than once"}),
    [](const ::testing::TestParamInfo<WrittenTwice>& info) { return std::string(info.param.name); });

// A settings snapshot request an earlier build noted has no time: it waits
// from the first start that reads it, which notes that time; one that has
// waited its time ends at the start, said in the application log after
// what the last run wrote there.
TEST_F(Program, ASnapshotRequestWaitsFromTheFirstStartThatReadsIt)
{
    StartShown(); // the first start seeds the data folder
    KillAndWait();
    const std::string appLog = m_home->DataDir() + "/pelmo.log";
    const size_t lastRun = testenv::ReadText(appLog).size();
    const std::string requests = m_home->DataDir() + "/xsnapshot.ini";
    testenv::WriteText(requests, "[Asked]\nrestore=1\nsupport=1\n[AskedAt]\nsupport=" +
                                     std::to_string(std::time(nullptr) - 15 * 24 * 60 * 60) + "\n");
    const std::time_t before = std::time(nullptr);
    StartShown();
    std::string text;
    EXPECT_TRUE(Eventually([&] {
        text = testenv::ReadText(requests);
        return text.find("support") == std::string::npos;
    })) << text;
    const std::time_t after = std::time(nullptr);
    KillAndWait();
    text = testenv::ReadText(requests);
    const size_t at = text.find("[AskedAt]\nrestore=");
    ASSERT_NE(at, std::string::npos) << text;
    const long long noted = std::atoll(text.c_str() + at + std::strlen("[AskedAt]\nrestore="));
    EXPECT_GE(noted, before);
    EXPECT_LE(noted, after);
    EXPECT_NE(text.find("[Asked]\nrestore=1"), std::string::npos) << text;
    const std::string log = testenv::ReadText(appLog);
    const size_t ended = log.find(" has waited 14 days without an answer: it is no longer awaited");
    ASSERT_NE(ended, std::string::npos) << log;
    EXPECT_GE(ended, lastRun) << log;
    const size_t lineStart = log.rfind('\n', ended);
    EXPECT_EQ(log.substr(lineStart == std::string::npos ? 0 : lineStart + 1, 6), "Pelmo ") << log;
}

// One POP3 login per connection, as a computer on board would try it: the
// reply to the PASS line (sent as given) and, after a good one, to STAT.
testenv::RunResult Pop3Logins(int port, const std::string& user, const std::vector<std::string>& passLines)
{
    std::vector<std::string> args{std::to_string(port), user};
    args.insert(args.end(), passLines.begin(), passLines.end());
    return testenv::PythonCode("import socket, sys\n"
                               "for line in sys.argv[3:]:\n"
                               "    s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=30)\n"
                               "    f = s.makefile('rb')\n"
                               "    f.readline()\n"
                               "    s.sendall(b'USER ' + sys.argv[2].encode() + b'\\r\\n'); f.readline()\n"
                               "    s.sendall(line.encode() + b'\\r\\n'); r = f.readline().decode().strip()\n"
                               "    if r.startswith('+OK'):\n"
                               "        s.sendall(b'STAT\\r\\n'); r += ' ' + f.readline().decode().strip()\n"
                               "    print(r)\n"
                               "    s.close()\n",
                               args);
}

// Without a provider password (a fresh install before it is typed) the
// account's POP3 entry is empty: no PASS line opens its mailbox.
TEST_F(Program, AnAccountWithoutAPasswordOpensNoMailbox)
{
    m_home =
        std::make_unique<Home>("[Mail]\npop3port=" + std::to_string(m_pop3) + "\nsmtpport=" + std::to_string(m_smtp) +
                               "\n[Gateway]\nusername=Skipper\nrealname=Sam Skipper\n");
    StartShown();
    ASSERT_TRUE(Eventually([&] { return Listening(); }));
    const std::string passwords = testenv::ReadText(m_home->DataDir() + "/passwords.ini");
    ASSERT_NE(passwords.find("kipper=\n"), std::string::npos) << passwords;
    const std::string refused = "-ERR PASS not valid for USER.\n";
    EXPECT_EQ(Pop3Logins(m_pop3, "Skipper", {"PASS", "PASS ", "PASS  "}).out, refused + refused + refused);
    KillAndWait();
}

// The main identity renamed, while the program was not running, to the
// name of an existing local user: that user's own password still reads his
// mail, the account's password does not, and the application log names the
// clash.
TEST_F(Program, AMainIdentityNamedLikeAnotherUserTakesNotHisMailbox)
{
    StartShown(); // the first start seeds the data folder as Skipper
    KillAndWait();
    const std::string data = m_home->DataDir();
    testenv::WriteText(data + "/users.ini", "[User]\nCount=2\nUser0=Skipper\nUser1=bob\n");
    testenv::WriteText(data + "/passwords.ini", "[Passwords]\nSkipper=sea-secret\nbob=bob-secret\n");
    testenv::WriteText(data + "/bob/5F000001001000001.Mail", "Subject: for bob\n\nprivate\n");
    std::string settings = m_home->Settings();
    settings.replace(settings.find("username=Skipper"), 16, "username=bob");
    testenv::WriteText(m_home->Path() + "/.Dunvay", settings);
    StartShown();
    ASSERT_TRUE(Eventually([&] { return Listening(); }));
    EXPECT_EQ(Pop3Logins(m_pop3, "bob", {"PASS bob-secret", "PASS sea-secret"}).out,
              "+OK maildrop bob accepted. +OK 1 29\n-ERR PASS not valid for USER.\n");
    KillAndWait();
    EXPECT_NE(testenv::ReadText(data + "/passwords.ini").find("bob=bob-secret"), std::string::npos);
    const std::string log = testenv::ReadText(data + "/pelmo.log");
    EXPECT_NE(log.find("The main identity bob has the name of the local user bob, whose password stays as it is"),
              std::string::npos)
        << log;
}

// A launch that finds the lock held while no instance answers on the
// channel (the holder is starting, or ending: its hang-ups may take a while)
// asks again, and once the holder has let go it starts as the instance: it
// shows its window, no busy box, and a later launch hands its word over to it.
TEST_F(Program, ALaunchWhileTheHolderLetsGoStartsOnceItHas)
{
    const std::string folder = m_home->Path() + "/.Dunvay.ipc";
    std::filesystem::create_directories(folder);
    ASSERT_EQ(0, ::chmod(folder.c_str(), 0700));
    const std::string lock = folder + "/3021.lock";
    int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(0, ::flock(held, LOCK_EX | LOCK_NB));
    m_pid = m_home->Launch(*s_display, {});
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(Running()) << "the launch gave up while the lock was held";
    // The holder ends as the program does: its file goes, then its lock.
    ::unlink(lock.c_str());
    ::close(held);
    ASSERT_TRUE(Eventually([&] { return s_display->IsVisible(kMainTitle); }, 20000)) << "no main window";
    EXPECT_FALSE(s_display->IsVisible(kBusyTitle));
    EXPECT_TRUE(testenv::Exists(lock));
    EXPECT_EQ(0, m_home->Hand(*s_display, "minimized"));
    EXPECT_TRUE(Eventually([&] { return !s_display->IsVisible(kMainTitle); }));
    EXPECT_TRUE(Running());
    KillAndWait();
    EXPECT_FALSE(testenv::Exists(lock));
}

TEST_F(Program, SecondLaunchHandsItsWordOver)
{
    StartShown();
    struct Step {
        const char* word;
        bool visibleAfter;
    };
    const Step steps[] = {
        {"minimized", false}, {"", true}, {"GO", true}, {"x", true}, {"go", true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string("word '") + s.word + "'");
        EXPECT_EQ(0, m_home->Hand(*s_display, s.word));
        EXPECT_TRUE(Eventually([&] { return s_display->IsVisible(kMainTitle) == s.visibleAfter; }));
        EXPECT_TRUE(Running());
    }

    // "exit" asks first; Cancel keeps the program.
    EXPECT_EQ(0, m_home->Hand(*s_display, "exit"));
    ASSERT_TRUE(Eventually([&] { return s_display->IsVisible("Really Exit\\?"); }));
    const std::string question = s_display->Visible("Really Exit\\?").front();
    s_display->Screenshot(question, "Really Exit");

    // While the question is open the channel is busy: the second launch
    // says so in its own box.
    const pid_t second = m_home->Launch(*s_display, {"go"});
    ASSERT_TRUE(Eventually([&] { return s_display->IsVisible(kBusyTitle); }));
    s_display->Screenshot(s_display->Visible(kBusyTitle).front(), "Busy instance");
    s_display->Keys(s_display->Visible(kBusyTitle).front(), "Return");
    EXPECT_EQ(1, WaitExit(second, kWaitMs)) << "a launch whose word was not taken ends as a failure";

    s_display->Keys(question, "Escape");
    EXPECT_TRUE(Eventually([&] { return !s_display->IsVisible("Really Exit\\?"); }));
    // A word handed over after the answer reaches the program: it ran on.
    EXPECT_EQ(0, m_home->Hand(*s_display, ""));
    EXPECT_TRUE(Running());

    // Ticked and OK: the program ends and never asks again.
    EXPECT_EQ(0, m_home->Hand(*s_display, "exit"));
    ASSERT_TRUE(Eventually([&] { return s_display->IsVisible("Really Exit\\?"); }));
    s_display->Keys(s_display->Visible("Really Exit\\?").front(), "space alt+o");
    EXPECT_NE(-2, WaitExit(m_pid, kWaitMs));
    EXPECT_NE(std::string::npos, m_home->Settings().find("exitsilently=1"));

    StartShown();
    EXPECT_EQ(0, m_home->Hand(*s_display, "exit"));
    EXPECT_NE(-2, WaitExit(m_pid, kWaitMs)) << "asked again";
    EXPECT_TRUE(PortIsFree(m_pop3));
    EXPECT_TRUE(PortIsFree(m_smtp));
}

TEST_F(Program, MinimalModePersistsWithoutServers)
{
    StartShown({"minimal"});
    EXPECT_FALSE(Listening());
    EXPECT_TRUE(PortIsFree(m_pop3) && PortIsFree(m_smtp));
    s_display->Screenshot(s_display->Visible(kMainTitle).front(), "Minimal mode");
    KillAndWait();
    EXPECT_NE(std::string::npos, m_home->Settings().find("minimal=1"));

    StartShown();
    // The program takes a second launch's word once it has started up.
    EXPECT_EQ(0, m_home->Hand(*s_display, ""));
    EXPECT_TRUE(PortIsFree(m_pop3) && PortIsFree(m_smtp));
    KillAndWait();
}

TEST_F(Program, SetupShowsOnlyTheSettings)
{
    m_pid = m_home->Launch(*s_display, {"setup"});
    ASSERT_TRUE(Eventually([&] { return s_display->IsVisible("Settings"); }));
    EXPECT_FALSE(s_display->IsVisible(kMainTitle));
    EXPECT_TRUE(PortIsFree(m_pop3) && PortIsFree(m_smtp));
    EXPECT_NE(std::string::npos, testenv::ReadText(m_home->DataDir() + "/Pelmo.Ini").find("MailPath="));
    s_display->Keys(s_display->Visible("Settings").front(), "Escape");
    EXPECT_NE(-2, WaitExit(m_pid, kWaitMs));
    EXPECT_FALSE(s_display->IsVisible(kMainTitle));
    m_pid = -1;
}

TEST_F(Program, MinimizedStartsOffTheScreen)
{
    m_pid = m_home->Launch(*s_display, {"minimized"});
    ASSERT_TRUE(Eventually([&] { return Listening(); }));
    // Its start-up ends with the window minimised, which takes it off the
    // screen.
    ASSERT_TRUE(Eventually([&] { return s_display->IsMinimised(kMainTitle); }));
    EXPECT_TRUE(Eventually([&] { return !s_display->IsVisible(kMainTitle); }));
    EXPECT_EQ(0, m_home->Hand(*s_display, ""));
    EXPECT_TRUE(Eventually([&] { return s_display->IsVisible(kMainTitle); }));
    KillAndWait();
}

// A settings file the user cannot read (left to root by a run with the
// user's HOME) is kept as it is: a box says which file and why, and the
// program runs on without saving to it. Root reads past file modes: the
// program runs without those powers.
TEST_F(Program, UnreadableSettingsFileIsKeptAndNamedInABox)
{
    if (!CanDropFilePowers())
        GTEST_SKIP() << "setpriv cannot drop the powers that pass file modes here";
    StartShown({"minimal"}); // seeds the data folder
    KillAndWait();
    const std::string settings = m_home->Path() + "/.Dunvay";
    const std::string before = testenv::ReadText(settings);
    const std::string box = StartWithUnreadableSettings();
    ASSERT_FALSE(box.empty()) << "no box";
    s_display->Screenshot(box, "Settings file cannot be read");
    s_display->Keys(box, "Return");
    ASSERT_TRUE(Eventually([&] { return s_display->IsVisible(kMainTitle); })) << "no main window";

    // A Settings OK in this run is not saved: a box says so and why.
    EXPECT_EQ(0, m_home->Hand(*s_display, "settings"));
    ASSERT_TRUE(Eventually([&] { return s_display->IsVisible("Settings"); })) << "no Settings";
    s_display->Keys(s_display->Visible("Settings").front(), "Return");
    ASSERT_TRUE(Eventually([&] { return s_display->IsVisible("Settings Not Saved"); })) << "OK said nothing";
    const std::string notSaved = s_display->Visible("Settings Not Saved").front();
    s_display->Screenshot(notSaved, "Settings Not Saved");
    s_display->Keys(notSaved, "Return");
    EXPECT_TRUE(Eventually(
        [&] { return !s_display->IsVisible("Settings Not Saved") && !s_display->IsVisible("Settings"); }));
    KillAndWait();

    struct stat st {};
    ASSERT_EQ(0, ::stat(settings.c_str(), &st));
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(testenv::ReadText(settings), before);
}

// With a settings file it could not read, the program holds defaults: the
// default gateway and connection, no account of the user's. A "go" then
// starts no transfer: no connection is made (the connection table maps the
// default gateway to a listener on loopback, in a network of this test's
// own) and the application log says why.
TEST_F(Program, UnreadableSettingsFileStartsNoTransfer)
{
    PELMO_IN_PRIVATE_NETWORK();
    if (!CanDropFilePowers())
        GTEST_SKIP() << "setpriv cannot drop the powers that pass file modes here";
    StartShown({"minimal"}); // seeds the data folder
    KillAndWait();
    const std::string data = m_home->DataDir();
    std::string table = testenv::ReadText(data + "/Net.Ini");
    const size_t hosts = table.find("[HOSTS]\n");
    ASSERT_NE(hosts, std::string::npos) << table;
    table.insert(hosts + std::strlen("[HOSTS]\n"), "gateway.pelmo.example=127.0.0.1\n");
    testenv::WriteText(data + "/Net.Ini", table);
    const int gateway = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(443); // the default gateway port
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, ::bind(gateway, reinterpret_cast<sockaddr*>(&a), sizeof a)) << std::strerror(errno);
    ASSERT_EQ(0, ::listen(gateway, 8));

    const std::string settings = m_home->Path() + "/.Dunvay";
    const std::string box = StartWithUnreadableSettings();
    ASSERT_FALSE(box.empty()) << "no box";
    s_display->Keys(box, "Return");
    ASSERT_TRUE(Eventually([&] { return s_display->IsVisible(kMainTitle); })) << "no main window";

    EXPECT_EQ(0, m_home->Hand(*s_display, "go"));
    const std::string log = data + "/pelmo.log";
    const std::string said = "No transfer started: the settings file " + settings +
        " could not be read when the program started (Permission denied), so this run holds the default settings "
        "and saves nothing to it. Start the program again once the file can be read.";
    EXPECT_TRUE(Eventually([&] { return testenv::ReadText(log).find(said) != std::string::npos; }))
        << testenv::ReadText(log);
    KillAndWait();
    // Whatever the program connected before it ended waits to be accepted.
    EXPECT_LT(::accept(gateway, nullptr, nullptr), 0) << "the program connected to the default gateway";
    ::close(gateway);
    EXPECT_EQ(testenv::ReadText(log).find("GetHostByName"), std::string::npos) << testenv::ReadText(log);
}

// A data folder that is there before the first start (made by hand and
// empty, left by a first start that ended early with a mail-server
// configuration that lacks the log names, restored from a backup with mail
// in it) is filled in around what it holds: the start shows no box, the
// local servers answer, and the mail it held comes out by POP3 with the
// new one.
TEST_F(Program, AFirstStartIntoAnExistingDataFolderServesMail)
{
    const std::string settings = m_home->Settings();
    struct Case {
        std::string name;
        std::map<std::string, std::string> holds; // file in the data folder → text ("/" at the end: a folder)
        int restored;                             // mails for the account among them
    };
    const std::vector<Case> cases = {
        {"empty", {}, 0},
        {"left by a start that ended early",
         {{"Pelmo.Ini", "[All]\nDomain0=pelmo.example\n[SMTP]\nRelay=1\n"}, {"OutBox/", ""}},
         0},
        {"restored with mail", {{"skipper/5F000001001000001.Mail", "Subject: restored\n\nold mail\n"}}, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        m_home = std::make_unique<Home>(settings);
        const std::string data = m_home->DataDir();
        std::filesystem::create_directories(data);
        for (const auto& [file, text] : k.holds) {
            if (file.ends_with("/"))
                std::filesystem::create_directories(data + "/" + file);
            else
                testenv::WriteText(data + "/" + file, text);
        }
        StartShown();
        ASSERT_TRUE(Eventually([&] { return Listening(); })) << "the local servers do not answer";
        const auto mail = testenv::PythonCode(
            "import smtplib, poplib, sys\n"
            "s = smtplib.SMTP('127.0.0.1', int(sys.argv[2]), timeout=20)\n"
            "s.sendmail('friend@example.org', ['skipper@pelmo.example'], 'Subject: hi\\r\\n\\r\\nhello\\r\\n')\n"
            "s.quit()\n"
            "p = poplib.POP3('127.0.0.1', int(sys.argv[1]), timeout=20)\n"
            "p.user('Skipper'); p.pass_('sea-secret')\n"
            "n = p.stat()[0]\n"
            "bodies = [b'\\n'.join(p.retr(i + 1)[1]) for i in range(n)]\n"
            "p.quit()\n"
            "print(n, sum(b'hello' in b for b in bodies), sum(b'old mail' in b for b in bodies))\n",
            {std::to_string(m_pop3), std::to_string(m_smtp)});
        EXPECT_EQ(std::to_string(1 + k.restored) + " 1 " + std::to_string(k.restored) + "\n", mail.out);
        // The main window is the program's one window: no box came.
        const std::string windows = s_display->Run("xdotool search --onlyvisible --classname pelmo").out;
        EXPECT_EQ(1, std::count(windows.begin(), windows.end(), '\n')) << windows;
        EXPECT_NE(testenv::ReadText(data + "/smtp.log").find("SMTP Server v"), std::string::npos);
        KillAndWait();
    }
}

// Where no tray icon can be shown (a desktop without a tray), the main
// window keeps its task-bar button, also once it is closed (which
// minimises it): it is never out of reach. Where a tray is, the window
// stays off the task bar: the tray icon is the way back to it.
TEST_F(Program, TheMainWindowKeepsItsTaskBarButtonWhereNoTrayIs)
{
    auto skipsTaskBar = [&](const std::string& id) {
        return s_display->Run("xprop -id " + id + " _NET_WM_STATE").out.find("_NET_WM_STATE_SKIP_TASKBAR") !=
            std::string::npos;
    };
    struct Case {
        std::string name;
        bool tray;
    };
    for (const Case& k : std::vector<Case>{{"no tray", false}, {"a tray", true}}) {
        SCOPED_TRACE(k.name);
        pid_t tray = -1;
        const std::string trayLog = m_home->Path() + "/tray.log";
        if (k.tray) {
            tray = StartProcess({PELMO_PYTHON, std::string(PELMO_TEST_DIR) + "/app/tray_owner.py"},
                                {"DISPLAY=" + s_display->Name()}, trayLog);
            ASSERT_TRUE(Eventually([&] { return testenv::ReadText(trayLog).find("owned") != std::string::npos; }))
                << testenv::ReadText(trayLog);
        }
        StartShown();
        const std::vector<std::string> ids = s_display->Visible(kMainTitle);
        ASSERT_FALSE(ids.empty());
        if (k.tray) {
            EXPECT_TRUE(Eventually([&] { return skipsTaskBar(ids.front()); }));
        } else {
            EXPECT_FALSE(skipsTaskBar(ids.front()));
            // Closed, it is minimised, and still on the task bar.
            s_display->Keys(ids.front(), "alt+F4");
            ASSERT_TRUE(Eventually([&] { return s_display->IsMinimised(kMainTitle); }));
            EXPECT_FALSE(skipsTaskBar(ids.front()));
        }
        KillAndWait();
        Stop(tray);
    }
}

TEST_F(Program, TakenPortEndsStartUpWithAFatalBox)
{
    // Something else holds the POP3 port.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(m_pop3));
    ASSERT_EQ(0, ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a));
    ASSERT_EQ(0, ::listen(s, 1));

    m_pid = m_home->Launch(*s_display, {});
    ASSERT_TRUE(Eventually([&] { return s_display->IsVisible("Fatal Error"); }));
    const std::string box = s_display->Visible("Fatal Error").front();
    s_display->Screenshot(box, "Fatal Error");
    s_display->Keys(box, "Return");
    EXPECT_NE(-2, WaitExit(m_pid, kWaitMs));
    m_pid = -1;
    ::close(s);
    EXPECT_TRUE(PortIsFree(m_smtp));
    // Nothing of it is left behind: the next start runs as the only one.
    EXPECT_FALSE(testenv::Exists(m_home->Path() + "/.Dunvay.ipc/3021"));
    EXPECT_FALSE(testenv::Exists(m_home->Path() + "/.Dunvay.ipc/3021.lock"));
    StartShown();
    EXPECT_TRUE(Listening());
}

// Another user's program holds the control port before the start: the
// program starts without it and says so in its application log (which the
// window shows), naming the port, that it is in use and by whom. A login a
// helper sends there goes to that program.
TEST_F(Program, AControlPortHeldByAnotherUserIsSaid)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can listen as another user";
    ASSERT_TRUE(PortIsFree(3020)) << "the control port is taken";
    int ready[2];
    ASSERT_EQ(0, ::pipe(ready));
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        char ok = 0;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(3020);
        // The socket belongs to whoever makes it: made once the child is
        // that user.
        if (::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
            ::setresuid(65534, 65534, 65534) == 0) {
            const int s = ::socket(AF_INET, SOCK_STREAM, 0);
            ok = s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(s, 4) == 0;
        }
        [[maybe_unused]] const ssize_t n = ::write(ready[1], &ok, 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    const bool listening = ::read(ready[0], &ok, 1) == 1 && ok == 1;
    ::close(ready[0]);
    struct Holder {
        pid_t pid;
        ~Holder()
        {
            if (pid > 0)
                ::kill(pid, SIGKILL);
            WaitExit(pid, 5000);
        }
    } endHolder{holder};
    ASSERT_TRUE(listening) << "no listener of user 65534";
    ASSERT_FALSE(PortIsFree(3020));

    StartShown();
    const std::string log = m_home->DataDir() + "/pelmo.log";
    const std::string said = "The control port 3020 could not be opened: it is in use by a program of another user, "
                             "nobody (uid 65534).";
    EXPECT_TRUE(Eventually([&] { return testenv::ReadText(log).find(said) != std::string::npos; }))
        << testenv::ReadText(log);
    s_display->Screenshot(s_display->Visible(kMainTitle).front(), "Control port taken");
    KillAndWait();
}

// A lock file that an end could not remove names a process id that may
// since be another process's: one of this user that is not the program, one
// of another user, or none. Whatever it names, the program starts, and
// second launches hand their word over to it and end: "status" opens its
// box, "go" starts a transfer at the gateway; no second instance starts,
// no fatal box comes, and the program's end removes the lock. Each as the
// program leaves the file (owner-only, the id ended by a zero byte) and as
// written by hand (readable by all, the id on a line).
// The settings of a run whose second launches' "go" reaches the gateway
// simulator on `simPort` as Skipper.
std::string SettingsWithGateway(int pop3, int smtp, int simPort)
{
    return "[Mail]\npop3port=" + std::to_string(pop3) + "\nsmtpport=" + std::to_string(smtp) +
        "\n[Gateway]\nusername=Skipper\npassword=sea-secret\nrealname=Sam Skipper\ngateway=127.0.0.1\nxport=" +
        std::to_string(simPort) + "\nconnection_timeout=10\nxfer_timeout=60\nbTimeOutOverride=1\n[Connection]\ntype=0\n";
}

enum class LockHolder { ProcessOfThisUser, ProcessOfAnotherUser, Gone };

struct LeftLock {
    const char* name;
    LockHolder holder;
    bool byHand;
};

void PrintTo(const LeftLock& row, std::ostream* out) { *out << row.name; }

class ProgramWithWindows : public Program {
protected:
    // The program's windows on the screen.
    std::vector<std::string> Windows() const
    {
        std::vector<std::string> ids;
        std::istringstream out(s_display->Run("xdotool search --onlyvisible --classname pelmo").out);
        for (std::string id; std::getline(out, id);)
            if (!id.empty())
                ids.push_back(id);
        return ids;
    }
};

class ALeftLock : public ProgramWithWindows, public ::testing::WithParamInterface<LeftLock> {};

TEST_P(ALeftLock, KeepsNeitherTheProgramNorItsSecondLaunchesOut)
{
    const LeftLock& row = GetParam();
    if (row.holder == LockHolder::ProcessOfAnotherUser && ::geteuid() != 0)
        GTEST_SKIP() << "only root starts a process as another user";
    pid_t holder = -1;
    switch (row.holder) {
    case LockHolder::ProcessOfThisUser: holder = StartProcess({"sleep", "600"}, {}, "/dev/null"); break;
    case LockHolder::ProcessOfAnotherUser:
        holder = StartProcess({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sleep", "600"}, {},
                              "/dev/null");
        break;
    case LockHolder::Gone:
        holder = StartProcess({"true"}, {}, "/dev/null");
        ASSERT_NE(-2, WaitExit(holder, kWaitMs));
        break;
    }
    struct EndHolder {
        pid_t pid;
        bool live;
        ~EndHolder()
        {
            if (live && pid > 0) {
                ::kill(pid, SIGKILL);
                WaitExit(pid, 5000);
            }
        }
    } endHolder{holder, row.holder != LockHolder::Gone};
    const std::string uid = std::to_string(row.holder == LockHolder::ProcessOfAnotherUser ? 65534 : ::getuid());
    if (endHolder.live) {
        ASSERT_TRUE(Eventually([&] {
            return testenv::ReadText("/proc/" + std::to_string(holder) + "/comm") == "sleep\n" &&
                testenv::ReadText("/proc/" + std::to_string(holder) + "/status").find("\nUid:\t" + uid + "\t") !=
                std::string::npos;
        })) << "no holder";
    }

    gwsim::GatewaySim sim(testenv::Home() + "/gateway-" + std::to_string(::getpid()));
    sim.AddAccount("Skipper", "sea-secret");
    ASSERT_TRUE(sim.Start());
    m_home = std::make_unique<Home>(SettingsWithGateway(m_pop3, m_smtp, sim.Port()));
    const std::string folder = m_home->Path() + "/.Dunvay.ipc";
    const std::string lock = folder + "/3021.lock";
    std::filesystem::create_directories(folder);
    ASSERT_EQ(0, ::chmod(folder.c_str(), 0700));
    if (row.byHand) {
        testenv::WriteText(lock, std::to_string(holder) + "\n");
        ASSERT_EQ(0, ::chmod(lock.c_str(), 0644));
    } else {
        testenv::WriteText(lock, std::to_string(holder) + std::string(1, '\0'));
        ASSERT_EQ(0, ::chmod(lock.c_str(), 0600));
    }

    ASSERT_NO_FATAL_FAILURE(StartShown());
    const std::vector<std::string> before = Windows();
    EXPECT_EQ(0, m_home->Hand(*s_display, "status")) << "the second launch did not end";
    std::string box;
    ASSERT_TRUE(Eventually([&] {
        for (const std::string& id : Windows())
            if (std::find(before.begin(), before.end(), id) == before.end())
                box = id;
        return !box.empty();
    })) << "no status box";
    EXPECT_FALSE(s_display->IsVisible("Fatal Error"));
    // A box mapped on a loaded machine may not take keys yet: Return is
    // pressed again while it is there.
    int tries = 0;
    ASSERT_TRUE(Eventually([&] {
        if (Windows() == before)
            return true;
        if (tries++ % 20 == 0) // every two seconds
            s_display->Keys(box, "Return");
        return false;
    })) << "the box stays";

    EXPECT_EQ(0, m_home->Hand(*s_display, "go")) << "the second launch did not end";
    EXPECT_TRUE(sim.WaitFor([&] { return sim.Connections() >= 1; }, kWaitMs)) << "no transfer";
    EXPECT_FALSE(s_display->IsVisible("Fatal Error"));
    EXPECT_TRUE(Running());
    KillAndWait();
    EXPECT_FALSE(testenv::Exists(lock));
}

INSTANTIATE_TEST_SUITE_P(
    Holders, ALeftLock,
    ::testing::Values(LeftLock{"ProcessOfThisUser", LockHolder::ProcessOfThisUser, false},
                      LeftLock{"ProcessOfThisUserWrittenByHand", LockHolder::ProcessOfThisUser, true},
                      LeftLock{"ProcessOfAnotherUser", LockHolder::ProcessOfAnotherUser, false},
                      LeftLock{"ProcessOfAnotherUserWrittenByHand", LockHolder::ProcessOfAnotherUser, true},
                      LeftLock{"Gone", LockHolder::Gone, false}, LeftLock{"GoneWrittenByHand", LockHolder::Gone, true}),
    [](const ::testing::TestParamInfo<LeftLock>& info) { return std::string(info.param.name); });

// "~/.Dunvay.ipc" as a symbolic link to a folder of the user (as dot-file
// managers make) serves as the private folder: the lock and the channel lie
// in the folder it leads to, kept owner-only, and second launches hand
// their word over to the instance.
struct LinkedFolder {
    const char* name;
    unsigned mode; // of the folder the link leads to
};

void PrintTo(const LinkedFolder& row, std::ostream* out) { *out << row.name; }

class ALinkedChannelFolder : public ProgramWithWindows, public ::testing::WithParamInterface<LinkedFolder> {};

TEST_P(ALinkedChannelFolder, TakesSecondLaunchesToTheInstance)
{
    gwsim::GatewaySim sim(testenv::Home() + "/gateway-" + std::to_string(::getpid()));
    sim.AddAccount("Skipper", "sea-secret");
    ASSERT_TRUE(sim.Start());
    m_home = std::make_unique<Home>(SettingsWithGateway(m_pop3, m_smtp, sim.Port()));
    const std::string target = m_home->Path() + "/dotfiles/Dunvay.ipc";
    std::filesystem::create_directories(target);
    ASSERT_EQ(0, ::chmod(target.c_str(), GetParam().mode));
    ASSERT_EQ(0, ::symlink(target.c_str(), (m_home->Path() + "/.Dunvay.ipc").c_str()));

    ASSERT_NO_FATAL_FAILURE(StartShown());
    EXPECT_TRUE(testenv::Exists(target + "/3021.lock"));
    EXPECT_FALSE(testenv::Exists(m_home->Path() + "/3021.lock"));
    struct stat st {};
    ASSERT_EQ(0, ::stat(target.c_str(), &st));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const std::vector<std::string> before = Windows();
    EXPECT_EQ(0, m_home->Hand(*s_display, "status")) << "the second launch did not end";
    EXPECT_FALSE(s_display->IsVisible(kBusyTitle)) << "the second launch did not reach the instance";
    std::string box;
    ASSERT_TRUE(Eventually([&] {
        for (const std::string& id : Windows())
            if (std::find(before.begin(), before.end(), id) == before.end())
                box = id;
        return !box.empty();
    })) << "no status box";
    int tries = 0;
    ASSERT_TRUE(Eventually([&] {
        if (Windows() == before)
            return true;
        if (tries++ % 20 == 0) // every two seconds
            s_display->Keys(box, "Return");
        return false;
    })) << "the box stays";

    EXPECT_EQ(0, m_home->Hand(*s_display, "go")) << "the second launch did not end";
    EXPECT_FALSE(s_display->IsVisible(kBusyTitle)) << "the second launch did not reach the instance";
    EXPECT_TRUE(sim.WaitFor([&] { return sim.Connections() >= 1; }, kWaitMs)) << "no transfer";
    EXPECT_EQ(1u, s_display->Visible(kMainTitle).size()) << "a second instance";
    EXPECT_TRUE(Running());
    KillAndWait();
    EXPECT_FALSE(testenv::Exists(target + "/3021.lock"));
    ASSERT_EQ(0, ::lstat((m_home->Path() + "/.Dunvay.ipc").c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
}

INSTANTIATE_TEST_SUITE_P(Folders, ALinkedChannelFolder,
                         ::testing::Values(LinkedFolder{"Private", 0700}, LinkedFolder{"ReadableByAll", 0755}),
                         [](const ::testing::TestParamInfo<LinkedFolder>& info) {
                             return std::string(info.param.name);
                         });

// A link to a folder of the user that leads through what another user may
// change (a link of his) does not serve: he could turn it to a folder of
// his between a launch's check and its use. He turns it after the start: a
// second launch then starts no second instance, and nothing of the program
// lies in his folder.
TEST_F(ProgramWithWindows, ALinkThroughALinkOfAnotherUserDoesNotServe)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make files of another user";
    const std::string ours = m_home->Path() + "/dotfiles/Dunvay.ipc";
    const std::string shared = m_home->Path() + "/shared";
    const std::string his = shared + "/his";
    const std::string hisLink = shared + "/ipc";
    std::filesystem::create_directories(ours);
    std::filesystem::create_directories(his);
    ASSERT_EQ(0, ::chown(shared.c_str(), 65534, 65534));
    ASSERT_EQ(0, ::chmod(shared.c_str(), 01777));
    ASSERT_EQ(0, ::chown(his.c_str(), 65534, 65534));
    ASSERT_EQ(0, ::chmod(his.c_str(), 0777));
    ASSERT_EQ(0, ::symlink(ours.c_str(), hisLink.c_str()));
    ASSERT_EQ(0, ::lchown(hisLink.c_str(), 65534, 65534));
    ASSERT_EQ(0, ::symlink(hisLink.c_str(), (m_home->Path() + "/.Dunvay.ipc").c_str()));

    ASSERT_NO_FATAL_FAILURE(StartShown());
    ASSERT_EQ(0, ::unlink(hisLink.c_str()));
    ASSERT_EQ(0, ::symlink(his.c_str(), hisLink.c_str()));
    ASSERT_EQ(0, ::lchown(hisLink.c_str(), 65534, 65534));

    const pid_t second = m_home->Launch(*s_display, {"status"});
    // It hands its word over, or says in its box that it could not; it
    // never goes on as an instance of its own.
    ASSERT_TRUE(Eventually([&] {
        return WaitExit(second, 0) != -2 || s_display->IsVisible(kBusyTitle) || s_display->Visible(kMainTitle).size() > 1;
    }));
    EXPECT_EQ(1u, s_display->Visible(kMainTitle).size()) << "a second instance";
    int tries = 0;
    EXPECT_TRUE(Eventually([&] {
        if (WaitExit(second, 0) != -2)
            return true;
        if (tries++ % 20 == 0 && s_display->IsVisible(kBusyTitle)) // every two seconds
            s_display->Keys(s_display->Visible(kBusyTitle).front(), "Return");
        return false;
    })) << "the second launch did not end";
    Stop(second);
    for (const char* name : {"3021", "3021.lock"})
        EXPECT_FALSE(testenv::Exists(his + "/" + name)) << name << " lies in the folder of another user";
    EXPECT_TRUE(Running());
    Stop(m_pid);
    m_pid = -1;
}

// What stands at the lock's name may be no lock file the program can open:
// a link put there by hand, a file of another user, or the private folder
// left without write permission. The program, run as a user without the
// powers to read past file modes, starts, its second launches hand their
// word over to it (no second instance, no fatal box), and its end removes
// the lock; what a link pointed at is left as it was.
enum class Unusable { LinkToAFile, DanglingLink, FileOfAnotherUser, FolderWithoutWrite };

struct UnusableLock {
    const char* name;
    Unusable kind;
};

class AnUnusableLock : public Program, public ::testing::WithParamInterface<UnusableLock> {
protected:
    pid_t LaunchWithoutFilePowers(const std::vector<std::string>& args) const
    {
        std::vector<std::string> argv{"setpriv", std::string("--inh-caps=") + kFilePowers,
                                      std::string("--bounding-set=") + kFilePowers, ProgramPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        return StartProcess(argv,
                            {"HOME=" + m_home->Path(), "DISPLAY=" + s_display->Name(),
                             "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "MYAPPDIR=", "NO_AT_BRIDGE=1"},
                            m_home->Path() + "/program.log");
    }
    int HandWithoutFilePowers(const std::string& word) const
    {
        const pid_t pid = LaunchWithoutFilePowers({word});
        const int status = WaitExit(pid, kWaitMs);
        if (status == -2)
            Stop(pid);
        return status;
    }
};

TEST_P(AnUnusableLock, KeepsNeitherTheProgramNorItsSecondLaunchesOut)
{
    const UnusableLock& row = GetParam();
    if (!CanDropFilePowers())
        GTEST_SKIP() << "the file powers cannot be dropped here";
    gwsim::GatewaySim sim(testenv::Home() + "/gateway-" + std::to_string(::getpid()));
    sim.AddAccount("Skipper", "sea-secret");
    ASSERT_TRUE(sim.Start());
    m_home = std::make_unique<Home>(SettingsWithGateway(m_pop3, m_smtp, sim.Port()));
    const std::string folder = m_home->Path() + "/.Dunvay.ipc";
    const std::string lock = folder + "/3021.lock";
    const std::string elsewhere = m_home->Path() + "/elsewhere";
    std::filesystem::create_directories(folder);
    ASSERT_EQ(0, ::chmod(folder.c_str(), 0700));
    switch (row.kind) {
    case Unusable::LinkToAFile:
        testenv::WriteText(elsewhere, "not the lock\n");
        ASSERT_EQ(0, ::symlink(elsewhere.c_str(), lock.c_str()));
        break;
    case Unusable::DanglingLink: ASSERT_EQ(0, ::symlink(elsewhere.c_str(), lock.c_str())); break;
    case Unusable::FileOfAnotherUser:
        testenv::WriteText(lock, "1\n");
        ASSERT_EQ(0, ::chown(lock.c_str(), 65534, 65534));
        ASSERT_EQ(0, ::chmod(lock.c_str(), 0600));
        break;
    case Unusable::FolderWithoutWrite: ASSERT_EQ(0, ::chmod(folder.c_str(), 0500)); break;
    }

    m_pid = LaunchWithoutFilePowers({});
    ASSERT_TRUE(Eventually([&] { return s_display->IsVisible(kMainTitle); })) << "no main window";
    EXPECT_EQ(0, HandWithoutFilePowers("go")) << "the second launch did not end";
    EXPECT_TRUE(sim.WaitFor([&] { return sim.Connections() >= 1; }, kWaitMs)) << "no transfer";
    EXPECT_FALSE(s_display->IsVisible("Fatal Error"));
    EXPECT_EQ(1u, s_display->Visible(kMainTitle).size()) << "a second instance";
    EXPECT_TRUE(Running());
    EXPECT_EQ(0, HandWithoutFilePowers("kill"));
    EXPECT_NE(-2, WaitExit(m_pid, kWaitMs)) << "still running after kill";
    m_pid = -1;
    struct stat st {};
    EXPECT_NE(0, ::lstat(lock.c_str(), &st)) << "the lock is left";
    if (row.kind == Unusable::LinkToAFile)
        EXPECT_EQ("not the lock\n", testenv::ReadText(elsewhere));
    else
        EXPECT_FALSE(testenv::Exists(elsewhere));
}

INSTANTIATE_TEST_SUITE_P(Kinds, AnUnusableLock,
                         ::testing::Values(UnusableLock{"LinkToAFile", Unusable::LinkToAFile},
                                           UnusableLock{"DanglingLink", Unusable::DanglingLink},
                                           UnusableLock{"FileOfAnotherUser", Unusable::FileOfAnotherUser},
                                           UnusableLock{"FolderWithoutWrite", Unusable::FolderWithoutWrite}),
                         [](const ::testing::TestParamInfo<UnusableLock>& info) {
                             return std::string(info.param.name);
                         });

// The saved main window of a larger screen, started on a laptop's
// 1280 x 800: a forged restore's 16384 x 16384 (a kill afterwards skips
// the close that would save the window over it), and the owner's own
// 1920 x 1200, at 0,0 and at a place away from the screen's corner. Each
// window opens whole on the screen, its menus and buttons with it, and its
// close saves it so.
struct LargeWindow {
    const char* what;
    int width, height;
    int x = 0, y = 0;
};

class ALargerSavedWindow : public ::testing::TestWithParam<LargeWindow> {};

// The window's frame on the screen, from xwininfo (the client's place and
// size) and the window manager's frame extents: left, top, right, bottom
// edges ({-1,...} where one is missing). (xdotool's getwindowgeometry
// counts the frame's offset twice.)
std::array<int, 4> FrameEdges(const Display& display, const std::string& id)
{
    const std::string info = display.Run("xwininfo -id " + id).out;
    auto number = [&](const std::string& label) {
        const size_t at = info.find(label);
        return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + label.size());
    };
    const int x = number("Absolute upper-left X:"), y = number("Absolute upper-left Y:");
    const int width = number("Width:"), height = number("Height:");
    int extents[4] = {0, 0, 0, 0}; // left, right, top, bottom
    const std::string frame = display.Run("xprop -id " + id + " _NET_FRAME_EXTENTS").out;
    if (const size_t eq = frame.find('='); eq != std::string::npos)
        std::sscanf(frame.c_str() + eq + 1, " %d, %d, %d, %d", &extents[0], &extents[1], &extents[2], &extents[3]);
    if (x < 0 || y < 0 || width <= 0 || height <= 0)
        return {-1, -1, -1, -1};
    return {x - extents[0], y - extents[2], x + width + extents[1], y + height + extents[3]};
}

TEST_P(ALargerSavedWindow, OpensWholeOnASmallerScreen)
{
    Display laptop("1280x800x24");
    ASSERT_FALSE(laptop.Name().empty()) << "no private X display";
    const MailPorts ports = FreeMailPorts();
    Home home("[Mail]\npop3port=" + std::to_string(ports.pop3) + "\nsmtpport=" + std::to_string(ports.smtp) +
              "\n[Gateway]\nusername=Skipper\npassword=sea-secret\nrealname=Sam Skipper\n[Frame]\nx=" +
              std::to_string(GetParam().x) + "\ny=" + std::to_string(GetParam().y) +
              "\nwidth=" + std::to_string(GetParam().width) + "\nheight=" + std::to_string(GetParam().height) + "\n");
    const pid_t pid = home.Launch(laptop, {});
    {
        const EndsWithScope ends(home, laptop, pid);
        ASSERT_TRUE(Eventually([&] { return laptop.IsVisible(kMainTitle); })) << "no main window";
        const std::string id = laptop.Visible(kMainTitle).front();
        std::array<int, 4> edges{};
        auto whole = [&] {
            edges = FrameEdges(laptop, id);
            return edges[0] >= 0 && edges[1] >= 0 && edges[2] <= 1280 && edges[3] <= 800;
        };
        EXPECT_TRUE(Eventually(whole)) << "left " << edges[0] << ", top " << edges[1] << ", right " << edges[2]
                                       << ", bottom " << edges[3];
        laptop.Screenshot(id, std::string("Main window of a larger screen ") + GetParam().what);
        EXPECT_EQ(0, home.Hand(laptop, "kill"));
        EXPECT_NE(-2, WaitExit(pid, kWaitMs)) << "still running after kill";
    }
    // What the close saved fits the screen.
    const std::string settings = home.Settings();
    const std::string frame = settings.substr(std::min(settings.find("[Frame]"), settings.size()));
    std::map<std::string, int> saved;
    for (const char* key : {"x", "y", "width", "height"}) {
        const size_t at = frame.find(std::string("\n") + key + "=");
        saved[key] = at == std::string::npos ? -99999 : std::atoi(frame.c_str() + at + std::strlen(key) + 2);
    }
    EXPECT_GE(saved["x"], 0) << frame;
    EXPECT_GE(saved["y"], 0) << frame;
    EXPECT_LE(saved["x"] + saved["width"], 1280) << frame;
    EXPECT_LE(saved["y"] + saved["height"], 800) << frame;
    if (HasFailure())
        std::cerr << testenv::ReadText(home.Path() + "/program.log");
}

INSTANTIATE_TEST_SUITE_P(Laptop, ALargerSavedWindow,
                         ::testing::Values(LargeWindow{"ForgedSixteenThousand", 16384, 16384},
                                           LargeWindow{"TheOwnersLargerScreen", 1920, 1200},
                                           LargeWindow{"TheOwnersLargerScreenAwayFromItsCorner", 1920, 1200, 300, 200},
                                           LargeWindow{"ForgedAwayFromTheCorner", 8192, 8192, 200, 150}),
                         [](const ::testing::TestParamInfo<LargeWindow>& info) {
                             return std::string(info.param.what);
                         });

} // namespace

namespace {

// The data folder gone since the last start (renamed aside, as a stick that
// is out): the start says so in a box of its own, which leaves the window
// working and is left open.
class ADataFolderAwayAtTheStart : public Program {
protected:
    // `window`: waits for the main window too, not only for the box shown
    // before it.
    void StartAway(bool window = true)
    {
        m_home = std::make_unique<Home>("[Mail]\npop3port=" + std::to_string(m_pop3) +
                                        "\nsmtpport=" + std::to_string(m_smtp) +
                                        "\n[Gateway]\nusername=Skipper\npassword=sea-secret\n[Misc]\nexitsilently=1\n");
        ASSERT_NO_FATAL_FAILURE(StartShown()); // makes the data folder
        KillAndWait();
        std::filesystem::rename(m_home->DataDir(), Aside());
        m_pid = m_home->Launch(*s_display, {});
        ASSERT_TRUE(Eventually([&] { return s_display->IsVisible(kAwayTitle); }))
            << "no box says the data folder is away";
        if (window) {
            ASSERT_TRUE(Eventually([&] { return s_display->IsVisible(kMainTitle); })) << "no main window";
        }
    }
    std::string Aside() const { return m_home->Path() + "/stick-aside"; }
    std::string Lock() const { return m_home->Path() + "/.Dunvay.ipc/3021.lock"; }

    static constexpr const char* kAwayTitle = "Data Folder Away";
};

enum class Ending { Signal, SignalWhileStarting, Kill, Exit };

struct EndRow {
    const char* name;
    Ending ending;
};

void PrintTo(const EndRow& row, std::ostream* out) { *out << row.name; }

class EndWithTheAwayBoxOpen : public ADataFolderAwayAtTheStart, public ::testing::WithParamInterface<EndRow> {};

} // namespace

// SIGTERM (a logout or shutdown), a second launch's "kill" or Program > Exit
// with that box still open: the process ends and lets go of its lock, and
// the next start runs as the instance. So too for a SIGTERM as soon as the
// box shows, while the start still makes the window and the servers.
TEST_P(EndWithTheAwayBoxOpen, EndsTheProcessAndLetsGoOfTheLock)
{
    ASSERT_NO_FATAL_FAILURE(StartAway(GetParam().ending != Ending::SignalWhileStarting));
    switch (GetParam().ending) {
    case Ending::Signal:
    case Ending::SignalWhileStarting: ASSERT_EQ(0, ::kill(m_pid, SIGTERM)); break;
    case Ending::Kill: EXPECT_EQ(0, m_home->Hand(*s_display, "kill")); break;
    case Ending::Exit: EXPECT_EQ(0, m_home->Hand(*s_display, "exit")); break;
    }
    ASSERT_NE(-2, WaitExit(m_pid, kWaitMs)) << "the process outlived its end; windows: "
                                            << s_display->Run("xdotool search --classname pelmo getwindowname %@").out;
    m_pid = -1;
    EXPECT_FALSE(testenv::Exists(Lock())) << "the lock is left";
    EXPECT_TRUE(Eventually([&] { return !s_display->IsVisible(kAwayTitle); })) << "the box outlived the program";

    ASSERT_NO_FATAL_FAILURE(StartShown());
    EXPECT_FALSE(s_display->IsVisible(kBusyTitle));
    EXPECT_TRUE(Running());
    KillAndWait();
}

INSTANTIATE_TEST_SUITE_P(Endings, EndWithTheAwayBoxOpen,
                         ::testing::Values(EndRow{"Sigterm", Ending::Signal},
                                           EndRow{"SigtermWhileStarting", Ending::SignalWhileStarting},
                                           EndRow{"Kill", Ending::Kill}, EndRow{"Exit", Ending::Exit}),
                         [](const ::testing::TestParamInfo<EndRow>& info) { return std::string(info.param.name); });

namespace {

// Whether `pid` has a handler of its own for `signal`: its start has begun
// to watch for it.
bool Catches(pid_t pid, int signal)
{
    const std::string status = testenv::ReadText("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("SigCgt:");
    if (at == std::string::npos)
        return false;
    const unsigned long long mask = std::stoull(status.substr(at + 7), nullptr, 16);
    return ((mask >> (signal - 1)) & 1u) != 0;
}

struct SignalRow {
    const char* name;
    int signal;
};

void PrintTo(const SignalRow& row, std::ostream* out) { *out << row.name; }

class ALaunchWaitingForAStoppedInstance : public Program, public ::testing::WithParamInterface<SignalRow> {};

} // namespace

// A launch that waits for a running instance which does not answer (here
// stopped) holds nothing yet: a logout's SIGTERM, its terminal gone, or
// Ctrl-C there ends it at once, by the signal, with no box. The instance,
// going on, is still the one instance and takes its words.
TEST_P(ALaunchWaitingForAStoppedInstance, ASignalEndsItAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(StartShown());
    ASSERT_EQ(0, ::kill(m_pid, SIGSTOP));
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{m_pid};
    const pid_t launch = m_home->Launch(*s_display, {"status"});
    ASSERT_TRUE(Eventually([&] { return Catches(launch, GetParam().signal); })) << "the launch never began";
    ASSERT_EQ(0, ::kill(launch, GetParam().signal));
    const int status = testenv::WaitChild(launch, kWaitMs);
    if (status == -2)
        Stop(launch);
    ASSERT_NE(-2, status) << "the launch outlived the signal; windows: "
                          << s_display->Run("xdotool search --classname pelmo getwindowname %@").out;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam().signal) << "status " << status;

    EXPECT_FALSE(s_display->IsVisible(kBusyTitle));
    ::kill(m_pid, SIGCONT);
    EXPECT_TRUE(Running());
    KillAndWait();
}

INSTANTIATE_TEST_SUITE_P(Launches, ALaunchWaitingForAStoppedInstance,
                         ::testing::Values(SignalRow{"Sigterm", SIGTERM}, SignalRow{"Sighup", SIGHUP},
                                           SignalRow{"Sigint", SIGINT}),
                         [](const ::testing::TestParamInfo<SignalRow>& info) { return std::string(info.param.name); });

// The box goes once the folder is back, as what it says ends: the folder put
// back where it was, or, gone for good, one the user makes anew there with
// a file in it (which the program then fills in). The program goes on.
enum class Back { PutBack, MadeAnewWithAFile };

struct BackRow {
    const char* name;
    Back back;
};

void PrintTo(const BackRow& row, std::ostream* out) { *out << row.name; }

namespace {
class FolderBack : public ADataFolderAwayAtTheStart, public ::testing::WithParamInterface<BackRow> {};
} // namespace

TEST_P(FolderBack, TheAwayBoxGoesAndTheProgramGoesOn)
{
    ASSERT_NO_FATAL_FAILURE(StartAway());
    const std::string data = m_home->DataDir();
    if (GetParam().back == Back::PutBack) {
        std::filesystem::rename(Aside(), data);
    } else {
        std::filesystem::create_directories(data + ".new");
        testenv::WriteText(data + ".new/readme.txt", "");
        std::filesystem::rename(data + ".new", data);
    }
    EXPECT_TRUE(Eventually([&] { return !s_display->IsVisible(kAwayTitle); })) << "the box stays";
    EXPECT_TRUE(Eventually([&] { return testenv::Exists(data + "/Pelmo.Ini"); })) << "the folder is not filled in";
    EXPECT_TRUE(Running());
    // The servers start again on the folder.
    EXPECT_TRUE(Eventually([&] { return Listening(); }));
    KillAndWait();
}

INSTANTIATE_TEST_SUITE_P(Ways, FolderBack,
                         ::testing::Values(BackRow{"PutBack", Back::PutBack},
                                           BackRow{"MadeAnewWithAFile", Back::MadeAnewWithAFile}),
                         [](const ::testing::TestParamInfo<BackRow>& info) { return std::string(info.param.name); });
