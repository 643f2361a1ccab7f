#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <unistd.h>

#include "localservers.h"
#include "mailservice/subaccounts.h"

using namespace mailtest;
using Pop3Server = ServerTest;

namespace {

struct Step {
    std::string send;
    std::string expect;
    bool multiline = false; // the reply goes on up to ".\r\n"
};

void RunTable(Client& c, const std::vector<Step>& steps)
{
    for (const Step& s : steps) {
        SCOPED_TRACE("sent: " + s.send);
        std::string got = c.Ask(s.send);
        if (s.multiline && got.rfind("+OK", 0) == 0)
            got += c.Multiline();
        EXPECT_EQ(got, s.expect);
    }
}

std::string Greeting() { return "+OK " + kDomain + " Pelmo Pop3 4.09 POP3 service ready\r\n"; }

// Three messages of anna; each value is {file text, size as sent}.
const std::map<std::string, std::pair<std::string, int>> kMessages = {
    {"5F000001001000001.Mail", {"Subject: a\n\nbody a\n", 22}},
    {"5F000002001000002.Mail", {"Subject: b\n\n.hidden\nx\n", 26}},
    {"5F000003001000003.Mail", {"Subject: c\r\nX: y\r\n\r\nbody\r\nmore", 32}},
};

// Message numbers by file name, as the server numbers them.
std::map<std::string, int> Numbers(Client& c)
{
    std::map<std::string, int> out;
    std::string list = c.Ask("UIDL\r\n");
    list += c.Multiline();
    for (const auto& [name, text] : kMessages) {
        const std::string id = name.substr(0, name.size() - 5);
        const size_t at = list.find(" " + id + "\r\n");
        if (at != std::string::npos)
            out[name] = std::stoi(list.substr(list.rfind('\n', at) + 1));
    }
    return out;
}

std::string Login(Client& c, const std::string& user, const std::string& pass)
{
    c.Line();
    c.Ask("USER " + user + "\r\n");
    return c.Ask("PASS " + pass + "\r\n");
}

// Every file and folder below HOME, for the check that nothing appeared.
std::set<std::string> Tree()
{
    std::set<std::string> out;
    for (auto& e : std::filesystem::recursive_directory_iterator(testenv::Home()))
        out.insert(e.path().string());
    return out;
}

} // namespace

TEST_F(Pop3Server, RepliesFollowTheStateTables)
{
    SeedConfig();
    for (const auto& [name, text] : kMessages)
        PutMail("anna", name, text.first);
    CPop3Server server(IniPath());
    ASSERT_TRUE(server.IsRunning());
    Client c(Pop3Port());
    ASSERT_EQ(c.Line(), Greeting());
    RunTable(c,
             {
                 {"STAT\r\n", "-ERR Command invalid in this state.\r\n"},
                 {"QUITX\r\n", "-ERR Command invalid in this state.\r\n"},
                 {"USER " + std::string(100000, 'a') + "\r\n", "-ERR Line too long.\r\n"},
                 {std::string("US\0R anna\r\n", 11), "-ERR Command invalid in this state.\r\n"},
                 {"PASS pw-anna\r\n", "-ERR Must send USER first.\r\n"},
                 {"USER nobody\r\n", "-ERR No such user here.\r\n"},
                 {"USER ANNA\r\n", "+OK Username ANNA accepted, send PASS.\r\n"},
                 {"USER anna\r\n", "-ERR Command invalid in this state.\r\n"},
                 {"PASS Pw-anna\r\n", "-ERR PASS not valid for USER.\r\n"},
                 {"PASS pw-anna\r\n", "-ERR Must send USER first.\r\n"},
                 {"user anna  \r\n", "+OK Username anna accepted, send PASS.\r\n"},
                 {"NOOP\r\n", "+OK\r\n"},
                 {"pass pw-anna \r\n", "+OK maildrop anna accepted.\r\n"},
                 {"NOOP\r\n", "+OK\r\n"},
                 {"USER anna\r\n", "-ERR Invalid Command.\r\n"},
                 {"PASS pw-anna\r\n", "-ERR Invalid Command.\r\n"},
                 {"CAPA\r\n", "-ERR Invalid Command.\r\n"},
                 // A command is its whole word, never a prefix of the line.
                 {"NOOPY\r\n", "-ERR Invalid Command.\r\n"},
                 {"RETRX 1\r\n", "-ERR Invalid Command.\r\n"},
                 {"STATS\r\n", "-ERR Invalid Command.\r\n"},
                 {"QUITX\r\n", "-ERR Invalid Command.\r\n"},
                 {"STAT\r\n", "+OK 3 80\r\n"},
                 {"LIST 4\r\n", "-ERR message 4 does not exist.\r\n"},
                 {"DELE 0\r\n", "-ERR message 0 does not exist.\r\n"},
                 {"DELE -1\r\n", "-ERR message -1 does not exist.\r\n"},
                 {"UIDL 5\r\n", "-ERR message 5 does not exist.\r\n"},
             });

    const std::map<std::string, int> n = Numbers(c);
    ASSERT_EQ(n.size(), 3u);
    const int a = n.at("5F000001001000001.Mail"), b = n.at("5F000002001000002.Mail"),
              cc = n.at("5F000003001000003.Mail");
    auto num = [](int i) { return std::to_string(i); };
    std::map<int, std::string> listing = {{a, num(a) + " 22\r\n"}, {b, num(b) + " 26\r\n"}, {cc, num(cc) + " 32\r\n"}};
    std::string fullList = "+OK scan listing follows.\r\n";
    for (auto& [k, v] : listing)
        fullList += v;
    fullList += ".\r\n";
    RunTable(
        c,
        {
            {"LIST\r\n", fullList, true},
            {"LIST " + num(cc) + "\r\n", "+OK " + num(cc) + " 32\r\n"},
            {"UIDL " + num(a) + "\r\n", "+OK " + num(a) + " 5F000001001000001\r\n"},
            // The message goes out as it is stored: CRLF line ends, a leading dot
            // doubled, the end line right after the last line.
            {"RETR " + num(b) + "\r\n", "+OK mail data follows.\r\nSubject: b\r\n\r\n..hidden\r\nx\r\n.\r\n", true},
            {"TOP " + num(cc) + " 0\r\n", "+OK mail data follows.\r\nSubject: c\r\nX: y\r\n\r\n.\r\n", true},
            {"TOP " + num(cc) + " 1\r\n", "+OK mail data follows.\r\nSubject: c\r\nX: y\r\n\r\nbody\r\n.\r\n", true},
            {"TOP " + num(cc) + " -1\r\n", "+OK mail data follows.\r\nSubject: c\r\nX: y\r\n\r\nbody\r\nmore\r\n.\r\n",
             true},
            {"DELE " + num(b) + "\r\n", "+OK message " + num(b) + " deleted.\r\n"},
            {"DELE " + num(b) + "\r\n", "-ERR message " + num(b) + " already deleted.\r\n"},
            {"STAT\r\n", "+OK 2 54\r\n"},
            {"LIST " + num(b) + "\r\n", "-ERR message " + num(b) + " is deleted.\r\n"},
            {"UIDL " + num(b) + "\r\n", "-ERR message " + num(b) + " is deleted.\r\n"},
            {"RETR " + num(b) + "\r\n", "-ERR message " + num(b) + " deleted.\r\n"},
            {"TOP " + num(b) + " 0\r\n", "-ERR message " + num(b) + " deleted.\r\n"},
            {"RSET\r\n", "+OK maildrop has 3 messages.\r\n"},
            {"STAT\r\n", "+OK 3 80\r\n"},
            {"DELE " + num(a) + "\r\n", "+OK message " + num(a) + " deleted.\r\n"},
            {"XYZZY\r\n", "-ERR Invalid Command.\r\n"},
        });
    // A message whose file has gone is refused before any data.
    std::filesystem::remove(MailDir("anna") + "/5F000003001000003.Mail");
    RunTable(c,
             {
                 {"RETR " + num(cc) + "\r\n", "-ERR message " + num(cc) + " does not exist.\r\n"},
                 {"TOP " + num(cc) + " 0\r\n", "-ERR message " + num(cc) + " does not exist.\r\n"},
                 {"QUIT\r\n", "+OK ship.example POP3 service closing (2 msgs left), thank you.\r\n"},
             });
    EXPECT_TRUE(c.ClosedByPeer());
    EXPECT_EQ(MailFiles(MailDir("anna")), std::vector<std::string>{"5F000002001000002.Mail"});

    // With one message, RSET says "message" and a connection that breaks off
    // deletes nothing.
    {
        Client d(Pop3Port());
        EXPECT_EQ(Login(d, "anna", "pw-anna"), "+OK maildrop anna accepted.\r\n");
        EXPECT_EQ(d.Ask("DELE 1\r\n"), "+OK message 1 deleted.\r\n");
        EXPECT_EQ(d.Ask("RSET\r\n"), "+OK maildrop has 1 message.\r\n");
        EXPECT_EQ(d.Ask("DELE 1\r\n"), "+OK message 1 deleted.\r\n");
    }
    {
        Client e(Pop3Port());
        EXPECT_EQ(Login(e, "anna", "pw-anna"), "+OK maildrop anna accepted.\r\n");
        EXPECT_EQ(e.Ask("STAT\r\n"), "+OK 1 26\r\n");
        EXPECT_EQ(e.Ask("QUIT\r\n"), "+OK ship.example POP3 service closing (1 msgs left), thank you.\r\n");
    }

    server.Stop();
    const std::string log = testenv::ReadText(Data() + "/pop3.log");
    EXPECT_EQ(log.find("pw-anna"), std::string::npos) << "a password reached the log";
    EXPECT_NE(log.find("Got PASS\n"), std::string::npos);
}

TEST_F(Pop3Server, PasswordsAndUserNames)
{
    SeedConfig();
    // carol is a user without an entry in the passwords file.
    testenv::WriteText(Data() + "/users.ini", "[User]\nCount=4\nUser0=anna\nUser1=Bob\nUser3=carol\n");
    {
        CSubAccounts store;
        ASSERT_TRUE(store.Add("anna", "deck", "deck-pw"));
        ASSERT_TRUE(store.Save());
    }
    PutMail("anna/deck", "5F000001001000009.Mail", "Subject: crew\n\nhi\n");
    CPop3Server server(IniPath());
    const std::set<std::string> before = Tree();

    struct Case {
        std::string user, pass, userReply, passReply;
    };
    const std::vector<Case> cases = {
        {"carol", "=+=", "+OK Username carol accepted, send PASS.\r\n", "-ERR PASS not valid for USER.\r\n"},
        {"carol", "", "+OK Username carol accepted, send PASS.\r\n", "-ERR PASS not valid for USER.\r\n"},
        {"bob", "secret", "+OK Username bob accepted, send PASS.\r\n", "+OK maildrop bob accepted.\r\n"},
        {"bob", "", "+OK Username bob accepted, send PASS.\r\n", "-ERR PASS not valid for USER.\r\n"},
        {"anna+deck", "deck-pw", "+OK Username anna+deck accepted, send PASS.\r\n",
         "+OK maildrop anna+deck accepted.\r\n"},
        // A sub-account has its own password only.
        {"anna+deck", "pw-anna", "+OK Username anna+deck accepted, send PASS.\r\n",
         "-ERR PASS not valid for USER.\r\n"},
        {"Anna+Deck", "deck-pw", "-ERR No such user here.\r\n", ""},
        {"=+=", "=+=", "-ERR No such user here.\r\n", ""},
        {"../../etc", "x", "-ERR No such user here.\r\n", ""},
        {"..", "x", "-ERR No such user here.\r\n", ""},
        {"anna/../bob", "secret", "-ERR No such user here.\r\n", ""},
        {"anna+../../x", "x", "-ERR No such user here.\r\n", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.user + " / " + k.pass);
        Client c(Pop3Port());
        ASSERT_EQ(c.Line(), Greeting());
        EXPECT_EQ(c.Ask("USER " + k.user + "\r\n"), k.userReply);
        if (!k.passReply.empty()) {
            EXPECT_EQ(c.Ask("PASS " + k.pass + "\r\n"), k.passReply);
        }
    }
    // The sub-account sees its own folder.
    Client c(Pop3Port());
    ASSERT_EQ(Login(c, "anna+deck", "deck-pw"), "+OK maildrop anna+deck accepted.\r\n");
    EXPECT_EQ(c.Ask("STAT\r\n"), "+OK 1 21\r\n");
    c.Ask("QUIT\r\n");

    // Nothing appeared but state files, mailbox folders and the log.
    for (const std::string& p : Tree()) {
        if (!before.count(p)) {
            EXPECT_TRUE(p.ends_with(".pop.st") || p.ends_with("/bob")) << p;
        }
    }
}

// A user whose passwords entry is empty (a fresh install before the
// provider password is typed) has no password that opens the mailbox:
// nothing, a blank or the placeholder are all refused, and the log says why.
TEST_F(Pop3Server, AUserWithAnEmptyPasswordCannotLogIn)
{
    SeedConfig();
    testenv::WriteText(Data() + "/users.ini", "[User]\nCount=3\nUser0=anna\nUser1=Bob\nUser2=Captain\n");
    testenv::WriteText(Data() + "/passwords.ini", "[Passwords]\nanna=pw-anna\nbob=secret\ncaptain=\n");
    PutMail("captain", "5F000001001000001.Mail", "Subject: private\n\nfor the captain\n");
    CPop3Server server(IniPath());
    for (const char* pass : {"PASS\r\n", "PASS \r\n", "PASS  \r\n", "PASS \t\r\n", "PASS =+=\r\n"}) {
        SCOPED_TRACE(pass);
        Client c(Pop3Port());
        ASSERT_EQ(c.Line(), Greeting());
        EXPECT_EQ(c.Ask("USER Captain\r\n"), "+OK Username Captain accepted, send PASS.\r\n");
        EXPECT_EQ(c.Ask(pass), "-ERR PASS not valid for USER.\r\n");
        EXPECT_EQ(c.Ask("STAT\r\n").rfind("-ERR", 0), 0u);
    }
    EXPECT_NE(testenv::ReadText(Data() + "/pop3.log").find("POP: Captain has no password yet; its login is refused"),
              std::string::npos)
        << testenv::ReadText(Data() + "/pop3.log");
    // A user with a password still logs in.
    Client c(Pop3Port());
    EXPECT_EQ(Login(c, "bob", "secret"), "+OK maildrop bob accepted.\r\n");
}

// Logins written all at once, as a password guesser does: a session
// answers up to its third refused login (an unknown user name or a wrong
// password) and then closes the connection; fewer, followed by the right
// password, still log in.
TEST_F(Pop3Server, ASessionEndsAfterItsThirdRefusedLogin)
{
    SeedConfig();
    CPop3Server server(IniPath());
    const std::string ok = "+OK Username anna accepted, send PASS.\r\n";
    const std::string wrong = "-ERR PASS not valid for USER.\r\n";
    const std::string unknown = "-ERR No such user here.\r\n";
    const std::string noUser = "-ERR Must send USER first.\r\n";
    const std::string in = "+OK maildrop anna accepted.\r\n";
    auto times = [](int n, const std::string& s) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += s;
        return out;
    };
    const std::string guess = "USER anna\r\nPASS guess\r\n";
    const std::string right = "USER anna\r\nPASS pw-anna\r\n";

    struct Case {
        const char* what;
        std::string sent; // in one write
        std::vector<std::string> replies;
        bool closed; // after the replies; else the session serves on
    };
    const std::vector<Case> cases = {
        {"wrong passwords", times(1000, guess), {ok, wrong, ok, wrong, ok, wrong}, true},
        {"unknown users",
         times(1000, "USER nobody\r\nPASS guess\r\n"),
         {unknown, noUser, unknown, noUser, unknown},
         true},
        {"both", "USER nobody\r\nPASS guess\r\n" + times(1000, guess), {unknown, noUser, ok, wrong, ok, wrong}, true},
        {"one wrong password, then the right one", guess + right, {ok, wrong, ok, in}, false},
        {"two wrong passwords, then the right one", times(2, guess) + right, {ok, wrong, ok, wrong, ok, in}, false},
        {"two unknown users, then the right password",
         times(2, "USER nobody\r\n") + right,
         {unknown, unknown, ok, in},
         false},
        // A PASS before any USER is out of sequence: no login was tried.
        {"passwords without a user",
         times(5, "PASS guess\r\n") + right,
         {noUser, noUser, noUser, noUser, noUser, ok, in},
         false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Client c(Pop3Port());
        ASSERT_EQ(c.Line(), Greeting());
        ASSERT_TRUE(c.Send(k.sent));
        for (const std::string& reply : k.replies)
            EXPECT_EQ(c.Line(60000), reply);
        if (k.closed) {
            EXPECT_EQ(c.Line(60000), "") << "a reply after the last refusal";
            EXPECT_TRUE(c.ClosedByPeer(0));
        } else {
            EXPECT_EQ(c.Ask("STAT\r\n"), "+OK 0 0\r\n");
            c.Ask("QUIT\r\n");
            EXPECT_TRUE(c.ClosedByPeer(60000));
        }
    }
}

// A file the login reads that exists and cannot be read (the users file,
// the sub-account store, the mail-server configuration, the passwords file)
// answers the login with a temporary refusal, never "No such user here" or
// "PASS not valid", and the log says which file and why. Such a refusal is
// no refused login: three of them in a row leave the session open.
TEST_F(Pop3Server, AStoreThatCannotBeReadRefusesTheLoginForNowAndCountsNone)
{
    SeedConfig();
    AddSubAccount("anna", "deck", "deck-pw");
    const std::string noUsers = "-ERR Users cannot be checked now, try again later.\r\n";
    const std::string noPasswords = "-ERR Password cannot be checked now, try again later.\r\n";
    const std::string ok = "+OK Username anna accepted, send PASS.\r\n";
    struct Case {
        std::string name, file, login;
        std::vector<std::string> replies; // for one login
        std::string line;
    };
    const std::vector<Case> cases = {
        {"users file", "users.ini", "USER anna\r\n", {noUsers}, "POP: The user anna cannot be checked on socket ["},
        {"sub-account store",
         "xsubacc.dat",
         "USER anna+deck\r\n",
         {noUsers},
         "POP: The user anna+deck cannot be checked on socket ["},
        {"mail-server configuration",
         "Pelmo.Ini",
         "USER anna\r\n",
         {noUsers},
         "POP: The user anna cannot be checked on socket ["},
        {"passwords file",
         "passwords.ini",
         "USER anna\r\nPASS pw-anna\r\n",
         {ok, noPasswords},
         "POP: The password of anna cannot be checked on socket ["},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string file = Data() + "/" + k.file;
        const std::optional<std::string> replies = TalkWhileUnreadable<CPop3Server>(file, [&] {
            Client c(Pop3Port());
            c.Line();
            std::string got;
            c.Send(k.login + k.login + k.login + "NOOP\r\n");
            for (size_t i = 0; i < 3 * k.replies.size() + 1; ++i)
                got += c.Line(60000);
            c.Ask("QUIT\r\n");
            return got;
        });
        ASSERT_TRUE(replies) << "the powers that pass file modes could not be dropped";
        std::string expect;
        for (int i = 0; i < 3; ++i)
            for (const std::string& r : k.replies)
                expect += r;
        EXPECT_EQ(*replies, expect + "+OK\r\n");
        const std::string log = testenv::ReadText(Data() + "/pop3.log");
        EXPECT_NE(log.find(k.line), std::string::npos) << log;
        EXPECT_NE(log.find("]: " + file + ": Permission denied\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("refused logins"), std::string::npos) << log;
    }
}

// A maildrop that cannot be used (a symbolic link, a plain file, a folder
// this program may not read) refuses the login for now, the log naming the
// folder and why, instead of showing an empty mailbox; such a refusal is no
// refused login. A maildrop not yet made is an empty mailbox.
TEST_F(Pop3Server, AMaildropThatCannotBeUsedRefusesTheLoginForNow)
{
    namespace fs = std::filesystem;
    SeedConfig();
    const std::string elsewhere = testenv::Home() + "/elsewhere";
    const std::string in = "+OK Username anna accepted, send PASS.\r\n";
    const std::string later = "-ERR Maildrop cannot be used now, try again later.\r\n";
    struct Case {
        std::string name;
        std::function<void()> spoil;
        std::string why; // empty: the login is taken
    };
    const std::vector<Case> cases = {
        {"a symbolic link", [&] { fs::create_directory_symlink(elsewhere, MailDir("anna")); }, "it is a symbolic link"},
        {"a plain file", [] { testenv::WriteText(MailDir("anna"), "not a folder"); }, "it is not a folder"},
        {"a folder shut to this program",
         [] {
             PutMail("anna", "5F000001001000001.Mail", "Subject: a\n\nbody a\n");
             fs::permissions(MailDir("anna"), fs::perms::none);
         },
         "it cannot be read: Permission denied"},
        {"not yet made", [] {}, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        fs::remove_all(elsewhere);
        fs::create_directories(elsewhere);
        testenv::WriteText(elsewhere + "/5F000002001000002.Mail", "Subject: b\n\nbody b\n");
        fs::remove_all(MailDir("anna"));
        k.spoil();
        const std::optional<std::string> replies = WithoutFilePowers([&] {
            CPop3Server server(IniPath());
            Client c(Pop3Port());
            c.Line();
            const std::string login = "USER anna\r\nPASS pw-anna\r\n";
            std::string got;
            if (k.why.empty()) {
                c.Send(login + "STAT\r\n");
                for (int i = 0; i < 3; ++i)
                    got += c.Line(60000);
            } else {
                c.Send(login + login + login + "NOOP\r\n");
                for (int i = 0; i < 7; ++i)
                    got += c.Line(60000);
            }
            c.Ask("QUIT\r\n");
            return got;
        });
        if (fs::is_directory(fs::symlink_status(MailDir("anna"))))
            fs::permissions(MailDir("anna"), fs::perms::owner_all);
        ASSERT_TRUE(replies) << "the powers that pass file modes could not be dropped";
        const std::string log = testenv::ReadText(Data() + "/pop3.log");
        if (k.why.empty()) {
            EXPECT_EQ(*replies, in + "+OK maildrop anna accepted.\r\n+OK 0 0\r\n");
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(MailDir("anna"))));
        } else {
            EXPECT_EQ(*replies, in + later + in + later + in + later + "+OK\r\n");
            EXPECT_NE(log.find("POP: The maildrop of anna cannot be used: " + MailDir("anna") + ": " + k.why +
                               "; sent ERR to PASS on socket ["),
                      std::string::npos)
                << log;
        }
        EXPECT_EQ(MailFiles(elsewhere).size(), 1u);
    }
    fs::remove_all(MailDir("anna"));
}

// A QUIT whose deletions failed (a maildrop that can be read and not
// written) answers "-ERR some deleted messages not removed", so that the
// mail program does not take the messages for removed and fetch them again
// as new; the log names each file and why. Checked with poplib, run as a
// user whom the folder's mode shuts out; once the folder can be written, the
// same QUIT removes them.
TEST_F(Pop3Server, AQuitWhoseDeletionsFailedSaysSoAndTheLogNamesTheFiles)
{
    namespace fs = std::filesystem;
    SeedConfig();
    fs::remove_all(MailDir("anna"));
    const std::string first = PutMail("anna", "5F000001001000001.Mail", "Subject: a\n\nbody a\n");
    const std::string second = PutMail("anna", "5F000002001000002.Mail", "Subject: b\n\nbody b\n");
    const std::string fetch = "import poplib,sys\n"
                              "p=poplib.POP3('127.0.0.1',int(sys.argv[1]),timeout=60)\n"
                              "p.user('anna'); p.pass_('pw-anna')\n"
                              "n=len(p.list()[1])\n"
                              "for i in range(1,n+1): p.retr(i); p.dele(i)\n"
                              "try:\n"
                              "  print(n, p.quit().decode())\n"
                              "except poplib.error_proto as e:\n"
                              "  print(n, e.args[0].decode())\n";
    auto run = [&] {
        CPop3Server server(IniPath());
        const testenv::RunResult r = testenv::PythonCode(fetch, {std::to_string(Pop3Port())});
        return std::to_string(r.status) + " " + r.out;
    };
    fs::permissions(MailDir("anna"), fs::perms::owner_read | fs::perms::owner_exec);
    const std::optional<std::string> shut = WithoutFilePowers(run);
    fs::permissions(MailDir("anna"), fs::perms::owner_all);
    ASSERT_TRUE(shut) << "the powers that pass file modes could not be dropped";
    EXPECT_EQ(*shut, "0 2 -ERR some deleted messages not removed\n");
    const std::string log = testenv::ReadText(Data() + "/pop3.log");
    for (const std::string& file : {first, second})
        EXPECT_NE(log.find("POP: Error deleting: " + file + ": Permission denied..\n"), std::string::npos) << log;
    EXPECT_EQ(MailFiles(MailDir("anna")).size(), 2u);

    EXPECT_EQ(run(), "0 2 +OK ship.example POP3 service closing (0 msgs left), thank you.\n");
    EXPECT_EQ(MailFiles(MailDir("anna")), std::vector<std::string>{});
}

TEST_F(Pop3Server, StateFileAcrossTwoSessions)
{
    SeedConfig();
    CPop3Server server(IniPath());
    const std::string stateFile = Data() + "/tmp/bob.127.0.0.1.pop.st";

    // First session: bob's folder is empty at login, so no state file.
    Client first(Pop3Port());
    ASSERT_EQ(Login(first, "bob", "secret"), "+OK maildrop bob accepted.\r\n");
    EXPECT_EQ(first.Ask("STAT\r\n"), "+OK 0 0\r\n");
    EXPECT_FALSE(testenv::Exists(stateFile));

    // Mail arrives; the maildrop was empty, so the next reload takes the
    // folder and writes the state file.
    PutMail("bob", "5F000001001000001.Mail", "Subject: one\n\n1\n");
    PutMail("bob", "5F000002001000002.Mail", "Subject: two\n\n22\n");
    EXPECT_EQ(first.Ask("STAT\r\n"), "+OK 2 39\r\n");
    ASSERT_TRUE(testenv::Exists(stateFile));
    // The record layout, read with Python's struct.
    const testenv::RunResult r = testenv::PythonCode("import struct,sys\n"
                                                     "d=open(sys.argv[1],'rb').read()\n"
                                                     "n,=struct.unpack('<i',d[:4])\n"
                                                     "assert len(d)==4+n*1036\n"
                                                     "for i in range(n):\n"
                                                     "  rec=d[4+i*1036:4+(i+1)*1036]\n"
                                                     "  name=rec[2:1026].rstrip(b'\\0').decode()\n"
                                                     "  size,dele=struct.unpack('<ii',rec[1028:1036])\n"
                                                     "  print(name,size,dele)\n",
                                                     {stateFile});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("5F000001001000001.Mail 19 0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("5F000002001000002.Mail 20 0\n"), std::string::npos) << r.out;
    EXPECT_EQ(first.Ask("QUIT\r\n"), "+OK ship.example POP3 service closing (2 msgs left), thank you.\r\n");

    // The next login of bob from that address deletes and rewrites it, and
    // deletes one of the messages.
    std::filesystem::remove(MailDir("bob") + "/5F000002001000002.Mail");
    Client second(Pop3Port());
    ASSERT_EQ(Login(second, "Bob", "secret"), "+OK maildrop Bob accepted.\r\n");
    EXPECT_EQ(second.Ask("STAT\r\n"), "+OK 1 19\r\n");
    EXPECT_EQ(testenv::ReadText(stateFile).size(), 4u + 1036u);
    EXPECT_EQ(second.Ask("DELE 1\r\n"), "+OK message 1 deleted.\r\n");
    EXPECT_EQ(second.Ask("QUIT\r\n"), "+OK ship.example POP3 service closing (0 msgs left), thank you.\r\n");
    EXPECT_TRUE(MailFiles(MailDir("bob")).empty());

    // A damaged state file is not used: wrong count, or a name that leaves
    // the folder.
    std::string bad(4 + 1036, '\0');
    bad[0] = 1;
    const std::string evil = "../anna/5F000009001000009.Mail";
    bad.replace(6, evil.size(), evil);
    bad[4 + 1028] = 10;
    PutMail("anna", "5F000009001000009.Mail", "Subject: not bob's\n\n");
    for (const std::string& content : {bad, std::string("\x05\0\0\0", 4) + bad.substr(4)}) {
        Client third(Pop3Port());
        ASSERT_EQ(Login(third, "bob", "secret"), "+OK maildrop bob accepted.\r\n");
        testenv::WriteText(stateFile, content);
        EXPECT_EQ(third.Ask("STAT\r\n"), "+OK 0 0\r\n");
        EXPECT_EQ(third.Ask("RETR 1\r\n"), "-ERR message 1 does not exist.\r\n");
    }
}

// The state file of an earlier session that a login cannot delete (a
// temporary folder that cannot be written) lists messages already fetched
// and removed: the maildrop is the folder as it is, so that new mail is
// offered and no removed message is, whether the folder holds mail at the
// login or gets it later in the session.
TEST_F(Pop3Server, AStateFileALoginCannotDeleteIsNotReadBack)
{
    namespace fs = std::filesystem;
    SeedConfig();
    const std::string stateFile = Data() + "/tmp/bob.127.0.0.1.pop.st";
    const std::string fresh = "5F000003001000003.Mail";
    struct Case {
        std::string name;
        bool mailAtLogin;
    };
    for (const Case& k : {Case{"new mail waits at the login", true}, Case{"new mail comes after the login", false}}) {
        SCOPED_TRACE(k.name);
        fs::remove_all(MailDir("bob"));
        PutMail("bob", "5F000001001000001.Mail", "Subject: one\n\n1\n");
        PutMail("bob", "5F000002001000002.Mail", "Subject: two\n\n22\n");
        {
            CPop3Server server(IniPath());
            Client c(Pop3Port());
            ASSERT_EQ(Login(c, "bob", "secret"), "+OK maildrop bob accepted.\r\n");
            EXPECT_EQ(c.Ask("DELE 1\r\n"), "+OK message 1 deleted.\r\n");
            EXPECT_EQ(c.Ask("DELE 2\r\n"), "+OK message 2 deleted.\r\n");
            EXPECT_EQ(c.Ask("QUIT\r\n"), "+OK ship.example POP3 service closing (0 msgs left), thank you.\r\n");
        }
        ASSERT_TRUE(testenv::Exists(stateFile));
        ASSERT_TRUE(MailFiles(MailDir("bob")).empty());
        if (k.mailAtLogin)
            PutMail("bob", fresh, "Subject: three\n\n333\n");

        fs::permissions(Data() + "/tmp", fs::perms::owner_read | fs::perms::owner_exec);
        const std::optional<std::string> seen = WithoutFilePowers([&] {
            CPop3Server server(IniPath());
            Client c(Pop3Port());
            std::string got = Login(c, "bob", "secret");
            if (!k.mailAtLogin) {
                got += c.Ask("STAT\r\n");
                PutMail("bob", fresh, "Subject: three\n\n333\n");
            }
            got += c.Ask("STAT\r\n");
            got += c.Ask("RETR 1\r\n");
            got += c.Multiline();
            c.Ask("QUIT\r\n");
            return got;
        });
        fs::permissions(Data() + "/tmp", fs::perms::owner_all);
        ASSERT_TRUE(seen) << "the powers that pass file modes could not be dropped";
        EXPECT_EQ(*seen, std::string("+OK maildrop bob accepted.\r\n") + (k.mailAtLogin ? "" : "+OK 0 0\r\n") +
                             "+OK 1 23\r\n+OK mail data follows.\r\nSubject: three\r\n\r\n333\r\n.\r\n");
        EXPECT_EQ(MailFiles(MailDir("bob")), std::vector<std::string>{fresh});
        const std::string log = testenv::ReadText(Data() + "/pop3.log");
        EXPECT_NE(log.find("POP: The state file " + stateFile + " cannot be deleted: Permission denied"),
                  std::string::npos)
            << log;
    }
}

TEST_F(Pop3Server, MessageThatCannotBeReadIsNeverEndedAsComplete)
{
    SeedConfig();
    for (const auto& [name, text] : kMessages)
        PutMail("anna", name, text.first);
    CPop3Server server(IniPath());
    ASSERT_TRUE(server.IsRunning());
    Client c(Pop3Port());
    ASSERT_EQ(Login(c, "anna", "pw-anna"), "+OK maildrop anna accepted.\r\n");
    const std::map<std::string, int> numbers = Numbers(c);
    const std::string name = kMessages.begin()->first;
    // The file is replaced by something that opens but cannot be read.
    std::filesystem::remove(MailDir("anna") + "/" + name);
    std::filesystem::create_directory(MailDir("anna") + "/" + name);
    ASSERT_TRUE(c.Send("RETR " + std::to_string(numbers.at(name)) + "\r\n"));
    std::string got;
    for (std::string line = c.Line(3000); !line.empty(); line = c.Line(3000))
        got += line;
    EXPECT_EQ(got.find("\r\n.\r\n"), std::string::npos) << got;
    EXPECT_NE(got, "+OK mail data follows.\r\n.\r\n");
    EXPECT_TRUE(c.ClosedByPeer());
}

TEST_F(Pop3Server, MessagesAreNumberedInArrivalOrder)
{
    SeedConfig();
    std::filesystem::remove_all(MailDir("anna"));
    // Names begin with the arrival time; the folder lists files in an order
    // of its own.
    std::string expect, ids;
    for (int i = 1; i <= 12; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "5F0000%02X0A1%06X.Mail", i, i);
        PutMail("anna", name, "Subject: mail " + std::to_string(i) + "\n\nx\n");
        expect += "Subject: mail " + std::to_string(i) + "\n";
        ids += std::string(name, 17) + (i < 12 ? " " : "\n");
    }
    CPop3Server server(IniPath());
    const testenv::RunResult r =
        testenv::PythonCode("import poplib,sys\n"
                            "p=poplib.POP3('127.0.0.1',int(sys.argv[1]),timeout=30)\n"
                            "p.user('anna'); p.pass_('pw-anna')\n"
                            "for n in range(1,len(p.list()[1])+1):\n"
                            "  print([l.decode() for l in p.retr(n)[1] if l.startswith(b'Subject:')][0])\n"
                            "print(' '.join(x.decode().split()[1] for x in p.uidl()[1]))\n"
                            "p.quit()\n",
                            {std::to_string(Pop3Port())});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, expect + ids);
    std::filesystem::remove_all(MailDir("anna"));
}

TEST_F(Pop3Server, SessionWithoutAPeerAddressWritesNoStateFile)
{
    SeedConfig();
    std::filesystem::remove_all(MailDir("bob"));
    PutMail("bob", "5F000001001000001.Mail", "Subject: one\n\n1\n");
    // A session over a socket pair has no IPv4 peer, like a client that has
    // gone before its pipelined commands are handled.
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const std::string commands = "USER bob\r\nPASS secret\r\nSTAT\r\nQUIT\r\n";
    ASSERT_EQ(::write(fds[1], commands.data(), commands.size()), static_cast<ssize_t>(commands.size()));
    ::shutdown(fds[1], SHUT_WR);
    CPop3Server::ServeConnection(fds[0], IniPath());
    std::string replies;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[1], buf, sizeof buf)) > 0;)
        replies.append(buf, static_cast<size_t>(n));
    ::close(fds[1]);
    EXPECT_NE(replies.find("+OK maildrop bob accepted.\r\n+OK 1 19\r\n+OK ship.example POP3 service closing"),
              std::string::npos)
        << replies;
    for (const std::string& f : testenv::ListFiles(Data() + "/tmp"))
        EXPECT_NE(f, "bob..pop.st");
    std::filesystem::remove_all(MailDir("bob"));
}

// A message of one line of 20 MB, and a header line of 3 MB, comes back by
// RETR and TOP (read with poplib) byte for byte: the server sends each line
// in pieces, stuffs a dot only at the start of a real line, keeps a CR LF
// whose two bytes fall into two reads of the file, and TOP counts lines,
// not pieces.
TEST_F(Pop3Server, MessageOfOneHugeLineComesBackWholeByRetrAndTop)
{
    SeedConfig();
    std::filesystem::remove_all(MailDir("anna"));
    std::string text = "Subject: huge\r\nX-Long: " + std::string(3 << 20, 'h') + "\r\n\r\n";
    text += std::string(65535 - text.size() % 65536, 'p') + "\r\n";
    text += std::string(20 << 20, '.') + "\r\n.next\rlone\nlast line without an end";
    const std::string file = PutMail("anna", "5F000001001000001.Mail", text);
    CPop3Server server(IniPath());
    const testenv::RunResult r =
        testenv::PythonCode("import poplib,re,sys\n"
                            "poplib._MAXLINE=1<<30\n"
                            "data=open(sys.argv[2],'rb').read()\n"
                            "lines=re.split(rb'\\r\\n|\\r|\\n',data)\n"
                            "end=lines.index(b'')\n"
                            "head,body=lines[:end+1],lines[end+1:]\n"
                            "p=poplib.POP3('127.0.0.1',int(sys.argv[1]),timeout=120)\n"
                            "p.user('anna'); p.pass_('pw-anna')\n"
                            "def show(name,got,want):\n"
                            "  print(name,'ok' if got==want else 'got %d lines %s'%(len(got),[len(l) for l in got]))\n"
                            "show('retr',p.retr(1)[1],lines)\n"
                            "show('top0',p.top(1,0)[1],head)\n"
                            "show('top2',p.top(1,2)[1],head+body[:2])\n"
                            "show('top9',p.top(1,9)[1],lines)\n"
                            "p.quit()\n",
                            {std::to_string(Pop3Port()), file});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "retr ok\ntop0 ok\ntop2 ok\ntop9 ok\n");
    std::filesystem::remove_all(MailDir("anna"));
}

// A process killed while a login wrote its state file leaves the temporary
// file of that write behind: the server's start removes it when the process
// that wrote it is gone, and leaves alone every other file, also that of a
// writer that still runs.
TEST_F(Pop3Server, StartRemovesStateFileWritesLeftByAKilledProcess)
{
    SeedConfig();
    const pid_t dead = ::fork();
    if (dead == 0)
        ::_exit(0);
    ASSERT_GT(dead, 0);
    ASSERT_EQ(testenv::WaitChild(dead, 30000), 0);
    const pid_t live = ::fork();
    if (live == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(live, 0);
    const std::string tmp = Data() + "/tmp/";
    auto name = [](const std::string& target, pid_t pid, const std::string& n) {
        return target + "." + std::to_string(pid) + "-" + n + ".tmp";
    };
    struct Case {
        std::string name;
        bool removed;
    };
    const std::vector<Case> cases = {
        {name("bob.127.0.0.1.pop.st", dead, "3"), true},
        {name("anna.10.0.0.2.pop.st", ::getpid(), "999999"), true}, // an earlier process of the same number
        {name("bob.127.0.0.1.pop.st", live, "0"), false},
        {"bob.127.0.0.1.pop.st", false},
        {name("Pelmo.Ini", dead, "0"), false},
        {"bob.127.0.0.1.pop.st." + std::to_string(dead) + ".tmp", false},
        {name("bob.127.0.0.1.pop.st", dead, ""), false},
    };
    for (const Case& c : cases)
        testenv::WriteText(tmp + c.name, "left");
    {
        CPop3Server server(IniPath());
        ASSERT_TRUE(server.IsRunning());
    }
    for (const Case& c : cases) {
        EXPECT_EQ(testenv::Exists(tmp + c.name), !c.removed) << c.name;
        std::filesystem::remove(tmp + c.name);
    }
    ::kill(live, SIGKILL);
    testenv::WaitChild(live, 30000);
}

// A login is checked against the users and passwords as they are when it
// is sent, not as they were when the connection opened: a password
// changed because it leaked, or a user deleted and given anew to someone
// else, opens nothing to a connection that was left open before.
TEST_F(Pop3Server, ALoginIsCheckedAgainstTheStoresAsTheyAreNow)
{
    struct Case {
        const char* what;
        std::string users, passwords; // written once the connection is open
        std::string user, pass, userReply, passReply;
    };
    const std::string bothUsers = "[User]\nCount=2\nUser0=anna\nUser1=Bob\n";
    const std::vector<Case> cases = {
        {"the old password after a change", bothUsers, "[Passwords]\nanna=pw-anna\nbob=renewed\n", "bob", "secret",
         "+OK Username bob accepted, send PASS.\r\n", "-ERR PASS not valid for USER.\r\n"},
        {"the new password after a change", bothUsers, "[Passwords]\nanna=pw-anna\nbob=renewed\n", "bob", "renewed",
         "+OK Username bob accepted, send PASS.\r\n", "+OK maildrop bob accepted.\r\n"},
        {"a deleted user", "[User]\nCount=1\nUser0=anna\n", "[Passwords]\nanna=pw-anna\n", "bob", "secret",
         "-ERR No such user here.\r\n", ""},
        {"a password emptied", bothUsers, "[Passwords]\nanna=pw-anna\nbob=\n", "bob", "secret",
         "+OK Username bob accepted, send PASS.\r\n", "-ERR PASS not valid for USER.\r\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        SeedConfig();
        PutMail("bob", "5F000001001000001.Mail", "Subject: private\n\nfor bob\n");
        CPop3Server server(IniPath());
        Client c(Pop3Port());
        ASSERT_EQ(c.Line(), Greeting());
        testenv::WriteText(Data() + "/users.ini", k.users);
        testenv::WriteText(Data() + "/passwords.ini", k.passwords);
        EXPECT_EQ(c.Ask("USER " + k.user + "\r\n"), k.userReply);
        if (!k.passReply.empty()) {
            EXPECT_EQ(c.Ask("PASS " + k.pass + "\r\n"), k.passReply);
        }
    }
}

// The stick of the data folder pulled and put back over and over while
// the owner's mail program logs in: a reading of the users that meets the
// empty mount point (or no folder) asks to try later, never says the user
// or the password is wrong, which has the mail program ask the owner for
// his password.
TEST_F(Pop3Server, ALoginIsNeverRefusedWhileTheDataFolderComesAndGoes)
{
    SeedConfig();
    CPop3Server server(IniPath());
    testenv::StickComingAndGoing stick(Data());
    std::vector<std::string> refused;
    int loggedIn = 0;
    for (int i = 0; i < 4000 && refused.empty() && loggedIn < 20; ++i) {
        Client c(Pop3Port());
        c.Line();
        const std::string user = c.Ask("USER bob\r\n");
        if (user.starts_with("-ERR No such user"))
            refused.push_back(user);
        if (!user.starts_with("+OK"))
            continue;
        const std::string pass = c.Ask("PASS secret\r\n");
        if (pass.starts_with("-ERR PASS not valid"))
            refused.push_back(pass);
        if (pass.starts_with("+OK")) {
            ++loggedIn;
            c.Ask("QUIT\r\n");
        }
    }
    stick.Stop();
    EXPECT_EQ(refused, std::vector<std::string>{});
    EXPECT_GT(loggedIn, 0);
}
