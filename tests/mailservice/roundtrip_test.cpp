// The local servers with real mail programs' protocol code (Python's smtplib
// and poplib, curl), and the transparent send/receive trigger with a fake
// transfer.
#include <atomic>
#include <functional>

#include "localservers.h"
#include "mailservice/transparent.h"

using namespace mailtest;
using RoundTrip = ServerTest;

namespace {

bool Has(const std::string& out, const std::string& piece) { return out.find(piece) != std::string::npos; }

std::string CrLf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

} // namespace

TEST_F(RoundTrip, PythonAndCurlSendListRetrieveAndDelete)
{
    SeedConfig();
    CSMTPServer smtp(IniPath());
    CPop3Server pop3(IniPath());
    const std::string bodyFile =
        testenv::WriteText(testenv::Home() + "/body.txt", "Hello crew,\n.leading dot line\ntrailing blanks   \nend\n");

    // Sent with smtplib to a local user and to remote addresses, with a Cc to
    // the sender and a Bcc.
    testenv::RunResult r = testenv::Python("mailservice/mailclients.py",
                                           {"send", std::to_string(SmtpPort()), "anna@ship.example", "Round trip",
                                            bodyFile, "bob@ship.example", "Far.Person@Far.Example",
                                            "cc:anna@ship.example", "--bcc", "hidden@other.example"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "{\"refused\": []}\n");

    for (const char* user : {"bob", "anna"})
        EXPECT_EQ(MailFiles(MailDir(user)).size(), 1u) << user;
    const std::vector<std::string> out = MailFiles(OutBox());
    ASSERT_EQ(out.size(), 1u);
    r = testenv::Python("mailservice/mailclients.py", {"parse", OutBox() + "/" + out[0], "skip"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(r.out, "\"first\": \"Forward-Path: <far.person@far.example>,<hidden@other.example>\"")) << r.out;
    EXPECT_TRUE(Has(r.out, "\"subject\": \"Round trip\"")) << r.out;
    EXPECT_TRUE(Has(r.out, "\"bcc\": null")) << r.out;
    EXPECT_TRUE(Has(r.out, "\"body\": \"Hello crew,\\n.leading dot line\\ntrailing blanks\\nend\\n\"")) << r.out;

    // poplib lists, retrieves and deletes it; the size LIST gives is what
    // RETR delivers.
    r = testenv::Python("mailservice/mailclients.py", {"fetch", std::to_string(Pop3Port()), "bob", "secret"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(r.out, "\"subject\": \"Round trip\"")) << r.out;
    EXPECT_TRUE(Has(r.out, "\"body\": \"Hello crew,\\n.leading dot line\\ntrailing blanks\\nend\\n\"")) << r.out;
    const size_t sizesAt = r.out.find("\"sizes\": [");
    const size_t octetsAt = r.out.find("\"octets\": ");
    ASSERT_NE(sizesAt, std::string::npos);
    ASSERT_NE(octetsAt, std::string::npos);
    EXPECT_EQ(std::stol(r.out.substr(sizesAt + 10)), std::stol(r.out.substr(octetsAt + 10))) << r.out;
    EXPECT_TRUE(MailFiles(MailDir("bob")).empty());

    // curl retrieves anna's copy exactly as stored.
    const std::string annaFile = MailDir("anna") + "/" + MailFiles(MailDir("anna"))[0];
    r = testenv::Run("curl -sS --max-time 30 pop3://anna:pw-anna@127.0.0.1:" + std::to_string(Pop3Port()) + "/1");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, CrLf(testenv::ReadText(annaFile)));
    r = testenv::Run("curl -sS --max-time 30 pop3://anna:pw-anna@127.0.0.1:" + std::to_string(Pop3Port()) + "/");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.rfind("1 ", 0), 0u) << r.out;

    // curl sends one.
    const std::string mail = testenv::WriteText(testenv::Home() + "/mail.txt",
                                                "From: anna@ship.example\r\nTo: bob@ship.example\r\n"
                                                "Subject: by curl\r\n\r\n.dot\r\nsent by curl\r\n");
    r = testenv::Run("curl -sS --max-time 30 smtp://127.0.0.1:" + std::to_string(SmtpPort()) +
                     " --mail-from anna@ship.example --mail-rcpt bob@ship.example -T " + testenv::ShellQuote(mail));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> bobs = MailFiles(MailDir("bob"));
    ASSERT_EQ(bobs.size(), 1u);
    EXPECT_EQ(testenv::ReadText(MailDir("bob") + "/" + bobs[0]),
              "From: anna@ship.example\nTo: bob@ship.example\nSubject: by curl\n\n.dot\nsent by curl\n");
}

namespace {

// Stands in for the main window: a start request makes it busy for a few
// seconds, during which "the transfer" delivers a mail; then it is idle.
class FakeTransfer {
public:
    // The requests made so far are counted here, not when the thread gets
    // going: a request made before that must not go unseen.
    explicit FakeTransfer(std::function<void()> deliver)
        : m_deliver(std::move(deliver)), m_seen(testenv::Context().startRequests.load())
    {
        m_thread = std::thread([this] { Run(); });
    }
    ~FakeTransfer()
    {
        m_quit = true;
        m_thread.join();
    }
    bool Done() const { return m_done.load(); }
    void Rearm() { m_done = false; }

private:
    void Run()
    {
        int seen = m_seen;
        while (!m_quit) {
            if (testenv::Context().startRequests.load() != seen) {
                seen = testenv::Context().startRequests.load();
                testenv::Context().busy = true;
                std::this_thread::sleep_for(std::chrono::seconds(3));
                m_deliver();
                m_done = true;
                testenv::Context().busy = false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::function<void()> m_deliver;
    const int m_seen;
    std::atomic<bool> m_quit{false}, m_done{false};
    std::thread m_thread;
};

} // namespace

TEST_F(RoundTrip, TransparentTriggerHoldsTheNextReplyUntilTheTransferEnds)
{
    SeedConfig();
    GetRegistry().Assign(GetRegistry().transread, true);
    GetRegistry().Assign(GetRegistry().transwrite, true);
    CSMTPServer smtp(IniPath());
    CPop3Server pop3(IniPath());
    FakeTransfer transfer([] { PutMail("bob", "5F000001001000001.Mail", "Subject: fetched\n\nx\n"); });
    auto& ctx = testenv::Context();

    // POP3: the PASS reply comes at once; the maildrop is taken after the
    // transfer, so the next reply already lists what it delivered.
    Client p(Pop3Port());
    p.Line();
    p.Ask("USER bob\r\n");
    EXPECT_EQ(p.Ask("PASS secret\r\n"), "+OK maildrop bob accepted.\r\n");
    EXPECT_FALSE(transfer.Done());
    EXPECT_EQ(p.Ask("STAT\r\n"), "+OK 1 23\r\n");
    EXPECT_TRUE(transfer.Done());
    EXPECT_EQ(ctx.startRequests.load(), 1);
    EXPECT_EQ(ctx.showRequests.load(), 1);

    // SMTP: the message is acknowledged at once; the next command waits.
    transfer.Rearm();
    Client s(SmtpPort());
    s.Line();
    s.Ask("HELO x\r\n");
    s.Ask("MAIL FROM:<anna@ship.example>\r\n");
    s.Ask("RCPT TO:<far@far.example>\r\n");
    s.Ask("DATA\r\n");
    EXPECT_EQ(s.Ask("Subject: out\r\n\r\nbody\r\n.\r\n"), "250 Ok\r\n");
    EXPECT_EQ(MailFiles(OutBox()).size(), 1u); // in the outbox before the transfer starts
    EXPECT_FALSE(transfer.Done());
    EXPECT_EQ(s.Ask("NOOP\r\n"), "250 Ok\r\n");
    EXPECT_TRUE(transfer.Done());
    EXPECT_EQ(ctx.startRequests.load(), 2);
}

TEST_F(RoundTrip, TransparentSettings)
{
    struct Case {
        bool read, write, silent;
        int popStarts, smtpStarts, shows;
    };
    const std::vector<Case> cases = {
        {false, true, false, 0, 0, 0},
        {true, false, false, 1, 0, 1},
        {true, true, true, 1, 1, 0},
    };
    auto& ctx = testenv::Context();
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "transread=" << k.read << " transwrite=" << k.write
                                        << " transsilent=" << k.silent);
        GetRegistry().Assign(GetRegistry().transread, k.read);
        GetRegistry().Assign(GetRegistry().transwrite, k.write);
        GetRegistry().Assign(GetRegistry().transsilent, k.silent);
        ctx.startRequests = 0;
        ctx.showRequests = 0;
        CTransparent().Read();
        EXPECT_EQ(ctx.startRequests.load(), k.popStarts);
        CTransparent().Write();
        EXPECT_EQ(ctx.startRequests.load(), k.popStarts + k.smtpStarts);
        EXPECT_EQ(ctx.showRequests.load(), k.shows);
    }
}

TEST_F(RoundTrip, FetchmailStoresMailInTheOrderItArrived)
{
    if (testenv::Run("command -v fetchmail >/dev/null 2>&1").status != 0)
        GTEST_SKIP() << "fetchmail is not installed";
    SeedConfig();
    std::filesystem::remove_all(MailDir("anna"));
    CSMTPServer smtp(IniPath());
    CPop3Server pop3(IniPath());
    // Three mails arrive one after the other through the SMTP server.
    Client s(SmtpPort());
    s.Line();
    s.Ask("HELO x\r\n");
    for (int i = 1; i <= 3; ++i) {
        s.Ask("MAIL FROM:<x@far.example>\r\n");
        s.Ask("RCPT TO:<anna@ship.example>\r\n");
        s.Ask("DATA\r\n");
        ASSERT_EQ(s.Ask("Subject: arrival " + std::to_string(i) + "\r\n\r\nbody\r\n.\r\n"), "250 Ok\r\n");
    }
    s.Ask("QUIT\r\n");

    const std::string home = testenv::Home();
    const std::string out = home + "/fetched.bsmtp";
    const std::string rc =
        testenv::WriteText(home + "/fetchmailrc",
                           "set no syslog\npoll 127.0.0.1 protocol pop3 port " + std::to_string(Pop3Port()) +
                               "\n  user anna password pw-anna sslproto '' keep bsmtp " + out + "\n");
    ::chmod(rc.c_str(), 0600);
    const testenv::RunResult r =
        testenv::Run("HOME=" + testenv::ShellQuote(home) + " timeout 60 fetchmail -f " + testenv::ShellQuote(rc) +
                     " --idfile " + testenv::ShellQuote(home + "/fetchids") + " --nosyslog 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string stored = testenv::ReadText(out);
    const size_t one = stored.find("Subject: arrival 1"), two = stored.find("Subject: arrival 2"),
                 three = stored.find("Subject: arrival 3");
    ASSERT_NE(three, std::string::npos) << stored;
    EXPECT_LT(one, two);
    EXPECT_LT(two, three);
    std::filesystem::remove_all(MailDir("anna"));
}
