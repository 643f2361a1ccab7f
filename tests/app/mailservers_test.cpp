// The local servers started and stopped together: a port another program
// holds ends start-up with a box that says which port, for which server,
// and what to do; stopping waits only for the ports the servers held.
#include <gtest/gtest.h>

#include "app/core/mailservers.h"
#include "mailservice/localservers.h"
#include "net/listener.h"

using namespace mailtest;

namespace {

// Another program listening on a port on every interface.
class PortHolder {
public:
    explicit PortHolder(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        m_holds = ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(m_fd, 1) == 0;
    }
    ~PortHolder() { ::close(m_fd); }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;
    bool Holds() const { return m_holds; }

private:
    int m_fd = -1;
    bool m_holds = false;
};

class MailServers : public ::testing::Test {
protected:
    void SetUp() override { SeedConfig(); }
};

bool Contains(const wxString& text, const wxString& part) { return text.Find(part) != wxNOT_FOUND; }

} // namespace

TEST_F(MailServers, BothListenAndLetGoOfTheirPorts)
{
    CMailServers servers(IniPath());
    EXPECT_EQ("", servers.Start());
    EXPECT_FALSE(CListener::CanListen(SmtpPort()));
    EXPECT_FALSE(CListener::CanListen(Pop3Port()));
    EXPECT_TRUE(servers.Stop());
    EXPECT_TRUE(CListener::CanListen(SmtpPort()));
    EXPECT_TRUE(CListener::CanListen(Pop3Port()));
}

TEST_F(MailServers, TakenPortIsNamedWithItsServerAndWhatToDo)
{
    struct Case {
        bool smtpTaken, pop3Taken;
    };
    for (const Case c : {Case{true, false}, Case{false, true}, Case{true, true}}) {
        SCOPED_TRACE(testing::Message() << "SMTP taken " << c.smtpTaken << ", POP3 taken " << c.pop3Taken);
        std::unique_ptr<PortHolder> smtp, pop3;
        if (c.smtpTaken)
            smtp = std::make_unique<PortHolder>(SmtpPort());
        if (c.pop3Taken)
            pop3 = std::make_unique<PortHolder>(Pop3Port());
        ASSERT_TRUE((!smtp || smtp->Holds()) && (!pop3 || pop3->Holds()));

        CMailServers servers(IniPath());
        const wxString box = servers.Start();
        EXPECT_TRUE(box.StartsWith(CMailServers::kFatalText)) << box;
        const struct {
            bool taken;
            int port;
            const char* server;
            const char* key;
        } lines[] = {{c.smtpTaken, SmtpPort(), "SMTP", "smtpport="}, {c.pop3Taken, Pop3Port(), "POP3", "pop3port="}};
        for (const auto& l : lines) {
            const wxString line = wxString::Format("Port %d of the %s server is taken", l.port, l.server);
            EXPECT_EQ(l.taken, Contains(box, line)) << box;
            EXPECT_EQ(l.taken, Contains(box, l.key)) << box;
        }
        EXPECT_TRUE(Contains(box, "End that program and start this one again")) << box;
        EXPECT_TRUE(Contains(box, GetRegistry().GetFilePath())) << box;
    }
}

// Stopping waits for a port until it can be taken again, which only this
// program's own listeners delay: a port another program holds, or one the
// servers never listened on, is no reason to wait; a connection the server
// closed (lingering in TIME_WAIT) does not keep a restart from the port.
TEST_F(MailServers, StopWaitsOnlyForThePortsTheServersHeld)
{
    {
        PortHolder pop3(Pop3Port());
        ASSERT_TRUE(pop3.Holds());
        CMailServers servers(IniPath());
        EXPECT_NE("", servers.Start());
        EXPECT_TRUE(servers.Stop()) << "waited for the port another program holds";
        EXPECT_TRUE(CListener::CanListen(SmtpPort()));
    }
    {
        // Minimal mode: never started.
        PortHolder smtp(SmtpPort()), pop3(Pop3Port());
        CMailServers servers(IniPath());
        EXPECT_TRUE(servers.Stop());
    }
    CMailServers servers(IniPath());
    ASSERT_EQ("", servers.Start());
    {
        Client client(Pop3Port());
        ASSERT_EQ(0u, client.Line().rfind("+OK", 0));
        ASSERT_EQ(0u, client.Ask("QUIT\r\n").rfind("+OK", 0));
        ASSERT_TRUE(client.ClosedByPeer());
    }
    EXPECT_TRUE(servers.Stop()) << "a closed session kept the port";
    EXPECT_EQ("", servers.Start()) << "the restart could not take the ports again";
}
