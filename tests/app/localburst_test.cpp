// Every client of the local listeners (control port, SMTP, POP3) is
// answered at once below the session cap: a burst of clients connecting in
// the same instant, and a client arriving while others sit silent. Beyond
// the cap, every client of a burst gets the busy reply; none is left
// without a word.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/controlserver.h"
#include "app/core/heldlink.h"
#include "mailservice/localservers.h"
#include "net/listener.h"

using namespace mailtest;

namespace {

using Clock = std::chrono::steady_clock;

// Far beyond what an answer takes on a loaded machine; a client the
// listener leaves unserved waits until a session ends (ten minutes).
constexpr auto kBound = std::chrono::seconds(20);

// One running listener and what its clients send and expect first.
class Served {
public:
    virtual ~Served() = default;
    virtual int Port() const = 0;
    // What a client sends after connecting ("" for a greeting protocol).
    virtual std::string Probe() const = 0;
    // The start of the first line a served client reads.
    virtual std::string Answer() const = 0;
    // The first line a client beyond the session cap reads.
    virtual std::string Busy() const = 0;
};

class ControlPort final : public Served {
public:
    ControlPort() : m_port(FreePort()), m_server(m_link, {}) { m_started = m_server.Start(m_port); }
    bool Started() const { return m_started; }
    int Port() const override { return m_port; }
    std::string Probe() const override { return "status\n"; }
    std::string Answer() const override { return "network down\r\n"; }
    std::string Busy() const override { return "error\r\n"; }

private:
    int m_port;
    CHeldLinkControl m_link;
    CControlServer m_server;
    bool m_started = false;
};

class Smtp final : public Served {
public:
    Smtp() : m_server(IniPath()) {}
    bool Started() const { return m_server.IsRunning(); }
    int Port() const override { return SmtpPort(); }
    std::string Probe() const override { return ""; }
    std::string Answer() const override { return "220 " + kDomain + " "; }
    std::string Busy() const override { return "421 Too many connections\r\n"; }

private:
    CSMTPServer m_server;
};

class Pop3 final : public Served {
public:
    Pop3() : m_server(IniPath()) {}
    bool Started() const { return m_server.IsRunning(); }
    int Port() const override { return Pop3Port(); }
    std::string Probe() const override { return ""; }
    std::string Answer() const override { return "+OK "; }
    std::string Busy() const override { return "-ERR Too many connections\r\n"; }

private:
    CPop3Server m_server;
};

struct Listener {
    const char* name;
    std::function<std::unique_ptr<Served>()> start;
};

template <class T> std::unique_ptr<Served> StartListener()
{
    auto s = std::make_unique<T>();
    if (!s->Started())
        return nullptr;
    return s;
}

const Listener kListeners[] = {
    {"control port", StartListener<ControlPort>},
    {"SMTP", StartListener<Smtp>},
    {"POP3", StartListener<Pop3>},
};

// Starts each listener in turn and runs `check` on it while it runs.
void ForEachListener(const std::function<void(const Served&)>& check)
{
    for (const Listener& l : kListeners) {
        SCOPED_TRACE(l.name);
        const auto served = l.start();
        ASSERT_TRUE(served);
        check(*served);
    }
}

// Connects `n` clients at once, each from a thread of its own that waits
// for the others to be ready, and then sends each the probe. Handshakes
// from several processors then reach the listener together, as when many
// programs start at the same moment (clients connecting one after the
// other from one thread never overflow the listen queue the same way).
// `source`: the loopback address the clients connect from, as another
// computer of the network would.
std::vector<std::unique_ptr<Client>> Burst(const Served& s, int n, const std::string& source = "127.0.0.1")
{
    std::vector<std::unique_ptr<Client>> clients(static_cast<size_t>(n));
    std::mutex m;
    std::condition_variable cv;
    int ready = 0;
    bool go = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            {
                std::unique_lock<std::mutex> lock(m);
                ++ready;
                cv.notify_all();
                cv.wait(lock, [&] { return go; });
            }
            clients[static_cast<size_t>(i)] = std::make_unique<Client>(s.Port(), source);
        });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return ready == n; });
        go = true;
        cv.notify_all();
    }
    for (auto& t : threads)
        t.join();
    const std::string probe = s.Probe();
    for (auto& c : clients)
        if (!probe.empty())
            c->Send(probe);
    return clients;
}

// The first line of a client, waiting at most until `deadline`.
std::string FirstLine(Client& c, Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return c.Line(static_cast<int>(std::max<long long>(left, 1)));
}

// What the clients of one burst read first.
struct Outcome {
    int connected = 0;
    int answered = 0;  // the served answer
    int busy = 0;      // the busy reply
    std::string other; // every other first line, "[]" for none at all
};

// Connects a burst of `n` clients and waits, within one generous bound for
// all, for the first line of each (the clients stay open until it returns).
Outcome Answers(const Served& s, std::vector<std::unique_ptr<Client>>& clients)
{
    const auto deadline = Clock::now() + kBound;
    Outcome o;
    for (auto& c : clients) {
        if (!c->Connected())
            continue;
        ++o.connected;
        const std::string line = FirstLine(*c, deadline);
        if (line.starts_with(s.Answer()))
            ++o.answered;
        else if (line == s.Busy())
            ++o.busy;
        else
            o.other += "[" + line + "]";
    }
    return o;
}

Outcome Answers(const Served& s, int n)
{
    auto clients = Burst(s, n);
    return Answers(s, clients);
}

class LocalBurst : public ::testing::Test {
protected:
    void SetUp() override
    {
        SeedConfig();
        // No log line per session: the listeners' speed is the point here.
        GetRegistry().Assign(GetRegistry().smtplog, false);
        GetRegistry().Assign(GetRegistry().poplog, false);
    }
};

} // namespace

TEST_F(LocalBurst, EveryClientOfABurstIsAnswered)
{
    constexpr int kClients = CListener::kMaxSessions;
    ForEachListener([&](const Served& served) {
        const Outcome o = Answers(served, kClients);
        EXPECT_EQ(o.connected, kClients);
        EXPECT_EQ(o.answered, kClients);
    });
}

TEST_F(LocalBurst, AClientIsAnsweredWhileOthersSitSilent)
{
    ForEachListener([](const Served& served) {
        // Three clients connect together and then say nothing more.
        auto silent = Burst(served, 3);
        auto next = Burst(served, 1);
        const auto deadline = Clock::now() + kBound;
        EXPECT_TRUE(FirstLine(*next[0], deadline).starts_with(served.Answer()));
        for (auto& c : silent)
            EXPECT_TRUE(FirstLine(*c, deadline).starts_with(served.Answer()));
    });
}

TEST_F(LocalBurst, EveryClientBeyondTheCapOfABurstGetsTheBusyReply)
{
    // Far more clients than sessions, all connecting before any is
    // answered: a listen queue shorter than the burst drops handshakes that
    // the client believes complete, and such a client, waiting for the
    // server to speak first, would hear nothing at all.
    constexpr int kClients = 200;
    ForEachListener([&](const Served& served) {
        const Outcome o = Answers(served, kClients);
        EXPECT_EQ(o.connected, kClients);
        // The served sessions stay open while their clients do, so exactly
        // a cap's worth is served and the rest are turned away.
        EXPECT_EQ(o.answered, CListener::kMaxSessions);
        EXPECT_EQ(o.busy, kClients - CListener::kMaxSessions);
        EXPECT_EQ(o.other, "");
    });
}

// One other computer of the network (127.0.0.2 here) opening every
// session and saying nothing holds only its own share: the user's mail
// program on this computer, and another computer, are still answered at
// once.
TEST_F(LocalBurst, OneOtherComputerNeverHoldsEverySession)
{
    ForEachListener([](const Served& served) {
        auto silent = Burst(served, CListener::kMaxSessions, "127.0.0.2");
        const Outcome o = Answers(served, silent);
        EXPECT_EQ(o.connected, CListener::kMaxSessions);
        EXPECT_EQ(o.answered, CListener::kMaxSessionsPerAddress);
        EXPECT_EQ(o.busy, CListener::kMaxSessions - CListener::kMaxSessionsPerAddress);
        EXPECT_EQ(o.other, "");
        for (const char* source : {"127.0.0.1", "127.0.0.3"}) {
            SCOPED_TRACE(source);
            auto next = Burst(served, 1, source);
            EXPECT_TRUE(FirstLine(*next[0], Clock::now() + kBound).starts_with(served.Answer()));
        }
        // Once that computer lets its sessions go, its whole share is its
        // own again (each session ends a moment after its client closed).
        silent.clear();
        std::vector<std::unique_ptr<Client>> again;
        const auto deadline = Clock::now() + kBound;
        while (static_cast<int>(again.size()) < CListener::kMaxSessionsPerAddress && Clock::now() < deadline) {
            auto next = Burst(served, 1, "127.0.0.2");
            if (FirstLine(*next[0], deadline).starts_with(served.Answer()))
                again.push_back(std::move(next[0]));
        }
        EXPECT_EQ(static_cast<int>(again.size()), CListener::kMaxSessionsPerAddress);
    });
}
