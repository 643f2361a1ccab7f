// How many sessions the local servers take at once, one POP3 session per
// maildrop, the wait after a refused login and the end of a session after
// its third, seen by Python's smtplib and poplib.
#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "base/fileutil.h"
#include "dialogs/mail/accounts_core.h"
#include "localservers.h"
#include "net/listener.h"
#include "settings/inibase.h"
#include "settings/init.h"

using namespace mailtest;
using Sessions = ServerTest;

namespace {

// Logs in as anna with a wrong password and waits until the session has
// refused it and waits out the delay before answering.
void StartRefusedLogin(Client& c)
{
    ASSERT_EQ(c.Line().rfind("+OK", 0), 0u);
    ASSERT_EQ(c.Ask("USER anna\r\n"), "+OK Username anna accepted, send PASS.\r\n");
    ASSERT_TRUE(c.Send("PASS wrong\r\n"));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (testenv::ReadText(Data() + "/pop3.log").find("sent ERR to PASS") == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "the password was never refused";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

TEST_F(Sessions, SmtpServesUpToTheCapAndRefusesTheRestUntilSlotsFree)
{
    SeedConfig();
    GetRegistry().Assign(GetRegistry().smtplog, false);
    CSMTPServer server(IniPath());
    ASSERT_TRUE(server.IsRunning());
    const testenv::RunResult r = testenv::Python("mailservice/sessions.py", {"cap", std::to_string(SmtpPort()), "100"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out,
              "served " + std::to_string(CListener::kMaxSessions) + "\nrefused " +
                  std::to_string(100 - CListener::kMaxSessions) + " ['421 Too many connections']\nafter 250\n");
}

TEST_F(Sessions, SecondPop3LoginOfOneUserIsRefusedUntilTheFirstQuits)
{
    SeedConfig();
    PutMail("bob", "5F000001001000001.Mail", "Subject: one\n\n1\n");
    CPop3Server server(IniPath());
    const testenv::RunResult r =
        testenv::Python("mailservice/sessions.py", {"lock", std::to_string(Pop3Port()), "bob", "secret"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out,
              "first ok\nsecond -ERR Maildrop already locked\n"
              "quit +OK ship.example POP3 service closing (1 msgs left), thank you.\nthird ok\n");
    // Another user is never held up by bob's session.
    Client bob(Pop3Port());
    bob.Line();
    bob.Ask("USER bob\r\n");
    ASSERT_EQ(bob.Ask("PASS secret\r\n"), "+OK maildrop bob accepted.\r\n");
    Client anna(Pop3Port());
    anna.Line();
    anna.Ask("USER anna\r\n");
    EXPECT_EQ(anna.Ask("PASS pw-anna\r\n"), "+OK maildrop anna accepted.\r\n");
}

// Each recipient is judged by the stores as they are when it is named, as
// a connection that starts then would judge it: a user added meanwhile is
// taken by a session open before too.
TEST_F(Sessions, ANewUserReachesEverySessionOnceStored)
{
    SeedConfig();
    CSMTPServer server(IniPath());
    Client before(SmtpPort());
    before.Line();
    before.Ask("HELO a\r\n");
    EXPECT_EQ(before.Ask("MAIL FROM:<x@far.example>\r\n"), "250 Ok\r\n");
    EXPECT_EQ(before.Ask("RCPT TO:<carol@ship.example>\r\n"), "550 no such user here\r\n");

    // carol becomes a user while the session above is open.
    testenv::WriteText(Data() + "/users.ini", "[User]\nCount=3\nUser0=anna\nUser1=Bob\nUser2=carol\n");
    Client after(SmtpPort());
    after.Line();
    after.Ask("HELO b\r\n");
    EXPECT_EQ(after.Ask("MAIL FROM:<x@far.example>\r\n"), "250 Ok\r\n");
    EXPECT_EQ(after.Ask("RCPT TO:<carol@ship.example>\r\n"), "250 Ok\r\n");
    EXPECT_EQ(before.Ask("RCPT TO:<carol@ship.example>\r\n"), "250 Ok\r\n");

    // A change the program itself writes is seen at once, whatever the
    // file's time stamp says.
    {
        CIniBase users(Data() + "/users.ini", CIniBase::NoExpansion);
        users.WriteIniString("User", "User2", "dora");
    }
    Client third(SmtpPort());
    third.Line();
    third.Ask("HELO c\r\n");
    EXPECT_EQ(third.Ask("MAIL FROM:<x@far.example>\r\n"), "250 Ok\r\n");
    EXPECT_EQ(third.Ask("RCPT TO:<dora@ship.example>\r\n"), "250 Ok\r\n");
    EXPECT_EQ(third.Ask("RCPT TO:<carol@ship.example>\r\n"), "550 no such user here\r\n");
    testenv::WriteText(Data() + "/users.ini", "[User]\nCount=2\nUser0=anna\nUser1=Bob\n");
}

// A local name deleted from its store while a mail program's connection is
// open, from a computer that may not relay: that connection's mail to it is
// refused, as a connection that starts now refuses it, and nothing of it
// reaches the outbox (and the paid link). Deleted before it is named, the
// name is refused and the names still there get the mail; deleted once it
// was taken, the whole mail is refused at its text and stays with its
// sender.
TEST_F(Sessions, ALocalNameDeletedWhileAConnectionIsOpenIsRefusedToAPeerThatMayNotRelay)
{
    struct Case {
        const char* what;
        std::string address;
        std::function<void()> remove;
        const char* when; // the deletion comes before the recipients, or before the text
        std::string replies;
        size_t delivered; // to anna
    };
    auto removeBob = [] { CInit().RemoveUser("Bob"); };
    auto removeInfo = [] { CIniBase(Data() + "/alias.ini", CIniBase::NoExpansion).DeleteIniKey("Alias", "info"); };
    const std::vector<Case> cases = {
        {"a user", "bob@ship.example", removeBob, "rcpt", "bob@ship.example 550\nanna@ship.example 250\ndata 250\n",
         1},
        {"an alias", "info@ship.example", removeInfo, "rcpt",
         "info@ship.example 550\nanna@ship.example 250\ndata 250\n", 1},
        {"a user, once taken", "bob@ship.example", removeBob, "data",
         "bob@ship.example 250\nanna@ship.example 250\ndata 554\n", 0},
        {"an alias, once taken", "info@ship.example", removeInfo, "data",
         "info@ship.example 250\nanna@ship.example 250\ndata 554\n", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::filesystem::remove_all(OutBox());
        std::filesystem::remove_all(MailDir("anna"));
        SeedConfig();
        CSMTPServer server(IniPath());
        const std::string ready = testenv::Home() + "/ready", go = testenv::Home() + "/go";
        std::filesystem::remove(ready);
        std::filesystem::remove(go);
        testenv::RunResult r;
        std::thread client([&] {
            // Relay by domain (the default), a sender of no local name.
            r = testenv::Python("mailservice/sessions.py", {"held", std::to_string(SmtpPort()), "127.0.0.2",
                                                             "someone@far.example", ready, go, k.when, k.address,
                                                             "anna@ship.example"});
        });
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!testenv::Exists(ready) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        k.remove();
        testenv::WriteText(go, "");
        client.join();
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, k.replies);
        EXPECT_TRUE(MailFiles(OutBox()).empty());
        EXPECT_EQ(MailFiles(MailDir("anna")).size(), k.delivered);
    }
}
// Twenty mail programs of a computer that may not relay send to bob and
// anna while the users dialog deletes bob and adds him again, as fast as it
// saves: each mail's recipients are judged and routed by one reading of
// the stores, so bob's copy reaches his mailbox or the whole mail is
// refused; none goes to the outbox (and out over the paid link). Every
// mail taken reaches anna.
TEST_F(Sessions, ANameDeletedWhileMailArrivesNeverRoutesItsCopyOut)
{
    SeedConfig();
    GetRegistry().Assign(GetRegistry().smtplog, false);
    CSMTPServer server(IniPath());
    ASSERT_TRUE(server.IsRunning());
    const std::string done = testenv::Home() + "/flood-done";
    std::filesystem::remove(done);
    testenv::RunResult r;
    std::thread clients([&] {
        // Relay by domain (the default), a sender of no local name.
        r = testenv::Python("mailservice/sessions.py",
                            {"flood", std::to_string(SmtpPort()), "127.0.0.2", "20", "3", "300", done,
                             "someone@far.example", "bob@ship.example", "anna@ship.example"});
    });
    CAccountsCore users;
    users.Load();
    int changes = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!testenv::Exists(done) && changes < 100000 && std::chrono::steady_clock::now() < end) {
        const std::vector<wxString> listed = users.ListedUsers();
        const auto bob =
            std::find_if(listed.begin(), listed.end(), [](const wxString& u) { return u.IsSameAs("bob", false); });
        if (bob != listed.end())
            EXPECT_TRUE(users.Delete(*bob));
        else
            EXPECT_EQ(users.Add("bob", "secret"), "");
        ++changes;
    }
    clients.join();
    ASSERT_EQ(r.status, 0) << r.out;
    std::map<std::string, int> replies;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const size_t blank = line.rfind(' ');
        replies[line.substr(0, blank)] = std::stoi(line.substr(blank + 1));
    }
    std::set<std::string> kinds;
    for (const auto& [kind, n] : replies)
        kinds.insert(kind);
    // Nothing else is answered; anna is always taken.
    for (const std::string& kind : kinds)
        EXPECT_TRUE(kind == "rcpt anna@ship.example 250" || kind == "rcpt bob@ship.example 250" ||
                    kind == "rcpt bob@ship.example 550" || kind == "data 250" || kind == "data 554")
            << r.out;
    const int accepted = replies["data 250"];
    EXPECT_GT(accepted, 0) << r.out;
    EXPECT_GT(changes, 1);
    EXPECT_EQ(MailFiles(MailDir("anna")).size(), static_cast<size_t>(accepted)) << r.out;
    EXPECT_LE(MailFiles(MailDir("bob")).size(), static_cast<size_t>(accepted)) << r.out;
    // What the outbox holds, by the recipients it names.
    std::map<std::string, int> routedOut;
    for (const std::string& file : MailFiles(OutBox())) {
        const std::string text = testenv::ReadText(OutBox() + "/" + file);
        ++routedOut[text.substr(0, text.find('\n'))];
    }
    EXPECT_EQ(routedOut, (std::map<std::string, int>{})) << changes << " changes of the users\n" << r.out;
}

// The right to relay that a local sender gives a computer that may not
// relay is judged by the stores as they read now, as a connection that
// starts now judges it: the sender deleted meanwhile, its mail to an
// outside address is refused at its text; the users file unreadable (a
// folder in its place) meanwhile, whether the sender is still local cannot
// be told, and the mail is refused for now (its sender keeps it and tries
// again), never sent out on the strength of the names read at the
// greeting. Nothing reaches the outbox.
TEST_F(Sessions, ALocalSendersRightToRelayIsJudgedByTheStoresAsTheyReadNow)
{
    struct Case {
        const char* what;
        std::function<void()> change;
        const char* when;
        std::string replies;
    };
    auto removeAnna = [] { CInit().RemoveUser("anna"); };
    auto unreadableUsers = [] {
        std::filesystem::remove(Data() + "/users.ini");
        std::filesystem::create_directories(Data() + "/users.ini/in-the-way");
    };
    const std::vector<Case> cases = {
        {"the sender deleted", removeAnna, "data", "far@elsewhere.example 250\ndata 554\n"},
        {"the sender deleted, the users file then unreadable",
         [&] {
             removeAnna();
             unreadableUsers();
         },
         "data", "far@elsewhere.example 250\ndata 451\n"},
        {"the users file unreadable once the recipient was taken", unreadableUsers, "data",
         "far@elsewhere.example 250\ndata 451\n"},
        {"the users file unreadable before the recipient", unreadableUsers, "rcpt", "far@elsewhere.example 451\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::error_code ec;
        std::filesystem::remove_all(Data() + "/users.ini", ec);
        std::filesystem::remove_all(OutBox());
        SeedConfig();
        CSMTPServer server(IniPath());
        const std::string ready = testenv::Home() + "/ready", go = testenv::Home() + "/go";
        std::filesystem::remove(ready, ec);
        std::filesystem::remove(go, ec);
        testenv::RunResult r;
        std::thread client([&] {
            // Relay by domain (the default), from another computer.
            r = testenv::Python("mailservice/sessions.py", {"held", std::to_string(SmtpPort()), "127.0.0.2",
                                                             "anna@ship.example", ready, go, k.when,
                                                             "far@elsewhere.example"});
        });
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!testenv::Exists(ready) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        k.change();
        testenv::WriteText(go, "");
        client.join();
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, k.replies);
        EXPECT_TRUE(MailFiles(OutBox()).empty());
    }
    std::filesystem::remove_all(Data() + "/users.ini");
    SeedConfig();
}

TEST_F(Sessions, WithoutAliasAndListFilesNoNameIsAnAliasOrList)
{
    SeedConfig();
    // Pelmo.Ini names no alias or mailing-list file; the settings file
    // holds sections of those names.
    const std::string d = Data();
    testenv::WriteText(d + "/Pelmo.Ini",
                       "[All]\nMailPath=" + d + "/\nDomain0=" + kDomain +
                           "\nUsers=users.ini\nInboxName=OutBox\nTmpDir=tmp\n"
                           "[SMTP]\nSMTPLog=smtp.log\n");
    const std::string settings = fileutil::ToUtf8(GetRegistry().GetFilePath());
    const std::string saved = testenv::ReadText(settings);
    testenv::WriteText(settings, saved + "\n[Alias]\nghost=anna\n[MailingList]\nghost=1\n");
    CSMTPServer server(IniPath());
    Client c(SmtpPort());
    c.Line();
    c.Ask("HELO a\r\n");
    EXPECT_EQ(c.Ask("MAIL FROM:<x@far.example>\r\n"), "250 Ok\r\n");
    EXPECT_EQ(c.Ask("RCPT TO:<ghost@ship.example>\r\n"), "550 no such user here\r\n");
    EXPECT_EQ(c.Ask("RCPT TO:<anna@ship.example>\r\n"), "250 Ok\r\n");
    testenv::WriteText(settings, saved);
}

TEST_F(Sessions, ARefusedPasswordIsAnsweredOnlyAfterTheDelay)
{
    SeedConfig();
    constexpr int kDelayMs = 300;
    CServiceSession::SetFailedLoginDelayMs(kDelayMs);
    CPop3Server server(IniPath());
    const testenv::RunResult r =
        testenv::Python("mailservice/sessions.py", {"refused", std::to_string(Pop3Port()), "anna", "Pw-anna"});
    ASSERT_EQ(r.status, 0) << r.out;
    const size_t lf = r.out.find('\n');
    ASSERT_NE(lf, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(0, lf), "-ERR PASS not valid for USER.");
    EXPECT_GE(std::stoi(r.out.substr(lf + 1)), kDelayMs) << r.out;
}

TEST_F(Sessions, ARefusedLoginWaitingHoldsUpNoOtherLogin)
{
    SeedConfig();
    PutMail("bob", "5F000001001000001.Mail", "Subject: one\n\n1\n");
    CServiceSession::SetFailedLoginDelayMs(60 * 1000);
    CPop3Server server(IniPath());
    Client refused(Pop3Port());
    ASSERT_NO_FATAL_FAILURE(StartRefusedLogin(refused));

    // While the refused session waits, another logs in and is served.
    Client good(Pop3Port());
    good.Line();
    good.Ask("USER bob\r\n");
    EXPECT_EQ(good.Ask("PASS secret\r\n"), "+OK maildrop bob accepted.\r\n");
    EXPECT_EQ(good.Ask("STAT\r\n"), "+OK 1 19\r\n");
    EXPECT_EQ(refused.Line(0), "") << "the refusal came before the other session was served";
}

TEST_F(Sessions, StoppingTheServerEndsTheWaitOfARefusedLogin)
{
    SeedConfig();
    CServiceSession::SetFailedLoginDelayMs(10 * 60 * 1000);
    CPop3Server server(IniPath());
    Client refused(Pop3Port());
    ASSERT_NO_FATAL_FAILURE(StartRefusedLogin(refused));
    testenv::WaitForEnd(
        std::chrono::seconds(60), [&] { server.Stop(); }, "stopping the POP3 server while a refused login waits");
    EXPECT_FALSE(server.IsRunning());
    // The client still learns what became of its password.
    EXPECT_EQ(refused.Line(), "-ERR PASS not valid for USER.\r\n");
}

TEST_F(Sessions, PasswordGuessersFillingTheCapLetTheMailProgramInOnceTheyAreEnded)
{
    SeedConfig();
    GetRegistry().Assign(GetRegistry().poplog, false);
    // Each guesser writes guesses for minutes of waits; a session answers
    // only its first three.
    CServiceSession::SetFailedLoginDelayMs(200);
    CPop3Server server(IniPath());
    const std::string clients = std::to_string(CListener::kMaxSessions);
    const testenv::RunResult r = testenv::Python(
        "mailservice/sessions.py", {"guessers", std::to_string(Pop3Port()), "anna", "pw-anna", clients, "2000"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out,
              "served " + clients + "\nmail program +OK maildrop anna accepted.\n" + clients +
                  " +OK -ERR +OK -ERR +OK -ERR EOF\n");
}

TEST_F(Sessions, AMaildropHeldByAnotherSessionIsNoRefusedLogin)
{
    SeedConfig();
    CPop3Server server(IniPath());
    Client holder(Pop3Port());
    holder.Line();
    holder.Ask("USER bob\r\n");
    ASSERT_EQ(holder.Ask("PASS secret\r\n"), "+OK maildrop bob accepted.\r\n");

    // The rightful user keeps trying while the maildrop is held elsewhere.
    Client c(Pop3Port());
    c.Line();
    for (int i = 0; i < CServiceSession::kMaxFailedLogins; ++i) {
        c.Ask("USER bob\r\n");
        ASSERT_EQ(c.Ask("PASS secret\r\n"), "-ERR Maildrop already locked\r\n") << "try " << i + 1;
    }
    EXPECT_EQ(holder.Ask("QUIT\r\n"), "+OK ship.example POP3 service closing (0 msgs left), thank you.\r\n");
    ASSERT_TRUE(holder.ClosedByPeer());
    EXPECT_EQ(c.Ask("USER bob\r\n"), "+OK Username bob accepted, send PASS.\r\n");
    EXPECT_EQ(c.Ask("PASS secret\r\n"), "+OK maildrop bob accepted.\r\n");
}

// A client that asks again and again while a store or folder cannot be
// used (a flood written at once, as a script does) gets a few refusals for
// now, never counted as refused logins, and then its session ends: the
// rest of what it wrote is never answered, and what the session wrote to
// the log (at its fullest detail) stays a few lines. Fewer refusals leave
// the session serving.
TEST_F(Sessions, RefusalsForNowEndTheSessionAfterAFewAndKeepTheLogSmall)
{
    namespace fs = std::filesystem;
    constexpr int kFlood = 20000;
    const int few = CServiceSession::kMaxRefusalsForNow;
    const std::string noUsers = "-ERR Users cannot be checked now, try again later.\r\n";
    const std::string noPasswords = "-ERR Password cannot be checked now, try again later.\r\n";
    const std::string noMaildrop = "-ERR Maildrop cannot be used now, try again later.\r\n";
    const std::string userOk = "+OK Username anna accepted, send PASS.\r\n";
    const std::string later = "451 Requested action aborted: local error in processing\r\n";
    const std::string ok = "250 Ok\r\n";
    struct Case {
        std::string name;
        bool pop3;                        // else SMTP
        std::string shut;                 // a file of the data folder this program cannot read ("" none)
        std::string head;                 // what the client writes first (answered "250 Ok" line by line)
        std::string unit;                 // then again and again
        std::vector<std::string> replies; // to one unit
        std::string logLine;              // written once per refusal
        int units;                        // how often the unit is written
    };
    const std::string mailToAnna = "MAIL FROM:<x@far.example>\r\nRCPT TO:<anna@ship.example>\r\nDATA\r\n";
    const std::string sender = "HELO me\r\nMAIL FROM:<x@far.example>\r\n";
    const std::vector<Case> cases = {
        {"user names, users file shut",
         true,
         "users.ini",
         "",
         "USER anna\r\n",
         {noUsers},
         "POP: The user anna cannot be checked on socket [",
         kFlood},
        {"passwords, passwords file shut",
         true,
         "passwords.ini",
         "",
         "USER anna\r\nPASS pw-anna\r\n",
         {userOk, noPasswords},
         "POP: The password of anna cannot be checked on socket [",
         kFlood / 2},
        {"logins, maildrop a plain file",
         true,
         "",
         "",
         "USER anna\r\nPASS pw-anna\r\n",
         {userOk, noMaildrop},
         "POP: The maildrop of anna cannot be used: ",
         kFlood / 2},
        {"recipients, users file shut",
         false,
         "users.ini",
         sender,
         "RCPT TO:<anna@ship.example>\r\n",
         {later},
         "SMTP: The recipient <anna@ship.example> cannot be checked on socket [",
         kFlood},
        {"mails, mailbox folder a plain file",
         false,
         "",
         "HELO me\r\n",
         mailToAnna,
         {ok, ok, later},
         "SMTP: The mailbox folder of anna cannot be used: ",
         kFlood / 3},
        {"a few user names less one, users file shut",
         true,
         "users.ini",
         "",
         "USER anna\r\n",
         {noUsers},
         "POP: The user anna cannot be checked on socket [",
         few - 1},
        {"a few recipients less one, users file shut",
         false,
         "users.ini",
         sender,
         "RCPT TO:<anna@ship.example>\r\n",
         {later},
         "SMTP: The recipient <anna@ship.example> cannot be checked on socket [",
         few - 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SeedConfig();
        fs::remove_all(MailDir("anna"));
        if (k.shut.empty())
            testenv::WriteText(MailDir("anna"), "not a folder");
        const std::string logPath = Data() + (k.pop3 ? "/pop3.log" : "/smtp.log");
        std::string flood = k.head;
        for (int i = 0; i < k.units; ++i)
            flood += k.unit;
        const bool ends = k.units >= few;
        const std::optional<std::string> seen = WithoutFilePowers([&] {
            std::unique_ptr<CPop3Server> pop3;
            std::unique_ptr<CSMTPServer> smtp;
            if (k.pop3)
                pop3 = std::make_unique<CPop3Server>(IniPath());
            else
                smtp = std::make_unique<CSMTPServer>(IniPath());
            if (!k.shut.empty())
                fs::permissions(Data() + "/" + k.shut, fs::perms::none);
            Client c(k.pop3 ? Pop3Port() : SmtpPort());
            std::string got = c.Line(60000);
            // Written while the replies are read: the session may stop
            // reading long before the flood is through.
            std::thread writer([&] { c.Send(flood + (ends ? "" : "NOOP\r\n")); });
            const size_t head = static_cast<size_t>(std::count(k.head.begin(), k.head.end(), '\n'));
            const size_t expected = head + static_cast<size_t>(std::min(k.units, few)) * k.replies.size();
            for (size_t i = 0; i < expected; ++i)
                got += c.Line(60000);
            if (ends) {
                got += c.Line(60000); // nothing more: the session has ended
                got += c.ClosedByPeer(60000) ? "closed" : "open";
            } else {
                got += c.Line(60000); // the NOOP's answer
            }
            writer.join();
            return got;
        });
        if (!k.shut.empty())
            fs::permissions(Data() + "/" + k.shut, fs::perms::owner_read | fs::perms::owner_write);
        fs::remove_all(MailDir("anna"));
        ASSERT_TRUE(seen) << "the powers that pass file modes could not be dropped";

        std::string expect = k.pop3 ? "+OK ship.example Pelmo Pop3 4.09 POP3 service ready\r\n"
                                    : "220 ship.example Pelmo Smtp 4.09 SMTP service ready\r\n";
        for (char c : k.head)
            if (c == '\n')
                expect += ok;
        for (int i = 0; i < std::min(k.units, few); ++i)
            for (const std::string& r : k.replies)
                expect += r;
        expect += ends ? "closed" : (k.pop3 ? "+OK\r\n" : ok);
        EXPECT_EQ(*seen, expect);

        const std::string log = testenv::ReadText(logPath);
        size_t lines = 0;
        for (size_t at = log.find(k.logLine); at != std::string::npos; at = log.find(k.logLine, at + 1))
            ++lines;
        EXPECT_EQ(lines, static_cast<size_t>(std::min(k.units, few))) << log;
        EXPECT_EQ(log.find("refused logins"), std::string::npos) << log;
        EXPECT_EQ(log.find(" refusals for now, closing connection on socket [") != std::string::npos, ends) << log;
        EXPECT_LT(log.size(), 1000000u);
    }
}
