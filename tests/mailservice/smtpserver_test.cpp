#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "app/core/logmon.h"
#include "app/core/startup.h"
#include "localservers.h"
#include "mailservice/datafolders.h"
#include "mailservice/servicelog.h"
#include "mailservice/subaccounts.h"
#include "settings/inibase.h"
#include "support/exfatmount.h"
#include "support/placingknob.h"
#include "transfer/devicecall.h"
#include "transfer/outbox.h"
#include "transfer/transfersettings.h"

using namespace mailtest;
using SmtpServer = ServerTest;

namespace {

struct Step {
    std::string send;
    std::string expect;
};

void RunTable(Client& c, const std::vector<Step>& steps)
{
    for (const Step& s : steps) {
        SCOPED_TRACE("sent: " + s.send);
        EXPECT_EQ(c.Ask(s.send), s.expect);
    }
}

std::string Greeting() { return "220 " + kDomain + " Pelmo Smtp 4.09 SMTP service ready\r\n"; }

// One whole transaction; returns the reply to the end of the text.
std::string SendMail(Client& c, const std::string& from, const std::vector<std::string>& to, const std::string& text)
{
    if (c.Ask("MAIL FROM:<" + from + ">\r\n") != "250 Ok\r\n")
        return "MAIL refused";
    for (const std::string& r : to)
        if (c.Ask("RCPT TO:<" + r + ">\r\n") != "250 Ok\r\n")
            return "RCPT refused: " + r;
    if (c.Ask("DATA\r\n").rfind("354 ", 0) != 0)
        return "DATA refused";
    return c.Ask(text + ".\r\n");
}

} // namespace

TEST_F(SmtpServer, RepliesFollowTheStateTable)
{
    SeedConfig();
    CSMTPServer server(IniPath());
    ASSERT_TRUE(server.IsRunning());
    Client c(SmtpPort());
    ASSERT_TRUE(c.Connected());
    EXPECT_EQ(c.Line(), Greeting());
    RunTable(c,
             {
                 {"MAIL FROM:<x@far.example>\r\n", "502 SMTP expecting HELO, try again\r\n"},
                 {"AUTH PLAIN AGFubmEAcHctYW5uYQ==\r\n", "502 SMTP expecting HELO, try again\r\n"},
                 {"NOOP\r\n", "250 Ok\r\n"},
                 // A command is its whole word, never a prefix of the line.
                 {"NOOPY\r\n", "502 SMTP expecting HELO, try again\r\n"},
                 {"QUITX\r\n", "502 SMTP expecting HELO, try again\r\n"},
                 {"HELOX a\r\n", "502 SMTP expecting HELO, try again\r\n"},
                 {"RSET\r\n", "250 Ok\r\n"},
                 // The reply to EHLO goes on over a second line, the bound
                 // of a mail's size.
                 {"ehlo client.example\r\n", "250-" + kDomain + "\r\n"},
                 {"", "250 SIZE 104857600\r\n"},
                 {"RCPT TO:<anna@ship.example>\r\n", "503 SMTP expecting MAIL FROM, try again\r\n"},
                 // A declared size is a number, and one above every bound
                 // is refused however long.
                 {"MAIL FROM:<someone@far.example> SIZE=12x\r\n", "501 Syntax error in parameters or arguments\r\n"},
                 {"MAIL FROM:<someone@far.example> size=123456789012345678901234\r\n",
                  "552 Message size exceeds fixed maximum message size\r\n"},
                 {"mail from:<someone@far.example>\r\n", "250 Ok\r\n"},
                 {"DATA\r\n", "501 Receiver list empty, please send RCPT TO\r\n"},
                 {"HELO again\r\n", "503 SMTP expecting RCPT TO or DATA, try again\r\n"},
                 // A foreign sender may only write to this site.
                 {"RCPT TO:<nobody@far.example>\r\n", "550 no such user here\r\n"},
                 {"RCPT TO:<info@far.example>\r\n", "550 no such user here\r\n"},
                 {"RCPT TO:<anna@SHIP.example>\r\n", "250 Ok\r\n"},
                 {"RCPT TO:<Anna@ship.example>\r\n", "250 Ok\r\n"},
                 {"RCPT TO:<Bob@ship.example>\r\n", "250 Ok\r\n"},
                 {"RCPT TO:<info@ship.example>\r\n", "250 Ok\r\n"},
                 {"RCPT TO:<crew@ship.example>\r\n", "250 Ok\r\n"},
                 // One address per RCPT, always in angle brackets.
                 {"RCPT TO:<anna@ship.example>,<b@far.example>\r\n", "501 Syntax error in parameters or arguments\r\n"},
                 {"RCPT TO:<anna@ship.example,b@far.example>\r\n", "501 Syntax error in parameters or arguments\r\n"},
                 {"RCPT TO:anna@ship.example\r\n", "501 Syntax error in parameters or arguments\r\n"},
                 {"RCPT TO:<>\r\n", "501 Syntax error in parameters or arguments\r\n"},
                 {"auth login\r\n", "503 SMTP expecting RCPT TO or DATA, try again\r\n"},
                 {"DATAX\r\n", "503 SMTP expecting RCPT TO or DATA, try again\r\n"},
                 {"RSET\r\n", "250 Ok\r\n"},
                 {"RCPT TO:<anna@ship.example>\r\n", "503 SMTP expecting MAIL FROM, try again\r\n"},
                 // A local sender may write anywhere.
                 {"MAIL FROM:<anna@ship.example>\r\n", "250 Ok\r\n"},
                 {"RCPT TO:<friend@Far.Example>\r\n", "250 Ok\r\n"},
                 {"RCPT TO:<bob@ship.example>\r\n", "250 Ok\r\n"},
                 {"DATA\r\n", "354 Start mail input, end with <CRLF>.<CRLF>\r\n"},
                 {"Subject: t  \r\n\r\nhello \t\r\n..x\r\n.y\r\n\r\n. \r\n", "250 Ok\r\n"},
                 {"DATA\r\n", "503 SMTP expecting MAIL FROM, try again\r\n"},
                 {"QUIT\r\n", "221 ship.example SMTP service closing, thank you.\r\n"},
             });
    EXPECT_TRUE(c.ClosedByPeer());

    // bob (a user written "Bob" in the users file) got the text as stored:
    // blanks at line ends gone, the transparency dot removed.
    const std::string body = "Subject: t\n\nhello\n.x\ny\n\n";
    const std::vector<std::string> bobs = MailFiles(MailDir("bob"));
    ASSERT_EQ(bobs.size(), 1u);
    EXPECT_EQ(testenv::ReadText(MailDir("bob") + "/" + bobs[0]), body);
    // The outbox keeps it for the remote recipient only.
    const std::vector<std::string> out = MailFiles(OutBox());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], bobs[0]);
    EXPECT_EQ(testenv::ReadText(OutBox() + "/" + out[0]), "Forward-Path: <friend@far.example>\n" + body);
    // Nothing is left half-way anywhere.
    EXPECT_TRUE(testenv::ListFiles(Data() + "/tmp").empty());
    EXPECT_EQ(testenv::ListFiles(OutBox()).size(), 1u);

    server.Stop();
    const std::string log = testenv::ReadText(Data() + "/smtp.log");
    EXPECT_EQ(log.rfind("SMTP Server v4.09  Servicing domain: ship.example\n", 0), 0u) << log;
    EXPECT_NE(log.find("Got HELO client.example\r\n"), std::string::npos);
    EXPECT_EQ(log.find("AGFubmEAcHctYW5uYQ"), std::string::npos) << "credentials reached the log";
    EXPECT_NE(log.find("command=\"AUTH Password\"\n"), std::string::npos) << log;
    EXPECT_NE(log.find("SMTP: Server process terminated.\n"), std::string::npos);
}

TEST_F(SmtpServer, DistributesToAliasesSubAddressesAndTheOutbox)
{
    SeedConfig();
    CSMTPServer server(IniPath());
    Client c(SmtpPort());
    c.Line();
    c.Ask("HELO me\r\n");
    // info is an alias of anna, anna+deck a sub-address of anna, crew a
    // mailing list (not expanded: it stays for the provider's server).
    EXPECT_EQ(
        SendMail(c, "anna@ship.example",
                 {"info@ship.example", "anna+deck@ship.example", "crew@ship.example", "X@Far.example", "x@far.example"},
                 "Subject: s\r\n\r\nbody\r\n"),
        "250 Ok\r\n");
    // Only local recipients: nothing reaches the outbox.
    EXPECT_EQ(SendMail(c, "x@far.example", {"anna@ship.example"},
                       "Forward-Path: <evil@far.example>\r\nSubject: 2\r\n\r\nb\r\n"),
              "250 Ok\r\n");
    // The client's own first line that looks like a Forward-Path line is
    // replaced in the outbox; one that merely mentions it is kept.
    EXPECT_EQ(SendMail(c, "anna@ship.example", {"y@far.example"},
                       "Forward-Path: <evil@far.example>\r\nSubject: 3\r\n\r\nb\r\n"),
              "250 Ok\r\n");
    EXPECT_EQ(
        SendMail(c, "anna@ship.example", {"z@far.example"}, "X-Note: forward-path here\r\nSubject: 4\r\n\r\nb\r\n"),
        "250 Ok\r\n");
    c.Ask("QUIT\r\n");

    // info and anna+deck both reach anna: one file, the second copy of the
    // same mail replaces the first; then the second mail.
    EXPECT_EQ(MailFiles(MailDir("anna")).size(), 2u);
    std::map<std::string, std::string> outbox;
    for (const std::string& f : MailFiles(OutBox()))
        outbox[testenv::ReadText(OutBox() + "/" + f)] = f;
    std::set<std::string> texts;
    for (auto& [text, name] : outbox)
        texts.insert(text);
    EXPECT_EQ(texts,
              (std::set<std::string>{
                  "Forward-Path: <crew@ship.example>,<x@far.example>\nSubject: s\n\nbody\n",
                  "Forward-Path: <y@far.example>\nSubject: 3\n\nb\n",
                  "Forward-Path: <z@far.example>\nX-Note: forward-path here\nSubject: 4\n\nb\n",
              }));
}

TEST_F(SmtpServer, RelayRulesByAddress)
{
    struct Case {
        std::string relay, net, source, helo, rcpt;
    };
    const std::vector<Case> cases = {
        {"0", "", "127.0.0.2", "250 Ok\r\n", "550 no such user here\r\n"},
        {"1", "", "127.0.0.2", "550 relay denied\r\n", ""},
        {"1", "0.0.0.0", "127.0.0.2", "550 relay denied\r\n", ""},
        // The same number written otherwise (the settings page takes it).
        {"1", "00.0.0.0", "127.0.0.2", "550 relay denied\r\n", ""},
        {"1", "0.0.0.000", "127.0.0.2", "550 relay denied\r\n", ""},
        {"1", "000.000.000.000", "127.0.0.2", "550 relay denied\r\n", ""},
        {"1", "", "127.0.0.1", "250 Ok\r\n", "250 Ok\r\n"},
        {"1", "127.0.0.0", "127.0.0.2", "250 Ok\r\n", "250 Ok\r\n"},
        {"1", "127.0.0.2", "127.0.0.2", "250 Ok\r\n", "250 Ok\r\n"},
        {"1", "127.0.1.0", "127.0.0.2", "550 relay denied\r\n", ""},
        {"1", "127.0.0.3", "127.0.0.2", "550 relay denied\r\n", ""},
        {"1", "128.0.0.0", "127.0.0.2", "550 relay denied\r\n", ""},
        // No dotted number: this computer only, as with none.
        {"1", "ship-net", "127.0.0.2", "550 relay denied\r\n", ""},
        {"1", "*", "127.0.0.2", "550 relay denied\r\n", ""},
        {"1", "any", "127.0.0.2", "550 relay denied\r\n", ""},
        {"1", "::1", "127.0.0.2", "550 relay denied\r\n", ""},
        {"1", "0.0.0.0.0", "127.0.0.2", "550 relay denied\r\n", ""},
        {"1", "127.0.0", "127.0.0.2", "550 relay denied\r\n", ""},
        {"1", "127.0.0.0.", "127.0.0.2", "550 relay denied\r\n", ""},
        {"1", "127.0.0.256", "127.0.0.2", "550 relay denied\r\n", ""},
        {"1", "ship-net", "127.0.0.1", "250 Ok\r\n", "250 Ok\r\n"},
    };
    SeedConfig();
    CSMTPServer server(IniPath());
    for (const Case& k : cases) {
        SCOPED_TRACE("Relay=" + k.relay + " RelayNetAddr=" + k.net + " from " + k.source);
        WriteIni("Relay=" + k.relay + "\nRelayNetAddr=" + k.net + "\n");
        Client c(SmtpPort(), k.source);
        ASSERT_TRUE(c.Connected());
        EXPECT_EQ(c.Line(), Greeting());
        EXPECT_EQ(c.Ask("HELO peer\r\n"), k.helo);
        if (k.rcpt.empty())
            continue;
        EXPECT_EQ(c.Ask("MAIL FROM:<someone@far.example>\r\n"), "250 Ok\r\n");
        EXPECT_EQ(c.Ask("RCPT TO:<other@far.example>\r\n"), k.rcpt);
        EXPECT_EQ(c.Ask("RCPT TO:<anna@ship.example>\r\n"), "250 Ok\r\n");
    }
    server.Stop();
    const std::string log = testenv::ReadText(Data() + "/smtp.log");
    for (const char* net : {"ship-net", "*", "::1", "0.0.0.0.0"}) {
        EXPECT_NE(log.find(std::string("SMTP: RelayNetAddr \"") + net +
                           "\" is no dotted network address such as 192.168.1.0; only this computer may relay.\n"),
                  std::string::npos)
            << net << "\n"
            << log;
    }
}

// A computer whose right to relay is withdrawn (the network narrowed, relay
// by domain chosen instead) sends nothing more out over a connection it
// opened before: each recipient is judged as a connection that starts now
// would judge it.
TEST_F(SmtpServer, ARelayRightWithdrawnEndsForAConnectionOpenBefore)
{
    struct Case {
        const char* what;
        // The relay settings written once HELO was answered (of another
        // length than those before, so that the change shows at once).
        std::string after;
        std::string sender, rcpt;
    };
    const std::string denied = "550 relay denied\r\n";
    const std::vector<Case> cases = {
        {"the network narrowed", "Relay=1\nRelayNetAddr=127.0.0.50\n", "someone@far.example", denied},
        {"the network narrowed, a local sender named", "Relay=1\nRelayNetAddr=127.0.0.50\n", "anna@ship.example",
         denied},
        {"no network", "Relay=1\nRelayNetAddr=\n", "someone@far.example", denied},
        {"relay by domain", "Relay=0\nRelayNetAddr=\n", "someone@far.example", "550 no such user here\r\n"},
        {"unchanged", "Relay=1\nRelayNetAddr=127.0.0.0\n", "someone@far.example", "250 Ok\r\n"},
    };
    SeedConfig();
    CSMTPServer server(IniPath());
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        WriteIni("Relay=1\nRelayNetAddr=127.0.0.0\n");
        Client c(SmtpPort(), "127.0.0.2");
        ASSERT_TRUE(c.Connected());
        EXPECT_EQ(c.Line(), Greeting());
        EXPECT_EQ(c.Ask("HELO peer\r\n"), "250 Ok\r\n");
        WriteIni(k.after);
        EXPECT_EQ(c.Ask("MAIL FROM:<" + k.sender + ">\r\n"), "250 Ok\r\n");
        EXPECT_EQ(c.Ask("RCPT TO:<other@far.example>\r\n"), k.rcpt);
        // A computer that may not relay may not greet either: a connection
        // that starts now would send nothing at all.
        EXPECT_EQ(c.Ask("RCPT TO:<anna@ship.example>\r\n"), k.rcpt == denied ? denied : "250 Ok\r\n");
    }
}
TEST_F(SmtpServer, BadInputNeverStopsTheServer)
{
    SeedConfig();
    CSMTPServer server(IniPath());
    const std::string megaLine(4 * 1024 * 1024, 'A');
    struct Case {
        std::string name;
        std::string send;        // after the greeting
        std::string expect;      // the replies, all of them
        bool closeEarly = false; // hang up without reading
    };
    const std::vector<Case> cases = {
        {"line of megabytes, then a line end", megaLine + "\r\nNOOP\r\n", "500 Line too long\r\n250 Ok\r\n"},
        {"line of megabytes without a line end", megaLine, "", true},
        {"NUL bytes", std::string("HE\0LO\r\nHELO a\0b\r\n", 17), "502 SMTP expecting HELO, try again\r\n250 Ok\r\n"},
        {"command split over packets and pipelined", "NO", ""},
        {"hang-up in the middle of DATA",
         "HELO x\r\nMAIL FROM:<anna@ship.example>\r\nRCPT TO:<bob@ship.example>\r\n"
         "RCPT TO:<far@far.example>\r\nDATA\r\nSubject: cut\r\n\r\nhalf a mess",
         "250 Ok\r\n250 Ok\r\n250 Ok\r\n250 Ok\r\n354 Start mail input, end with <CRLF>.<CRLF>\r\n", true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Client c(SmtpPort());
        ASSERT_EQ(c.Line(), Greeting());
        c.Send(k.send);
        if (k.name.rfind("command split", 0) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            c.Send("OP\r\nNOOP\r\nHELO y\r\n");
            EXPECT_EQ(c.Line(), "250 Ok\r\n");
            EXPECT_EQ(c.Line(), "250 Ok\r\n");
            EXPECT_EQ(c.Line(), "250 Ok\r\n");
            // A whole transaction in one packet, text and all.
            c.Send("MAIL FROM:<x@far.example>\r\nRCPT TO:<anna@ship.example>\r\nDATA\r\n"
                   "Subject: piped\r\n\r\nin one go\r\n.\r\nNOOP\r\n");
            std::string replies;
            for (int i = 0; i < 5; ++i)
                replies += c.Line();
            EXPECT_EQ(replies,
                      "250 Ok\r\n250 Ok\r\n354 Start mail input, end with <CRLF>.<CRLF>\r\n"
                      "250 Ok\r\n250 Ok\r\n");
            continue;
        }
        std::string replies;
        const size_t lines = std::count(k.expect.begin(), k.expect.end(), '\n');
        for (size_t i = 0; i < lines; ++i)
            replies += c.Line();
        EXPECT_EQ(replies, k.expect);
        if (k.closeEarly)
            c.Close();
    }

    // The next client is served normally, and nothing of the broken
    // transaction was kept.
    Client c(SmtpPort());
    ASSERT_EQ(c.Line(), Greeting());
    c.Ask("HELO z\r\n");
    EXPECT_EQ(SendMail(c, "anna@ship.example", {"bob@ship.example"}, "Subject: ok\r\n\r\nfine\r\n"), "250 Ok\r\n");
    c.Ask("QUIT\r\n");
    server.Stop();
    const std::vector<std::string> bobs = MailFiles(MailDir("bob"));
    ASSERT_EQ(bobs.size(), 1u);
    EXPECT_EQ(testenv::ReadText(MailDir("bob") + "/" + bobs[0]), "Subject: ok\n\nfine\n");
    const std::vector<std::string> annas = MailFiles(MailDir("anna"));
    ASSERT_EQ(annas.size(), 1u);
    EXPECT_EQ(testenv::ReadText(MailDir("anna") + "/" + annas[0]), "Subject: piped\n\nin one go\n");
    EXPECT_TRUE(testenv::ListFiles(OutBox()).empty());
    EXPECT_TRUE(testenv::ListFiles(Data() + "/tmp").empty());
}

TEST_F(SmtpServer, TwentyClientsInParallelLoseAndMixNothing)
{
    SeedConfig();
    GetRegistry().Assign(GetRegistry().smtplog, false);
    CSMTPServer smtp(IniPath());
    CPop3Server pop3(IniPath());
    constexpr int kClients = 20, kMessages = 25;
    std::atomic<int> accepted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kClients; ++t) {
        threads.emplace_back([t, &accepted] {
            Client c(SmtpPort());
            c.Line();
            c.Ask("EHLO c" + std::to_string(t) + "\r\n");
            c.Line(); // the second line of the reply: SIZE
            for (int i = 0; i < kMessages; ++i) {
                const std::string id = "msg-" + std::to_string(t) + "-" + std::to_string(i);
                std::string text = "Subject: " + id + "\r\n\r\n";
                for (int l = 0; l < 50; ++l)
                    text += id + " line " + std::to_string(l) + "\r\n";
                if (SendMail(c, "anna@ship.example", {"bob@ship.example", "far@far.example"}, text) == "250 Ok\r\n")
                    ++accepted;
            }
            c.Ask("QUIT\r\n");
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(accepted.load(), kClients * kMessages);

    for (const std::string& folder : {MailDir("bob"), OutBox()}) {
        SCOPED_TRACE(folder);
        std::set<std::string> seen;
        const std::vector<std::string> files = MailFiles(folder);
        EXPECT_EQ(files.size(), static_cast<size_t>(kClients * kMessages));
        for (const std::string& f : files) {
            const std::string text = testenv::ReadText(folder + "/" + f);
            const size_t at = text.find("Subject: ");
            ASSERT_NE(at, std::string::npos);
            const std::string id = text.substr(at + 9, text.find('\n', at) - at - 9);
            std::string expect = folder == OutBox() ? "Forward-Path: <far@far.example>\n" : "";
            expect += "Subject: " + id + "\n\n";
            for (int l = 0; l < 50; ++l)
                expect += id + " line " + std::to_string(l) + "\n";
            EXPECT_EQ(text, expect);
            EXPECT_TRUE(seen.insert(id).second) << id << " twice";
        }
        EXPECT_EQ(seen.size(), static_cast<size_t>(kClients * kMessages));
    }

    // POP3 offers every one of them.
    Client p(Pop3Port());
    p.Line();
    p.Ask("USER bob\r\n");
    EXPECT_EQ(p.Ask("PASS secret\r\n"), "+OK maildrop bob accepted.\r\n");
    std::string list = p.Ask("LIST\r\n");
    list += p.Multiline();
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), kClients * kMessages + 2);
}

TEST_F(SmtpServer, StopEndsEverythingQuicklyAndTheServersRestart)
{
    SeedConfig();
    const int smtpPort = SmtpPort(), popPort = Pop3Port();
    auto smtp = std::make_unique<CSMTPServer>(IniPath());
    auto pop3 = std::make_unique<CPop3Server>(IniPath());
    ASSERT_TRUE(smtp->IsRunning());
    ASSERT_TRUE(pop3->IsRunning());

    // Sessions in every kind of wait: idle, in the middle of a text, and
    // held by the transparent trigger during a transfer that never ends.
    Client idle(smtpPort);
    idle.Line();
    Client inData(smtpPort);
    inData.Line();
    inData.Ask("HELO x\r\n");
    inData.Ask("MAIL FROM:<anna@ship.example>\r\n");
    inData.Ask("RCPT TO:<bob@ship.example>\r\n");
    inData.Ask("DATA\r\n");
    inData.Send("Subject: never ends\r\n");
    // A mail program that asked for a large message and reads none of it.
    PutMail("anna", "5F000001001000001.Mail", "Subject: big\n\n" + std::string(16 << 20, 'x') + "\n");
    Client reader(popPort, "127.0.0.1", 64 * 1024);
    reader.Line();
    reader.Ask("USER anna\r\n");
    EXPECT_EQ(reader.Ask("PASS pw-anna\r\n"), "+OK maildrop anna accepted.\r\n");
    reader.Send("RETR 1\r\n");
    GetRegistry().Assign(GetRegistry().transread, true);
    GetRegistry().Assign(GetRegistry().transwrite, true);
    testenv::Context().busy = true;
    Client held(popPort);
    held.Line();
    held.Ask("USER bob\r\n");
    EXPECT_EQ(held.Ask("PASS secret\r\n"), "+OK maildrop bob accepted.\r\n");
    Client heldAfterData(smtpPort);
    heldAfterData.Line();
    heldAfterData.Ask("HELO x\r\n");
    heldAfterData.Ask("MAIL FROM:<anna@ship.example>\r\n");
    heldAfterData.Ask("RCPT TO:<far@far.example>\r\n");
    heldAfterData.Ask("DATA\r\n");
    EXPECT_EQ(heldAfterData.Ask("Subject: held\r\n\r\n.\r\n"), "250 Ok\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // Ended by the stop, not by their own waits: those last minutes (two
    // for a reply nobody reads, ten for an idle client, a whole transfer
    // for the held ones).
    testenv::WaitForEnd(
        std::chrono::seconds(60),
        [&] {
            smtp->Stop();
            pop3->Stop();
        },
        "the servers' stop");
    EXPECT_FALSE(smtp->IsRunning());
    EXPECT_TRUE(idle.ClosedByPeer());
    EXPECT_TRUE(inData.ClosedByPeer());
    EXPECT_TRUE(held.ClosedByPeer());
    EXPECT_TRUE(heldAfterData.ClosedByPeer());
    EXPECT_TRUE(reader.ClosedByPeer());
    EXPECT_TRUE(MailFiles(MailDir("bob")).empty());
    EXPECT_FALSE(Client(smtpPort).Connected());
    testenv::Context().busy = false;
    smtp.reset();
    pop3.reset();

    // Restarted on the same ports (connections of a moment ago linger in
    // TIME_WAIT), then on new ones.
    smtp = std::make_unique<CSMTPServer>(IniPath());
    ASSERT_TRUE(smtp->IsRunning());
    {
        Client c(smtpPort);
        EXPECT_EQ(c.Line(), Greeting());
    }
    smtp.reset();
    const int newPort = FreePort();
    GetRegistry().Assign(GetRegistry().smtpport, newPort);
    smtp = std::make_unique<CSMTPServer>(IniPath());
    ASSERT_TRUE(smtp->IsRunning());
    EXPECT_FALSE(Client(smtpPort).Connected());
    Client c(newPort);
    EXPECT_EQ(c.Line(), Greeting());
}

TEST_F(SmtpServer, APortInUseLeavesTheServiceAbsent)
{
    SeedConfig();
    CSMTPServer first(IniPath());
    ASSERT_TRUE(first.IsRunning());
    CSMTPServer second(IniPath());
    EXPECT_FALSE(second.IsRunning());
    EXPECT_NE(testenv::ReadText(Data() + "/smtp.log").find("SMTP: Error binding to port"), std::string::npos);
}

TEST_F(SmtpServer, AMailThatCannotBeStoredGets451AndLeavesNothing)
{
    SeedConfig();
    CSMTPServer server(IniPath());
    // The outbox cannot take files: it is a plain file.
    std::filesystem::remove_all(OutBox());
    testenv::WriteText(OutBox(), "not a folder");
    Client c(SmtpPort());
    c.Line();
    c.Ask("HELO x\r\n");
    EXPECT_EQ(SendMail(c, "anna@ship.example", {"Bob@ship.example", "far@far.example"}, "Subject: lost?\r\n\r\nno\r\n"),
              "451 Requested action aborted: local error in processing\r\n");
    // The session goes on: mail for local recipients only is still taken.
    EXPECT_EQ(SendMail(c, "anna@ship.example", {"Bob@ship.example"}, "Subject: kept\r\n\r\nyes\r\n"), "250 Ok\r\n");
    c.Ask("QUIT\r\n");
    const std::vector<std::string> bobs = MailFiles(MailDir("bob"));
    ASSERT_EQ(bobs.size(), 1u);
    EXPECT_EQ(testenv::ReadText(MailDir("bob") + "/" + bobs[0]), "Subject: kept\n\nyes\n");
    EXPECT_TRUE(testenv::ListFiles(Data() + "/tmp").empty());
}

TEST_F(SmtpServer, TheOutboxFileReplacesAForwardPathFirstLineOfAnyLength)
{
    SeedConfig();
    CSMTPServer server(IniPath());
    const std::string longText(100 * 1024, 'x');
    struct Case {
        std::string name, sent, stored; // stored: the text as a mailbox keeps it
        bool dropped;                   // the first stored line is left out of the outbox file
    };
    const std::vector<Case> cases = {
        {"header", "Forward-Path: <evil@far.example>\r\nSubject: a\r\n\r\nb\r\n",
         "Forward-Path: <evil@far.example>\nSubject: a\n\nb\n", true},
        {"any letter case, blanks at the end", "fORWARD-pATH:<e@f>  \t\r\nS: b\r\n\r\n", "fORWARD-pATH:<e@f>\nS: b\n\n",
         true},
        {"longer than the write buffer", "Forward-Path: " + longText + "\r\nS: c\r\n\r\nb\r\n",
         "Forward-Path: " + longText + "\nS: c\n\nb\n", true},
        {"long other first line", longText + "\r\nS: d\r\n", longText + "\nS: d\n", false},
        {"name only in part", "Forward-Pat\r\nS: e\r\n", "Forward-Pat\nS: e\n", false},
        {"stuffed dot", "..Forward-Path: <e@f>\r\n", ".Forward-Path: <e@f>\n", false},
        {"empty first line", "\r\nForward-Path: <e@f>\r\n", "\nForward-Path: <e@f>\n", false},
        {"only that line", "Forward-Path: <e@f>\r\n", "Forward-Path: <e@f>\n", true},
        {"empty message", "", "", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string expectOutbox =
            "Forward-Path: <y@far.example>\n" + (k.dropped ? k.stored.substr(k.stored.find('\n') + 1) : k.stored);
        // Remote recipients only (the text goes straight to the outbox),
        // then with a local one (the outbox file is made from the mailbox
        // file): the same outbox file.
        for (bool withLocal : {false, true}) {
            std::filesystem::remove_all(OutBox());
            std::filesystem::create_directories(OutBox());
            std::filesystem::remove_all(MailDir("anna"));
            Client c(SmtpPort());
            c.Line();
            c.Ask("HELO me\r\n");
            std::vector<std::string> to = {"y@far.example"};
            if (withLocal)
                to.insert(to.begin(), "anna@ship.example");
            ASSERT_EQ(SendMail(c, "anna@ship.example", to, k.sent), "250 Ok\r\n") << withLocal;
            c.Ask("QUIT\r\n");
            const std::vector<std::string> out = MailFiles(OutBox());
            ASSERT_EQ(testenv::ListFiles(OutBox()), out);
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(testenv::ReadText(OutBox() + "/" + out[0]), expectOutbox) << withLocal;
            const std::vector<std::string> annas = MailFiles(MailDir("anna"));
            ASSERT_EQ(annas.size(), withLocal ? 1u : 0u);
            if (withLocal) {
                EXPECT_EQ(testenv::ReadText(MailDir("anna") + "/" + annas[0]), k.stored);
            }
        }
    }
}

TEST_F(SmtpServer, EveryMailboxGetsOneWholeFileOrNoneGetsAny)
{
    SeedConfig();
    CSMTPServer server(IniPath());
    Client c(SmtpPort());
    c.Line();
    c.Ask("HELO me\r\n");
    // info reaches anna too: anna gets one file.
    EXPECT_EQ(SendMail(c, "anna@ship.example", {"anna@ship.example", "BOB@ship.example", "info@ship.example"},
                       "Subject: all\r\n\r\nfor all\r\n"),
              "250 Ok\r\n");
    for (const std::string& folder : {MailDir("anna"), MailDir("bob")}) {
        SCOPED_TRACE(folder);
        const std::vector<std::string> files = MailFiles(folder);
        EXPECT_EQ(testenv::ListFiles(folder), files) << "a temporary file stayed";
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(testenv::ReadText(folder + "/" + files[0]), "Subject: all\n\nfor all\n");
    }
    EXPECT_TRUE(testenv::ListFiles(OutBox()).empty());

    // The outbox file cannot be made after both mailbox files were: both
    // are taken back.
    std::filesystem::remove_all(OutBox());
    testenv::WriteText(OutBox(), "not a folder");
    EXPECT_EQ(SendMail(c, "anna@ship.example", {"anna@ship.example", "bob@ship.example", "far@far.example"},
                       "Subject: lost\r\n\r\nno\r\n"),
              "451 Requested action aborted: local error in processing\r\n");
    EXPECT_EQ(testenv::ListFiles(MailDir("anna")).size(), 1u);
    EXPECT_EQ(testenv::ListFiles(MailDir("bob")).size(), 1u);
    // A mailbox folder that cannot be made refuses the mail before its text.
    std::filesystem::remove_all(MailDir("bob"));
    testenv::WriteText(MailDir("bob"), "not a folder");
    EXPECT_EQ(c.Ask("MAIL FROM:<anna@ship.example>\r\n"), "250 Ok\r\n");
    EXPECT_EQ(c.Ask("RCPT TO:<anna@ship.example>\r\n"), "250 Ok\r\n");
    EXPECT_EQ(c.Ask("RCPT TO:<bob@ship.example>\r\n"), "250 Ok\r\n");
    EXPECT_EQ(c.Ask("DATA\r\n"), "451 Requested action aborted: local error in processing\r\n");
    EXPECT_EQ(c.Ask("QUIT\r\n"), "221 ship.example SMTP service closing, thank you.\r\n");
    EXPECT_EQ(testenv::ListFiles(MailDir("anna")).size(), 1u);
}

// A mailbox folder that is no real folder (a symbolic link to a folder
// elsewhere, a plain file) refuses the mail with 451, and the log says
// which folder, why, and that the mail is not taken, whatever the log's
// detail; nothing is written through the link.
TEST_F(SmtpServer, AMailboxFolderThatCannotBeUsedIsNamedInTheLog)
{
    struct Case {
        std::string name;
        bool link; // else a plain file
        std::string why;
    };
    const std::vector<Case> cases = {
        {"a symbolic link", true, "it is a symbolic link"},
        {"a plain file", false, "it is not a folder"},
    };
    SeedConfig();
    CSMTPServer server(IniPath());
    const std::string elsewhere = testenv::Home() + "/elsewhere";
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::filesystem::remove_all(MailDir("bob"));
        std::filesystem::remove_all(elsewhere);
        std::filesystem::create_directories(elsewhere);
        if (k.link)
            std::filesystem::create_directory_symlink(elsewhere, MailDir("bob"));
        else
            testenv::WriteText(MailDir("bob"), "not a folder");
        Client c(SmtpPort());
        c.Line();
        c.Ask("HELO me\r\n");
        EXPECT_EQ(c.Ask("MAIL FROM:<anna@ship.example>\r\n"), "250 Ok\r\n");
        EXPECT_EQ(c.Ask("RCPT TO:<bob@ship.example>\r\n"), "250 Ok\r\n");
        EXPECT_EQ(c.Ask("DATA\r\n"), "451 Requested action aborted: local error in processing\r\n");
        EXPECT_EQ(c.Ask("QUIT\r\n"), "221 ship.example SMTP service closing, thank you.\r\n");
        EXPECT_TRUE(testenv::ListFiles(elsewhere).empty());
        const std::string log = testenv::ReadText(Data() + "/smtp.log");
        EXPECT_NE(log.find("SMTP: The mailbox folder of bob cannot be used: " + MailDir("bob") + ": " + k.why + "\n"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("SMTP: The mail from <anna@ship.example> is not taken on socket ["), std::string::npos)
            << log;
    }
    std::filesystem::remove(MailDir("bob"));
}

namespace {

// One mail from anna to `to`: the reply that settles it (to DATA, or to the
// end of the text).
std::string OfferMail(const std::vector<std::string>& to)
{
    Client c(SmtpPort());
    c.Line();
    c.Ask("HELO me\r\n");
    c.Ask("MAIL FROM:<anna@ship.example>\r\n");
    for (const std::string& r : to)
        c.Ask("RCPT TO:<" + r + ">\r\n");
    std::string reply = c.Ask("DATA\r\n");
    if (reply.starts_with("354 "))
        reply = c.Ask("Subject: s\r\n\r\nb\r\n.\r\n");
    c.Ask("QUIT\r\n");
    return reply;
}

} // namespace

// A folder that cannot take the mail, the first it goes to or a later one
// (a mailbox folder this program may not write into; an outbox that is a
// plain file, a link to nothing, shut to this program, or not there),
// refuses it with 451, and the log says at its default detail which
// folder, why, and that the sender (its MAIL FROM address) keeps the mail.
// Nothing is left in any folder. Run as a user whom a folder's mode shuts
// out.
TEST_F(SmtpServer, AFolderThatCannotTakeTheMailIsNamedInTheLogWithTheSender)
{
    namespace fs = std::filesystem;
    SeedConfig();
    GetRegistry().Assign(GetRegistry().smtplog, false);
    const std::string bob = "The mailbox folder of bob cannot be used: " + MailDir("bob");
    const std::string outbox = "The outbox cannot be used: " + OutBox();
    const std::string denied = ": the mail cannot be written into it: Permission denied";
    auto shutBob = [] { fs::permissions(MailDir("bob"), fs::perms::owner_read | fs::perms::owner_exec); };
    auto shutOutbox = [] { fs::permissions(OutBox(), fs::perms::owner_read | fs::perms::owner_exec); };
    auto plainOutbox = [] {
        fs::remove_all(OutBox());
        testenv::WriteText(OutBox(), "not a folder");
    };
    auto danglingOutbox = [] {
        fs::remove_all(OutBox());
        fs::create_directory_symlink(Data() + "/gone", OutBox());
    };
    auto noOutbox = [] { fs::remove_all(OutBox()); };
    struct Case {
        std::string name;
        std::function<void()> spoil;
        std::vector<std::string> to;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"mailbox folder shut", shutBob, {"bob@ship.example"}, bob + denied},
        {"second mailbox folder shut", shutBob, {"anna@ship.example", "bob@ship.example"}, bob + denied},
        {"outbox a plain file", plainOutbox, {"far@far.example"}, outbox + ": it is not a folder"},
        {"outbox a plain file, after a mailbox",
         plainOutbox,
         {"anna@ship.example", "far@far.example"},
         outbox + ": it is not a folder"},
        {"outbox a link to nothing",
         danglingOutbox,
         {"far@far.example"},
         outbox + ": it is a symbolic link to nothing"},
        {"outbox shut", shutOutbox, {"far@far.example"}, outbox + denied},
        {"outbox shut, after a mailbox", shutOutbox, {"anna@ship.example", "far@far.example"}, outbox + denied},
        {"outbox not there", noOutbox, {"far@far.example"}, outbox + ": it is not there"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        for (const std::string& folder : {OutBox(), MailDir("anna"), MailDir("bob")}) {
            fs::remove_all(folder);
            fs::create_directories(folder);
        }
        k.spoil();
        const std::optional<std::string> reply = WithoutFilePowers([&] {
            CSMTPServer server(IniPath());
            return OfferMail(k.to);
        });
        ASSERT_TRUE(reply) << "the powers that pass file modes could not be dropped";
        EXPECT_EQ(*reply, "451 Requested action aborted: local error in processing\r\n");
        const std::string log = testenv::ReadText(Data() + "/smtp.log");
        EXPECT_NE(log.find("SMTP: " + k.line + "\n"), std::string::npos) << log;
        EXPECT_NE(log.find("SMTP: The mail from <anna@ship.example> is not taken on socket ["), std::string::npos)
            << log;
        for (const std::string& folder : {OutBox(), MailDir("anna"), MailDir("bob")}) {
            EXPECT_EQ(testenv::ListFiles(folder), std::vector<std::string>{}) << folder;
        }
    }
    fs::remove_all(OutBox());
    fs::create_directories(OutBox());
    fs::remove_all(MailDir("bob"));
}

// The line that says a mail is not taken names the sender as the service
// took it from MAIL FROM, however it was written: blanks before the
// address, parameters after it, no angle brackets, the empty sender. A
// local sender taken so lets mail for another domain through.
TEST_F(SmtpServer, TheMailNotTakenNamesTheSenderAsTaken)
{
    SeedConfig();
    GetRegistry().Assign(GetRegistry().smtplog, false);
    std::filesystem::remove_all(OutBox());
    testenv::WriteText(OutBox(), "not a folder");
    testenv::WriteText(MailDir("anna"), "not a folder");
    struct Case {
        std::string mailFrom, to, named;
    };
    const std::vector<Case> cases = {
        {"MAIL FROM:<far@far.example>", "anna@ship.example", "<far@far.example>"},
        {"MAIL FROM: <far@far.example>", "anna@ship.example", "<far@far.example>"},
        {"MAIL FROM:  <far@far.example>", "anna@ship.example", "<far@far.example>"},
        {"MAIL FROM:<far@far.example> SIZE=40", "anna@ship.example", "<far@far.example>"},
        {"MAIL FROM: far@far.example", "anna@ship.example", "<far@far.example>"},
        {"MAIL FROM:<>", "anna@ship.example", "<>"},
        {"MAIL FROM: <anna@ship.example>", "far@far.example", "<anna@ship.example>"},
    };
    CSMTPServer server(IniPath());
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mailFrom + " to " + k.to);
        const size_t before = testenv::ReadText(Data() + "/smtp.log").size();
        Client c(SmtpPort());
        c.Line();
        c.Ask("HELO me\r\n");
        EXPECT_EQ(c.Ask(k.mailFrom + "\r\n"), "250 Ok\r\n");
        EXPECT_EQ(c.Ask("RCPT TO:<" + k.to + ">\r\n"), "250 Ok\r\n");
        EXPECT_EQ(c.Ask("DATA\r\n"), "451 Requested action aborted: local error in processing\r\n");
        c.Ask("QUIT\r\n");
        ASSERT_TRUE(c.ClosedByPeer(60000));
        const std::string log = testenv::ReadText(Data() + "/smtp.log").substr(before);
        EXPECT_NE(log.find("SMTP: The mail from " + k.named + " is not taken on socket ["), std::string::npos) << log;
    }
    std::filesystem::remove(OutBox());
    std::filesystem::create_directories(OutBox());
    std::filesystem::remove(MailDir("anna"));
}

// A file the recipient lookups read that exists and cannot be read (the
// users file, the sub-account store, the alias and mailing-list files, the
// mail-server configuration) refuses a recipient it may hold for now (451),
// never for good ("550 no such user here" makes the sender give the mail
// up), and the log says which file and why; where a local recipient's mail
// goes is not guessed either. An address of another domain is still
// refused for good.
TEST_F(SmtpServer, AStoreThatCannotBeReadRefusesTheRecipientForNowNotForGood)
{
    SeedConfig();
    AddSubAccount("anna", "deck", "deck-pw");
    const std::string later = "451 Requested action aborted: local error in processing\r\n";
    struct Case {
        std::string name, file, from, to, rcptReply, dataReply, line;
    };
    const std::vector<Case> cases = {
        {"users file", "users.ini", "x@far.example", "anna@ship.example", later, "", ""},
        {"sub-account store", "xsubacc.dat", "x@far.example", "anna+deck@ship.example", later, "", ""},
        {"sub-account store, local sender", "xsubacc.dat", "anna@ship.example", "anna+deck@ship.example", "250 Ok\r\n",
         later, "SMTP: Where the mail for anna+deck@ship.example goes cannot be told: "},
        {"alias file", "alias.ini", "x@far.example", "info@ship.example", later, "", ""},
        {"mailing-list file", "lists.ini", "x@far.example", "crew@ship.example", later, "", ""},
        {"mail-server configuration", "Pelmo.Ini", "x@far.example", "anna@ship.example", later, "", ""},
        {"users file, another domain", "users.ini", "x@far.example", "y@far.example", "550 no such user here\r\n", "",
         ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string file = Data() + "/" + k.file;
        const std::optional<std::string> replies = TalkWhileUnreadable<CSMTPServer>(file, [&] {
            Client c(SmtpPort());
            c.Line();
            c.Ask("HELO me\r\n");
            c.Ask("MAIL FROM:<" + k.from + ">\r\n");
            std::string got = c.Ask("RCPT TO:<" + k.to + ">\r\n");
            if (got == "250 Ok\r\n")
                got += c.Ask("DATA\r\n");
            c.Ask("QUIT\r\n");
            return got;
        });
        ASSERT_TRUE(replies) << "the powers that pass file modes could not be dropped";
        EXPECT_EQ(*replies, k.rcptReply + k.dataReply);
        const std::string log = testenv::ReadText(Data() + "/smtp.log");
        const std::string why = file + ": Permission denied";
        if (k.rcptReply == later) {
            EXPECT_NE(log.find("SMTP: The recipient <" + k.to + "> cannot be checked on socket ["), std::string::npos)
                << log;
            EXPECT_NE(log.find(why + "; its sender may try again later.\n"), std::string::npos) << log;
        }
        if (!k.line.empty()) {
            EXPECT_NE(log.find(k.line + why + "\n"), std::string::npos) << log;
        }
        EXPECT_EQ(MailFiles(MailDir("anna")), std::vector<std::string>{});
        EXPECT_EQ(MailFiles(OutBox()), std::vector<std::string>{});
    }
}

// A session keeps the configuration it started with: the users file
// becoming unreadable between RCPT and DATA does not turn a local user's
// sub-address into a recipient for the provider's server.
TEST_F(SmtpServer, ASubAddressGoesToItsUserWhenTheUsersFileIsShutMidSession)
{
    namespace fs = std::filesystem;
    SeedConfig();
    const std::string users = Data() + "/users.ini";
    const std::optional<std::string> replies = WithoutFilePowers([&] {
        CSMTPServer server(IniPath());
        Client c(SmtpPort());
        c.Line();
        c.Ask("HELO me\r\n");
        std::string got = c.Ask("MAIL FROM:<anna@ship.example>\r\n");
        got += c.Ask("RCPT TO:<anna+deck@ship.example>\r\n");
        fs::permissions(users, fs::perms::none);
        got += c.Ask("DATA\r\n").substr(0, 4);
        got += c.Ask("Subject: s\r\n\r\nbody\r\n.\r\n");
        c.Ask("QUIT\r\n");
        return got;
    });
    fs::permissions(users, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(replies) << "the powers that pass file modes could not be dropped";
    EXPECT_EQ(*replies, "250 Ok\r\n250 Ok\r\n354 250 Ok\r\n");
    EXPECT_EQ(MailFiles(MailDir("anna")).size(), 1u);
    EXPECT_EQ(MailFiles(OutBox()), std::vector<std::string>{});
}

TEST_F(SmtpServer, ASubAccountCountsFromTheNextConnectionAfterTheStoreChanged)
{
    SeedConfig();
    CSMTPServer server(IniPath());
    // A sub-address of a user is taken from a foreign sender: delivered to
    // the sub-account's own folder while the store lists it, else to the
    // user's.
    auto offer = [] {
        Client c(SmtpPort());
        c.Line();
        c.Ask("HELO me\r\n");
        c.Ask("MAIL FROM:<x@far.example>\r\n");
        std::string reply = c.Ask("RCPT TO:<anna+deck@ship.example>\r\n");
        if (reply == "250 Ok\r\n") {
            c.Ask("DATA\r\n");
            reply += c.Ask("Subject: crew\r\n\r\nhi\r\n.\r\n");
        }
        c.Ask("QUIT\r\n");
        return reply;
    };
    EXPECT_EQ(offer(), "250 Ok\r\n250 Ok\r\n");
    EXPECT_EQ(MailFiles(MailDir("anna")).size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(MailDir("anna/deck")));
    {
        CSubAccounts store;
        ASSERT_TRUE(store.Add("anna", "deck", "deck-pw"));
        ASSERT_TRUE(store.Save());
    }
    EXPECT_EQ(offer(), "250 Ok\r\n250 Ok\r\n");
    EXPECT_EQ(MailFiles(MailDir("anna/deck")).size(), 1u);
    EXPECT_EQ(MailFiles(MailDir("anna")).size(), 1u);
    {
        CSubAccounts store;
        ASSERT_TRUE(store.Load());
        ASSERT_EQ(store.Remove("anna", "deck", false), 1);
        ASSERT_TRUE(store.Save());
    }
    EXPECT_EQ(offer(), "250 Ok\r\n250 Ok\r\n");
    EXPECT_EQ(MailFiles(MailDir("anna/deck")).size(), 1u);
    EXPECT_EQ(MailFiles(MailDir("anna")).size(), 2u);
}

// Local parts name the same mailbox whatever their capitals, on the SMTP
// side as on the POP3 side and in the mailbox folders: from a foreign
// sender, users, sub-accounts, sub-addresses of users and a "Postmaster"
// listed so (as a reset of the users file writes it) are all taken, and
// each mail lands in the folder its lower-case name gives.
TEST_F(SmtpServer, LocalPartsMatchWithoutRegardToCase)
{
    SeedConfig();
    testenv::WriteText(Data() + "/users.ini", "[User]\nCount=3\nUser0=Postmaster\nUser1=anna\nUser2=Bob\n");
    AddSubAccount("anna", "crew1", "crew-pw");
    CSMTPServer server(IniPath());
    struct Case {
        std::string rcpt, folder;
    };
    const std::vector<Case> cases = {
        {"ANNA", "anna"},      {"Anna+Crew1", "anna/crew1"}, {"ANNA+CREW1", "anna/crew1"}, {"anna+deck", "anna"},
        {"ANNA+Deck", "anna"}, {"postmaster", "postmaster"}, {"POSTMASTER", "postmaster"}, {"BOB", "bob"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.rcpt);
        const size_t before = MailFiles(MailDir(k.folder)).size();
        Client c(SmtpPort());
        c.Line();
        c.Ask("HELO far\r\n");
        EXPECT_EQ(SendMail(c, "x@far.example", {k.rcpt + "@ship.example"}, "Subject: " + k.rcpt + "\r\n\r\nb\r\n"),
                  "250 Ok\r\n");
        c.Ask("QUIT\r\n");
        EXPECT_EQ(MailFiles(MailDir(k.folder)).size(), before + 1);
    }
    EXPECT_EQ(MailFiles(OutBox()), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(MailDir("anna/deck")));
}

// An alias whose target is no local user or sub-account (an outside
// address, a list of names, another alias, a loop, a sub-account that does
// not exist, a folder of the program) is refused for good with the reason
// in the reply and the log, from any sender; nothing is filed in a folder
// that no account owns. Aliases of users and sub-accounts still deliver.
TEST_F(SmtpServer, AnAliasToNoLocalAccountIsRefused)
{
    namespace fs = std::filesystem;
    SeedConfig();
    AddSubAccount("anna", "deck", "deck-pw");
    testenv::WriteText(Data() + "/alias.ini",
                       "[Alias]\ninfo=anna\nmate=Anna+Deck\next=far@far.example\nmulti=anna,bob\n"
                       "loop1=loop2\nloop2=loop1\nofalias=info\nnosub=anna+nobody\ntmpbox=tmp\nout=OutBox\n"
                       "self=self\n");
    CSMTPServer server(IniPath());
    std::set<std::string> before;
    for (auto& e : fs::recursive_directory_iterator(Data()))
        if (e.is_directory())
            before.insert(e.path().string());

    for (const char* sender : {"x@far.example", "anna@ship.example"}) {
        for (const char* alias : {"ext", "multi", "loop1", "ofalias", "nosub", "tmpbox", "out", "self", "EXT"}) {
            SCOPED_TRACE(std::string(sender) + " to " + alias);
            Client c(SmtpPort());
            c.Line();
            c.Ask("HELO me\r\n");
            c.Ask(std::string("MAIL FROM:<") + sender + ">\r\n");
            EXPECT_EQ(c.Ask(std::string("RCPT TO:<") + alias + "@ship.example>\r\n"),
                      "550 no local mailbox for this alias\r\n");
            c.Ask("QUIT\r\n");
        }
    }
    {
        Client c(SmtpPort());
        c.Line();
        c.Ask("HELO me\r\n");
        EXPECT_EQ(SendMail(c, "x@far.example", {"INFO@ship.example", "mate@ship.example"}, "Subject: a\r\n\r\nb\r\n"),
                  "250 Ok\r\n");
        c.Ask("QUIT\r\n");
    }
    EXPECT_EQ(MailFiles(MailDir("anna")).size(), 1u);
    EXPECT_EQ(MailFiles(MailDir("anna/deck")).size(), 1u);
    EXPECT_EQ(MailFiles(OutBox()), std::vector<std::string>{});
    for (auto& e : fs::recursive_directory_iterator(Data())) {
        if (e.is_directory() && !before.count(e.path().string())) {
            EXPECT_TRUE(e.path() == MailDir("anna") || e.path() == MailDir("anna/deck")) << e.path();
        }
    }
    server.Stop();
    const std::string log = testenv::ReadText(Data() + "/smtp.log");
    EXPECT_NE(log.find("SMTP: The recipient <ext@ship.example> is refused on socket ["), std::string::npos) << log;
    EXPECT_NE(log.find("]: the alias ext names far@far.example, which is no local user or sub-account.\n"),
              std::string::npos)
        << log;
}

// A sub-account deleted (its folder with it, or kept) or renamed while a
// connection that began before is open: the mail is filed where a
// connection that starts now sends it (its user), and no folder is made
// anew for the old name, which a sub-account given that name again would
// read.
TEST_F(SmtpServer, ASubAccountGoneDuringAConnectionGetsNoFolderMadeAnew)
{
    namespace fs = std::filesystem;
    SeedConfig();
    CSMTPServer server(IniPath());
    struct Case {
        const char* what;
        std::function<void(CSubAccounts&)> change;
        bool folderStays;
    };
    const std::vector<Case> cases = {
        {"deleted with its mail", [](CSubAccounts& s) { s.Remove("anna", "deck", true); }, false},
        {"deleted, its mail kept", [](CSubAccounts& s) { s.Remove("anna", "deck", false); }, true},
        {"renamed",
         [](CSubAccounts& s) {
             s.Remove("anna", "deck", true);
             s.Add("anna", "bridge", "bridge-pw");
         },
         false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        fs::remove_all(MailDir("anna"));
        fs::remove(CSubAccounts::DataFilePath().ToStdString());
        AddSubAccount("anna", "deck", "deck-pw");
        testenv::WriteText(MailDir("anna/deck") + "/5F000001001000001.Mail", "Subject: old\n\nb\n");
        for (const char* sender : {"x@far.example", "anna@ship.example"}) {
            Client c(SmtpPort());
            c.Line();
            c.Ask("HELO me\r\n");
            c.Ask(std::string("MAIL FROM:<") + sender + ">\r\n");
            ASSERT_EQ(c.Ask("RCPT TO:<anna+deck@ship.example>\r\n"), "250 Ok\r\n");
            if (std::string(sender) == "x@far.example") {
                CSubAccounts store;
                ASSERT_TRUE(store.Load());
                k.change(store);
                ASSERT_TRUE(store.Save());
            }
            ASSERT_EQ(c.Ask("DATA\r\n").substr(0, 4), "354 ");
            EXPECT_EQ(c.Ask("Subject: crew\r\n\r\nb\r\n.\r\n"), "250 Ok\r\n");
            c.Ask("QUIT\r\n");
        }
        EXPECT_EQ(MailFiles(MailDir("anna")).size(), 2u);
        if (k.folderStays) {
            EXPECT_EQ(MailFiles(MailDir("anna/deck")), std::vector<std::string>{"5F000001001000001.Mail"});
        } else {
            EXPECT_FALSE(fs::exists(MailDir("anna/deck"))) << "made anew";
        }
        EXPECT_EQ(MailFiles(OutBox()), std::vector<std::string>{});
    }
}

namespace {

struct StickCase {
    const char* name;
    bool exfat;  // the folders on a real exFAT file system, else the knob
    bool killed; // each mail's first placing is killed before its rename
    const char* killedAfter = nullptr; // or right after this step of it
};

class SmtpOnAStick : public ServerTest, public ::testing::WithParamInterface<StickCase> {
protected:
    void TearDown() override
    {
        placingknob::Restore();
        ServerTest::TearDown();
    }
};

} // namespace

// The outbox and a mailbox folder on a disk without links nor a rename that
// never replaces: each mail is taken ("250") and placed once and whole in
// each. A placing killed between the empty file and the rename leaves no
// empty mail for the POP3 listing nor the outbox's: the sender, told
// nothing, sends again, and the mail is there once. Killed after the note
// too; and nothing of the placings stays beside the mail: no note, no
// empty file, no mail being written.
TEST_P(SmtpOnAStick, EachMailIsPlacedOnceAndWhole)
{
    SeedConfig();
    std::optional<testenv::ExfatMount> outbox, mailbox;
    if (GetParam().exfat) {
        outbox.emplace(OutBox());
        mailbox.emplace(MailDir("anna"));
        if (!outbox->Mounted() || !mailbox->Mounted())
            GTEST_SKIP() << "no exFAT file system can be mounted here: " << outbox->Why() << mailbox->Why();
    }
    placingknob::Use(!GetParam().exfat);
    CSMTPServer smtp(IniPath());
    CPop3Server pop3(IniPath());
    const auto popCount = [] {
        Client p(GetRegistry().CopyOf(GetRegistry().pop3port));
        p.Line();
        p.Ask("USER anna\r\n");
        p.Ask("PASS pw-anna\r\n");
        const std::string stat = p.Ask("STAT\r\n");
        p.Ask("QUIT\r\n");
        return stat;
    };
    const auto outboxCount = [] {
        std::filesystem::create_directories(Data() + "/tmp/transfer");
        COutbox box(wxString::FromUTF8(OutBox()), wxString::FromUTF8(Data() + "/tmp/transfer"), {});
        return box.List().size();
    };
    // Mail 1 is placed in the mailbox first, then in the outbox; mail 2 goes
    // to the outbox alone.
    const std::vector<std::pair<std::vector<std::string>, std::string>> mails = {
        {{"anna@ship.example", "far@far.example"}, "Subject: one\r\n\r\nfirst\r\n"},
        {{"far@far.example"}, "Subject: two\r\n\r\nsecond\r\n"},
    };
    size_t inMailbox = 0, inOutbox = 0;
    for (const auto& [to, text] : mails) {
        if (GetParam().killed || GetParam().killedAfter) {
            if (GetParam().killedAfter)
                placingknob::KillAfter(GetParam().killedAfter);
            else
                placingknob::KillNext();
            Client c(SmtpPort());
            c.Line();
            c.Ask("HELO me\r\n");
            EXPECT_NE(SendMail(c, "bob@ship.example", to, text), "250 Ok\r\n");
            EXPECT_FALSE(placingknob::g_killNext);
            EXPECT_EQ(placingknob::g_killAfter.load(), nullptr);
            // Nothing of the mail is mail yet.
            EXPECT_EQ(popCount().substr(0, 6), "+OK " + std::to_string(inMailbox) + " ");
            EXPECT_EQ(outboxCount(), inOutbox);
        }
        Client c(SmtpPort());
        c.Line();
        c.Ask("HELO me\r\n");
        EXPECT_EQ(SendMail(c, "bob@ship.example", to, text), "250 Ok\r\n");
        c.Ask("QUIT\r\n");
        inMailbox += to.size() == 2 ? 1 : 0;
        ++inOutbox;
    }
    const std::vector<std::string> annas = MailFiles(MailDir("anna"));
    ASSERT_EQ(annas.size(), 1u);
    EXPECT_EQ(testenv::ReadText(MailDir("anna") + "/" + annas[0]), "Subject: one\n\nfirst\n");
    std::multiset<std::string> texts;
    for (const std::string& f : MailFiles(OutBox()))
        texts.insert(testenv::ReadText(OutBox() + "/" + f));
    EXPECT_EQ(texts,
              (std::multiset<std::string>{"Forward-Path: <far@far.example>\nSubject: one\n\nfirst\n",
                                          "Forward-Path: <far@far.example>\nSubject: two\n\nsecond\n"}));
    EXPECT_EQ(outboxCount(), 2u);
    EXPECT_EQ(popCount().substr(0, 6), "+OK 1 ");
    for (const std::string& folder : {OutBox(), MailDir("anna")})
        for (const std::string& name : testenv::ListFiles(folder))
            EXPECT_TRUE(name.ends_with(".Mail") && !name.starts_with(".")) << folder << ": " << name;
}

INSTANTIATE_TEST_SUITE_P(
    Disks, SmtpOnAStick,
    ::testing::Values(StickCase{"WithoutLinksOrRenameThatKeeps", false, false},
                      StickCase{"WithoutLinksOrRenameThatKeepsKilled", false, true},
                      StickCase{"ExfatThroughFuse", true, false}, StickCase{"ExfatThroughFuseKilled", true, true},
                      StickCase{"WithoutLinksOrRenameThatKeepsKilledAfterTheNote", false, false, "noted"},
                      StickCase{"ExfatThroughFuseKilledAfterTheNote", true, false, "noted"}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// Every file below the folder, its sub-folders' included.
std::vector<std::string> FilesBelow(const std::string& folder)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec))
        if (!e.is_directory())
            out.push_back(e.path().string());
    return out;
}

// A bound that is restored however the test ends.
struct MailBound {
    explicit MailBound(uint64_t bytes) { CSMTPServer::SetMaxMailBytes(bytes); }
    ~MailBound() { CSMTPServer::SetMaxMailBytes(0); }
};

} // namespace

// The bound as smtplib meets it: one bound on the mail as sent (each line
// end a CR LF), the same verdict whether the client declares the size or
// not. A mail of exactly the bound is taken both ways, once in each
// folder; one byte more (its text as stored still below the bound, or a
// blank ending one of its lines, which is not stored but was sent) is
// refused with 552, at MAIL FROM when declared, else once its text came
// (read to its end: the session goes on), nothing of it left in the
// mailbox, the outbox or the temporary folder.
TEST_F(SmtpServer, AMailAboveTheSizeBoundIsRefusedAndLeavesNothing)
{
    SeedConfig();
    const uint64_t bound = 64 * 1024;
    const MailBound small(bound);
    CSMTPServer server(IniPath());
    const testenv::RunResult r =
        testenv::Python("mailservice/sizebound.py", {std::to_string(SmtpPort()), std::to_string(bound), "1"});
    ASSERT_EQ(r.status, 0) << r.out;
    // The text at the bound as stored: each of its 658 lines a byte
    // shorter, ending in a line feed alone.
    const uint64_t stored = 64878;
    EXPECT_EQ(r.out, "{\"at\": [250, \"\", 250], \"at_declared\": [250, \"\", 250], \"at_stored\": " +
                         std::to_string(stored) +
                         ", \"blank\": [552, \"data\", 250], \"blank_declared\": [552, \"mail\", 250], "
                         "\"declared_above\": 552, \"declared_at\": 250, \"over\": [552, \"data\", 250], "
                         "\"over_declared\": [552, \"mail\", 250], \"rset1\": 250, \"rset2\": 250, \"size\": "
                         "\"65536\"}\n");
    const std::vector<std::string> bobs = MailFiles(MailDir("bob"));
    ASSERT_EQ(bobs.size(), 2u);
    for (const std::string& mail : bobs)
        EXPECT_EQ(fileutil::FileSize(MailDir("bob") + "/" + mail), int64_t(stored));
    const std::vector<std::string> out = MailFiles(OutBox());
    ASSERT_EQ(out.size(), 2u);
    for (const std::string& mail : out)
        EXPECT_EQ(fileutil::FileSize(OutBox() + "/" + mail),
                  int64_t(stored + std::string("Forward-Path: <far@far.example>\n").size()));
    EXPECT_EQ(FilesBelow(MailDir("bob")).size(), 2u);
    EXPECT_EQ(FilesBelow(OutBox()).size(), 2u);
    EXPECT_TRUE(FilesBelow(Data() + "/tmp").empty());
    EXPECT_FALSE(std::filesystem::exists(MailDir("anna")));
    const std::string log = testenv::ReadText(Data() + "/smtp.log");
    EXPECT_NE(log.find("its 65537 bytes as sent are above the 65536 bytes a mail may have; nothing of it is kept"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("its declared size of 65537 bytes is above the 65536 bytes a mail may have"),
              std::string::npos)
        << log;
}

// The bound the program runs with, cheaply: only declared sizes.
TEST_F(SmtpServer, TheRealSizeBoundIsAnnouncedAndADeclaredLargerMailRefused)
{
    SeedConfig();
    CSMTPServer server(IniPath());
    const testenv::RunResult r = testenv::Python(
        "mailservice/sizebound.py", {std::to_string(SmtpPort()), std::to_string(CSMTPServer::kMaxMailBytes), "0"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out,
              "{\"declared_above\": 552, \"declared_at\": 250, \"rset1\": 250, \"rset2\": 250, \"size\": "
              "\"104857600\"}\n");
    EXPECT_TRUE(FilesBelow(OutBox()).empty());
}

namespace {

// Blanks that no line end has followed yet: what comes after them decides
// whether they are dropped (the line ends), stored (more text follows) or
// belong to the end line (". " and blanks).
struct TrailingBlanks {
    const char* name;
    std::string before; // the text before the blanks
    std::string after;  // what follows the blanks, the end of the text included
    std::string reply;
    std::string stored; // the text bob's mailbox holds afterwards ("" for none)
};

void PrintTo(const TrailingBlanks& row, std::ostream* os) { *os << row.name; }

class BlanksWithoutALineEnd : public ServerTest, public ::testing::WithParamInterface<TrailingBlanks> {};

// The largest file below the folder while `watching` holds.
uint64_t LargestFileWhile(const std::string& folder, const std::atomic<bool>& watching)
{
    uint64_t largest = 0;
    do {
        for (const std::string& file : FilesBelow(folder))
            largest = std::max<uint64_t>(largest, std::max<int64_t>(fileutil::FileSize(file), 0));
        std::this_thread::yield();
    } while (watching);
    return largest;
}

} // namespace

// 32 MiB of blanks on one line, under a 64 KiB bound: the mail file never
// grows past the bound while they come, whatever follows them, and the
// verdict is the one the bound gives the mail as sent.
TEST_P(BlanksWithoutALineEnd, NeverPassTheBoundOnDisk)
{
    SeedConfig();
    const uint64_t bound = 64 * 1024;
    const MailBound small(bound);
    CSMTPServer server(IniPath());
    std::atomic<bool> watching{true};
    uint64_t largest = 0;
    std::thread watcher([&] { largest = LargestFileWhile(MailDir("bob"), watching); });
    Client c(SmtpPort());
    c.Line();
    c.Ask("HELO x\r\n");
    c.Ask("MAIL FROM:<anna@ship.example>\r\n");
    c.Ask("RCPT TO:<bob@ship.example>\r\n");
    EXPECT_EQ(c.Ask("DATA\r\n").substr(0, 4), "354 ");
    EXPECT_TRUE(c.Send(GetParam().before));
    const std::string blanks(1024 * 1024, ' ');
    for (int i = 0; i < 32; ++i)
        ASSERT_TRUE(c.Send(blanks));
    EXPECT_EQ(c.Ask(GetParam().after), GetParam().reply);
    EXPECT_EQ(c.Ask("NOOP\r\n"), "250 Ok\r\n");
    watching = false;
    watcher.join();
    EXPECT_LE(largest, bound);
    const std::vector<std::string> bobs = MailFiles(MailDir("bob"));
    if (GetParam().stored.empty()) {
        EXPECT_EQ(FilesBelow(MailDir("bob")), std::vector<std::string>{});
    } else {
        ASSERT_EQ(bobs.size(), 1u);
        EXPECT_EQ(testenv::ReadText(MailDir("bob") + "/" + bobs[0]), GetParam().stored);
    }
}

INSTANTIATE_TEST_SUITE_P(
    SizeBound, BlanksWithoutALineEnd,
    ::testing::Values(
        // Dropped at the line end, but sent: far above the bound.
        TrailingBlanks{"ThenTheLineEnds", "Subject: b\r\n\r\nx", "\r\n.\r\n",
                       "552 Message size exceeds fixed maximum message size\r\n", ""},
        TrailingBlanks{"ThenMoreText", "Subject: b\r\n\r\nx", "y\r\n.\r\n",
                       "552 Message size exceeds fixed maximum message size\r\n", ""},
        // The blanks of the end line are no part of the mail.
        TrailingBlanks{"OnTheEndLine", "Subject: b\r\n\r\nx\r\n.", "\r\n", "250 Ok\r\n", "Subject: b\n\nx\n"}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// How the data folder's stick is out while the servers run.
enum class StickOut {
    kFolderGone,      // the folder is gone with it
    kEmptyMountPoint, // the empty folder it was mounted on stays
};

class SmtpStickPulled : public ServerTest, public ::testing::WithParamInterface<StickOut> {};

} // namespace

// The data folder (users, mailboxes, outbox) on a stick pulled while the
// servers run: a user, a sub-address and a stranger far away are refused
// for now, never for good, and nothing is made where the folder was (a
// mailbox folder or a log there would hold the mount point). The POP3
// login of a user is refused for now too. With the stick back the same
// mails are taken, once each.
TEST_P(SmtpStickPulled, RecipientsAreRefusedForNowAndNothingIsMadeWhereItWas)
{
    SeedConfig();
    std::filesystem::remove_all(MailDir("bob"));
    CSMTPServer smtp(IniPath());
    CPop3Server pop3(IniPath());
    const std::string aside = Data() + ".stick";
    std::filesystem::rename(Data(), aside);
    if (GetParam() == StickOut::kEmptyMountPoint)
        std::filesystem::create_directory(Data());
    const std::vector<std::string> to = {"bob@ship.example", "anna+crew@ship.example", "far@far.example"};
    {
        Client c(SmtpPort());
        c.Line();
        c.Ask("HELO x\r\n");
        EXPECT_EQ(c.Ask("MAIL FROM:<anna@ship.example>\r\n"), "250 Ok\r\n");
        for (const std::string& r : to)
            EXPECT_EQ(c.Ask("RCPT TO:<" + r + ">\r\n"), CSMTPServer::kAwayReply) << r;
        c.Ask("QUIT\r\n");
        Client p(Pop3Port());
        p.Line();
        p.Ask("USER bob\r\n");
        EXPECT_EQ(p.Ask("PASS secret\r\n").substr(0, 4), "-ERR");
        p.Ask("QUIT\r\n");
    }
    // Nor is a store saved there (the page that saves the domain, for one).
    {
        CIniBase ini(IniPath());
        ini.WriteIniString("All", "Domain0", "other.example");
        EXPECT_FALSE(ini.Flush());
    }
    if (GetParam() == StickOut::kEmptyMountPoint) {
        EXPECT_EQ(FilesBelow(Data()), std::vector<std::string>{});
        EXPECT_TRUE(std::filesystem::is_empty(Data()));
        std::filesystem::remove(Data());
    } else {
        EXPECT_FALSE(std::filesystem::exists(Data()));
    }

    std::filesystem::rename(aside, Data());
    Client c(SmtpPort());
    c.Line();
    c.Ask("HELO x\r\n");
    EXPECT_EQ(SendMail(c, "anna@ship.example", to, "Subject: again\r\n\r\nback\r\n"), "250 Ok\r\n");
    c.Ask("QUIT\r\n");
    EXPECT_EQ(MailFiles(MailDir("bob")).size(), 1u);
    EXPECT_EQ(MailFiles(MailDir("anna")).size(), 1u);
    EXPECT_EQ(MailFiles(OutBox()).size(), 1u);
}

// A session that began while the stick was out read no domain and no user
// of the data folder: once the stick is back it reads them again, so a
// user and a stranger far away (from a local sender) are taken, never
// refused for good; out again, it asks to try later, and back once more it
// takes them again.
TEST_P(SmtpStickPulled, ASessionBegunWhileItWasOutTakesRealUsersOnceItIsBack)
{
    SeedConfig();
    CSMTPServer smtp(IniPath());
    const std::string aside = Data() + ".stick";
    const auto pull = [&] {
        std::filesystem::rename(Data(), aside);
        if (GetParam() == StickOut::kEmptyMountPoint)
            std::filesystem::create_directory(Data());
    };
    const auto putBack = [&] {
        if (GetParam() == StickOut::kEmptyMountPoint)
            std::filesystem::remove(Data());
        std::filesystem::rename(aside, Data());
    };
    const std::vector<std::string> to = {"bob@ship.example", "far@far.example"};
    pull();
    Client c(SmtpPort());
    c.Line();
    c.Ask("HELO x\r\n");
    EXPECT_EQ(c.Ask("MAIL FROM:<anna@ship.example>\r\n"), "250 Ok\r\n");
    EXPECT_EQ(c.Ask("RCPT TO:<bob@ship.example>\r\n"), CSMTPServer::kAwayReply);
    putBack();
    for (const std::string& r : to)
        EXPECT_EQ(c.Ask("RCPT TO:<" + r + ">\r\n"), "250 Ok\r\n") << r;
    EXPECT_EQ(c.Ask("DATA\r\n").substr(0, 4), "354 ");
    EXPECT_EQ(c.Ask("Subject: first\r\n\r\nback\r\n.\r\n"), "250 Ok\r\n");

    pull();
    EXPECT_EQ(c.Ask("MAIL FROM:<anna@ship.example>\r\n"), "250 Ok\r\n");
    EXPECT_EQ(c.Ask("RCPT TO:<far@far.example>\r\n"), CSMTPServer::kAwayReply);
    putBack();
    EXPECT_EQ(c.Ask("RSET\r\n"), "250 Ok\r\n");
    EXPECT_EQ(SendMail(c, "anna@ship.example", to, "Subject: second\r\n\r\nback again\r\n"), "250 Ok\r\n");
    c.Ask("QUIT\r\n");
    EXPECT_EQ(MailFiles(MailDir("bob")).size(), 2u);
    EXPECT_EQ(MailFiles(OutBox()).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(DataFolder, SmtpStickPulled, ::testing::Values(StickOut::kFolderGone, StickOut::kEmptyMountPoint),
                         [](const ::testing::TestParamInfo<StickOut>& info) {
                             return std::string(info.param == StickOut::kFolderGone ? "FolderGone"
                                                                                     : "EmptyMountPoint");
                         });

namespace {

// The mails of a folder that hold `subject`.
int MailsWithSubject(const std::string& folder, const std::string& subject)
{
    int n = 0;
    for (const std::string& mail : MailFiles(folder))
        if (testenv::ReadText(folder + "/" + mail).find("Subject: " + subject + "\n") != std::string::npos)
            ++n;
    return n;
}

} // namespace

// The stick of the data folder pulled and put back, over and over, while
// the end of each mail's text comes and the mail is placed for two users
// and a far recipient. A mail is taken (250) or refused for now with the
// words of a folder away (451, then sent again); either way every
// recipient ends with each mail once, and nothing is made where the stick
// was.
TEST_F(SmtpServer, TheDataFolderPulledAsAMailEndsKeepsItOncePerRecipient)
{
    SeedConfig();
    CSMTPServer server(IniPath());
    const std::string mountPoint = Data() + ".mountpoint";
    std::filesystem::create_directory(mountPoint);
    bool out = false;
    const auto swap = [&] {
        if (::renameat2(AT_FDCWD, Data().c_str(), AT_FDCWD, mountPoint.c_str(), RENAME_EXCHANGE) == 0)
            out = !out;
    };
    const std::vector<std::string> to = {"bob@ship.example", "anna@ship.example", "far@far.example"};
    const std::string body(8 * 1024, 'b');
    constexpr int kMails = 40;
    Client c(SmtpPort());
    c.Line();
    c.Ask("HELO x\r\n");
    for (int i = 0; i < kMails; ++i) {
        const std::string subject = "m" + std::to_string(i);
        bool pulling = true;
        for (int attempt = 0; attempt < 5; ++attempt) {
            ASSERT_EQ(c.Ask("MAIL FROM:<anna@ship.example>\r\n"), "250 Ok\r\n");
            for (const std::string& r : to)
                ASSERT_EQ(c.Ask("RCPT TO:<" + r + ">\r\n"), "250 Ok\r\n");
            ASSERT_EQ(c.Ask("DATA\r\n").substr(0, 4), "354 ");
            c.Send("Subject: " + subject + "\r\n\r\n" + body + "\r\n");
            // Pulled and put back until the reply comes, from the moment the
            // text ends; the first time only, then sent again in peace.
            std::atomic<bool> replied{false};
            std::thread puller([&] {
                while (pulling && !replied) {
                    swap();
                    std::this_thread::yield();
                }
                if (out)
                    swap();
            });
            c.Send(".\r\n");
            const std::string reply = c.Line();
            replied = true;
            puller.join();
            pulling = false;
            ASSERT_FALSE(out);
            if (reply == "250 Ok\r\n")
                break;
            EXPECT_EQ(reply, CSMTPServer::kAwayReply) << subject;
        }
        for (const std::string& folder : {MailDir("bob"), MailDir("anna"), OutBox()})
            EXPECT_EQ(MailsWithSubject(folder, subject), 1) << folder << " " << subject;
    }
    c.Ask("QUIT\r\n");
    EXPECT_EQ(FilesBelow(mountPoint), std::vector<std::string>{});
    // Nothing half-way is left either.
    for (const std::string& folder : {MailDir("bob"), MailDir("anna"), OutBox()})
        EXPECT_EQ(FilesBelow(folder).size(), static_cast<size_t>(kMails)) << folder;
}

// The stick of the data folder pulled and put back over and over while
// sessions name a user, a far address for a local sender and send the
// mail: a reading of the settings that meets the empty mount point (or
// no folder) answers as the folder away, never that a user is none here.
TEST_F(SmtpServer, RecipientsAreNeverRefusedForGoodWhileTheDataFolderComesAndGoes)
{
    SeedConfig();
    CSMTPServer server(IniPath());
    testenv::StickComingAndGoing stick(Data());
    std::vector<std::string> refusedForGood;
    int taken = 0;
    for (int i = 0; i < 4000 && refusedForGood.empty() && taken < 20; ++i) {
        Client c(SmtpPort());
        c.Line();
        std::vector<std::string> replies = {c.Ask("HELO x\r\n"), c.Ask("MAIL FROM:<anna@ship.example>\r\n")};
        bool all = true;
        for (const char* r : {"bob@ship.example", "far@far.example"}) {
            replies.push_back(c.Ask("RCPT TO:<" + std::string(r) + ">\r\n"));
            all = all && replies.back() == "250 Ok\r\n";
        }
        if (all) {
            replies.push_back(c.Ask("DATA\r\n"));
            if (replies.back().starts_with("354 ")) {
                replies.push_back(c.Ask("Subject: m\r\n\r\nbody\r\n.\r\n"));
                taken += replies.back() == "250 Ok\r\n";
            }
        }
        for (const std::string& reply : replies)
            if (reply.starts_with('5'))
                refusedForGood.push_back(reply);
    }
    stick.Stop();
    EXPECT_EQ(refusedForGood, std::vector<std::string>{});
    EXPECT_GT(taken, 0);
}

// The same for a sub-account: its mail, taken while the stick comes and
// goes, is placed in its own mailbox, never in its primary user's.
TEST_F(SmtpServer, ASubAccountsMailGoesToItsOwnMailboxWhileTheDataFolderComesAndGoes)
{
    SeedConfig();
    AddSubAccount("anna", "crew1", "crew-pw");
    CSMTPServer server(IniPath());
    testenv::StickComingAndGoing stick(Data());
    int taken = 0;
    for (int i = 0; i < 4000 && taken < 100; ++i) {
        Client c(SmtpPort());
        c.Line();
        c.Ask("HELO x\r\n");
        if (c.Ask("MAIL FROM:<x@far.example>\r\n") != "250 Ok\r\n" ||
            c.Ask("RCPT TO:<anna+crew1@ship.example>\r\n") != "250 Ok\r\n" ||
            !c.Ask("DATA\r\n").starts_with("354 "))
            continue;
        taken += c.Ask("Subject: m\r\n\r\nbody\r\n.\r\n") == "250 Ok\r\n";
    }
    stick.Stop();
    EXPECT_GT(taken, 0);
    EXPECT_EQ(MailFiles(MailDir("anna")).size(), 0u);
    EXPECT_EQ(MailFiles(MailDir("anna") + "/crew1").size(), static_cast<size_t>(taken));
}

namespace {

class StickMountedAgain : public ServerTest, public ::testing::WithParamInterface<StickOut> {};

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

// The data folder's stick pulled while the servers run, then mounted again
// (the same files under other file numbers, as a new mount gives them).
// Meanwhile a POP3 login is refused for now, saying why, and counts as no
// refused login; SMTP asks to try again later; no log is held open on the
// lost disk. Once it is back, the logs at their names are written again.
TEST_P(StickMountedAgain, LoginsAreRefusedForNowAndTheLogsAreWrittenAgainOnceItIsBack)
{
    SeedConfig();
    CSMTPServer smtp(IniPath());
    CPop3Server pop3(IniPath());
    const auto session = [](const std::string& subject) {
        Client c(SmtpPort());
        c.Line();
        c.Ask("HELO x\r\n");
        const std::string reply = SendMail(c, "anna@ship.example", {"bob@ship.example"}, "Subject: " + subject +
                                               "\r\n\r\nbody\r\n");
        c.Ask("QUIT\r\n");
        Client p(Pop3Port());
        p.Line();
        p.Ask("USER bob\r\n");
        const std::string login = p.Ask("PASS secret\r\n");
        p.Ask("QUIT\r\n");
        return reply + login;
    };
    const std::string taken = "250 Ok\r\n+OK maildrop bob accepted.\r\n";
    EXPECT_EQ(session("before"), taken);

    // A login begun before the pull, its password sent after.
    Client begun(Pop3Port());
    begun.Line();
    EXPECT_EQ(begun.Ask("USER bob\r\n"), "+OK Username bob accepted, send PASS.\r\n");
    const std::string aside = Data() + ".stick";
    std::filesystem::rename(Data(), aside);
    if (GetParam() == StickOut::kEmptyMountPoint)
        std::filesystem::create_directory(Data());
    {
        // Any computer on the network hears it: the folders are away, and
        // nothing of where the owner keeps them.
        const std::string away =
            "-ERR [SYS/TEMP] The mail folders are away (their disk is out); try again later.\r\n";
        EXPECT_EQ(begun.Ask("PASS secret\r\n"), away);
        begun.Ask("QUIT\r\n");
        Client p(Pop3Port());
        p.Line();
        // More than the refused logins a session may have.
        for (int i = 1; i <= CServiceSession::kMaxFailedLogins + 1; ++i)
            EXPECT_EQ(p.Ask("USER bob\r\n"), away);
        p.Ask("QUIT\r\n");
        Client c(SmtpPort());
        c.Line();
        c.Ask("HELO x\r\n");
        c.Ask("MAIL FROM:<anna@ship.example>\r\n");
        EXPECT_EQ(c.Ask("RCPT TO:<bob@ship.example>\r\n"), CSMTPServer::kAwayReply);
        c.Ask("QUIT\r\n");
    }
    EXPECT_EQ(testenv::HeldOpenBelow(aside), std::vector<std::string>{});
    if (GetParam() == StickOut::kEmptyMountPoint)
        EXPECT_EQ(FilesBelow(Data()), std::vector<std::string>{});
    else
        EXPECT_FALSE(std::filesystem::exists(Data()));
    testenv::MountAgain(aside, Data());

    EXPECT_EQ(session("after"), taken);
    EXPECT_EQ(MailFiles(MailDir("bob")).size(), 2u);
    const std::string smtpLog = testenv::ReadText(Data() + "/smtp.log");
    const std::string popLog = testenv::ReadText(Data() + "/pop3.log");
    EXPECT_EQ(Count(smtpLog, "Got DATA"), 2) << smtpLog;
    EXPECT_EQ(Count(popLog, "sent OK to PASS"), 2) << popLog;
}

INSTANTIATE_TEST_SUITE_P(DataFolder, StickMountedAgain,
                         ::testing::Values(StickOut::kFolderGone, StickOut::kEmptyMountPoint),
                         [](const ::testing::TestParamInfo<StickOut>& info) {
                             return std::string(info.param == StickOut::kFolderGone ? "FolderGone"
                                                                                     : "EmptyMountPoint");
                         });

// A service's log written, a mailbox folder made, a settings file saved
// (and one read and saved: nothing of it lost), the note of a call kept, a
// log opened for the window and the seed filled in, all the while the stick
// is pulled and the empty mount point appears under the data folder's
// name: nothing is ever made in the mount point, not even by a write whose
// look at the folder came just before the pull (one stray file there and
// the mount point passes for the data folder). Once the stick is back the
// log is written again, and the settings and the note are saved again.
TEST(DataFolder, WhatIsWrittenWhileTheStickIsPulledMakesNothingInItsMountPoint)
{
    testenv::WriteText(Data() + "/users.ini", "held\n");
    const std::string log = Data() + "/smtp.log", mountPoint = Data() + ".mountpoint";
    const std::shared_ptr<CServiceLog> service = CServiceLog::Open(log);
    ASSERT_TRUE(service);
    CIniBase settings(wxString::FromUTF8(Data() + "/Net.Ini"));
    int saves = 0;
    testenv::WriteText(Data() + "/snapshot.ini", "[Kept]\nmine=1\n");
    const std::string note = devicecall::NoteFile(Data());
    devicecall::KeepNoteIn(note);
    const auto dialUp = std::make_shared<const TransferSettings>();
    struct Writer {
        const char* name;
        std::function<void()> write;
    };
    const std::vector<Writer> writers = {
        {"a log line", [&] { service->Write("a line\n"); }},
        {"a mailbox folder",
         [] {
             if (datafolders::Make(MailDir("bob"), Data() + "/transfer").empty())
                 ::rmdir(MailDir("bob").c_str());
         }},
        {"a settings file",
         [&] {
             settings.WriteIniString("Test", "saves", wxString::Format("%d", ++saves));
             settings.Flush();
         }},
        // Read while the mount point is there, it would hold nothing of the
        // file, and its save once the stick is back would replace it.
        {"a settings file read and saved",
         [&] {
             CIniBase read(wxString::FromUTF8(Data() + "/snapshot.ini"));
             read.WriteIniString("Test", "saves", wxString::Format("%d", ++saves));
             read.Flush();
         }},
        {"the note of a call", [&] { devicecall::Confirmed(devicecall::DialledThroughService(dialUp, "pppd")); }},
        {"a log the window reads",
         [] {
             CLogMon::Log read{Data() + "/pelmo.log"};
             if (CLogMon::OpenLogFile(read))
                 ::close(read.fd);
         }},
        // As once the folder is seen back after a start without it.
        {"what the folder lacks of the seed",
         [] {
             PrepareDataFolder(wxString::FromUTF8(Data()),
                               wxString::FromUTF8(std::string(PELMO_SOURCE_DIR) + "/resources"));
         }},
    };
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        std::atomic<bool> done{false};
        std::thread writer([&] {
            while (!done)
                w.write();
        });
        // The mount point put in the folder's place, and the folder back,
        // each in one step, as often as the writer looks.
        std::filesystem::create_directory(mountPoint);
        const auto swap = [&] {
            return ::renameat2(AT_FDCWD, Data().c_str(), AT_FDCWD, mountPoint.c_str(), RENAME_EXCHANGE) == 0;
        };
        for (int pull = 0; pull < 2000; ++pull) {
            const bool pulled = swap();
            std::this_thread::yield();
            if (!pulled || !swap()) {
                ADD_FAILURE() << "no swap: " << std::strerror(errno);
                break;
            }
            if (!std::filesystem::is_empty(mountPoint)) {
                const std::vector<std::string> made = FilesBelow(mountPoint);
                ADD_FAILURE() << "pull " << pull << " made " << (made.empty() ? "a folder" : made.front());
                break;
            }
        }
        done = true;
        writer.join();
        std::filesystem::remove_all(mountPoint);
    }
    EXPECT_EQ(CIniBase(wxString::FromUTF8(Data() + "/snapshot.ini")).ReadIniValue("Kept", "mine").value_or("").ToStdString(), "1");
    const size_t before = std::filesystem::file_size(log);
    service->Write("back\n");
    EXPECT_EQ(std::filesystem::file_size(log), before + 5);
    settings.WriteIniString("Test", "saves", "back");
    EXPECT_TRUE(settings.Flush());
    EXPECT_EQ(CIniBase(wxString::FromUTF8(Data() + "/Net.Ini")).ReadIniValue("Test", "saves").value_or("").ToStdString(), "back");
    devicecall::DialledThroughService(dialUp, "pppd");
    EXPECT_NE(testenv::ReadText(note).find("holder=pppd"), std::string::npos) << testenv::ReadText(note);
    devicecall::Reset();
}

namespace {

class WrittenAsideOnADisk : public ServerTest, public ::testing::WithParamInterface<bool> {};

std::vector<std::string> WrittenAsideIn(const std::string& folder)
{
    std::vector<std::string> found;
    for (const std::string& name : testenv::ListFiles(folder))
        if (name.ends_with(".Mail.In"))
            found.push_back(name);
    return found;
}

} // namespace

// A mail a kill left while it was written (its ".In" file, held by no
// writer any more) goes when the servers start and when a mail program or
// the outbox's list reads the folder; a mail still being written stays,
// is taken and is there once. Nothing else in the folders is touched.
TEST_P(WrittenAsideOnADisk, WhatAKillLeftGoesAndAMailBeingWrittenStays)
{
    SeedConfig();
    std::optional<testenv::ExfatMount> outbox, mailbox;
    if (GetParam()) {
        outbox.emplace(OutBox());
        mailbox.emplace(MailDir("anna"));
        if (!outbox->Mounted() || !mailbox->Mounted())
            GTEST_SKIP() << "no exFAT file system can be mounted here: " << outbox->Why() << mailbox->Why();
    }
    const std::string left = "5F00000100A000001.Mail.In";
    for (const std::string& folder : {OutBox(), MailDir("anna")}) {
        testenv::WriteText(folder + "/" + left, "Subject: half");
        testenv::WriteText(folder + "/5F00000100A000002.Mail", "Subject: placed\n\nb\n");
        testenv::WriteText(folder + "/notes.In", "the user's");
    }
    const auto popStat = [] {
        Client p(Pop3Port());
        p.Line();
        p.Ask("USER anna\r\n");
        p.Ask("PASS pw-anna\r\n");
        const std::string stat = p.Ask("STAT\r\n");
        p.Ask("QUIT\r\n");
        return stat;
    };
    const auto outboxList = [] {
        std::filesystem::create_directories(Data() + "/tmp/transfer");
        COutbox box(wxString::FromUTF8(OutBox()), wxString::FromUTF8(Data() + "/tmp/transfer"), {});
        return box.List().size();
    };
    CSMTPServer smtp(IniPath());
    CPop3Server pop3(IniPath());
    EXPECT_EQ(WrittenAsideIn(OutBox()), std::vector<std::string>{}) << "at the start";
    EXPECT_EQ(WrittenAsideIn(MailDir("anna")), std::vector<std::string>{}) << "at the start";

    // A mail being written to anna and far away meanwhile, and another a
    // kill left since.
    Client c(SmtpPort());
    c.Line();
    c.Ask("HELO me\r\n");
    ASSERT_EQ(c.Ask("MAIL FROM:<bob@ship.example>\r\n"), "250 Ok\r\n");
    ASSERT_EQ(c.Ask("RCPT TO:<anna@ship.example>\r\n"), "250 Ok\r\n");
    ASSERT_EQ(c.Ask("RCPT TO:<far@far.example>\r\n"), "250 Ok\r\n");
    ASSERT_EQ(c.Ask("DATA\r\n").substr(0, 4), "354 ");
    c.Send("Subject: new\r\n\r\nfirst half\r\n");
    const std::vector<std::string> writing = WrittenAsideIn(MailDir("anna"));
    ASSERT_EQ(writing.size(), 1u);
    for (const std::string& folder : {OutBox(), MailDir("anna")})
        testenv::WriteText(folder + "/" + left, "Subject: half");
    EXPECT_EQ(popStat().substr(0, 6), "+OK 1 ");
    EXPECT_EQ(outboxList(), 1u);
    EXPECT_EQ(WrittenAsideIn(MailDir("anna")), writing);
    EXPECT_EQ(WrittenAsideIn(OutBox()), std::vector<std::string>{});

    EXPECT_EQ(c.Ask("second half\r\n.\r\n"), "250 Ok\r\n");
    c.Ask("QUIT\r\n");
    EXPECT_EQ(popStat().substr(0, 6), "+OK 2 ");
    EXPECT_EQ(outboxList(), 2u);
    for (const std::string& folder : {OutBox(), MailDir("anna")}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(MailFiles(folder).size(), 2u);
        EXPECT_EQ(WrittenAsideIn(folder), std::vector<std::string>{});
        EXPECT_EQ(testenv::ReadText(folder + "/notes.In"), "the user's");
        EXPECT_EQ(testenv::ReadText(folder + "/5F00000100A000002.Mail"), "Subject: placed\n\nb\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Disks, WrittenAsideOnADisk, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ExfatThroughFuse" : "PlainFolder"; });
