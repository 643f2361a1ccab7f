// How many sessions the local servers take at once, and one POP3 session
// per maildrop, seen by Python's smtplib and poplib.
#include "localservers.h"
#include "net/listener.h"

using namespace mailtest;
using Sessions = ServerTest;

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
