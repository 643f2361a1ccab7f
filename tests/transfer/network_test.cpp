// Opening and closing the network under a server link, with recording
// device dialers and a recording operating-system dial service: which
// connection types dial through what, when a link hangs up, and the
// gateway signal of a link that goes.
#include <mutex>

#include <gtest/gtest.h>

#include "gatewaysim.h"
#include "linkfixture.h"
#include "support/testenv.h"
#include "transfer/dialerfactory.h"
#include "transfer/dialservice.h"
#include "transfer/ipglue.h"

namespace {

// Every read and write of g_events goes through Record or TakeEvents while holding this mutex.
std::mutex g_eventsMutex;
// The calls of dialers and the dial service, in the order they came; each check compares only what
// was recorded since the last TakeEvents.
std::vector<std::string> g_events;

void Record(const std::string& e)
{
    std::lock_guard<std::mutex> lock(g_eventsMutex);
    g_events.push_back(e);
}

std::vector<std::string> TakeEvents()
{
    std::lock_guard<std::mutex> lock(g_eventsMutex);
    // Swaps in an empty list under the lock, so reading the events and clearing them is one step
    // and nothing recorded in between is lost.
    return std::exchange(g_events, {});
}

// A device dialer that records its calls; "fail" makes its dial end like a
// dialer's failed chat.
bool g_dialFails = false;

class RecordingDialer : public DeviceDialer {
public:
    RecordingDialer(std::string name, CIPGlue& owner) : m_name(std::move(name)), m_owner(owner) {}
    bool Dial(CInit&, const wxString& host, int port) override
    {
        Record("dial " + m_name + " " + std::string(host.utf8_str()) + ":" + std::to_string(port));
        // The dial itself still returns true; the failure reaches Connect through the owner, which
        // FailedDialClosesAndHangsUp expects as a CBlockingSocketException with this text,
        // followed by a hangup.
        if (g_dialFails)
            m_owner.AbortWithError(std::string("ERROR: Dialup failed"));
        return true;
    }
    bool Hangup(const DeviceCall&) override
    {
        Record("hangup " + m_name);
        return true;
    }

private:
    std::string m_name;
    CIPGlue& m_owner;
};

// The remembered flag stands for a dial-up that the service raised: Dial sets it, HangUp and
// Forget clear it, and IsRemembered and IsConnected report it.
class RecordingService : public DialServiceBackend {
public:
    bool remembered = false;
    bool Dial(CIPGlue&) override
    {
        Record("service dial");
        remembered = true;
        return true;
    }
    bool HangUp() override
    {
        Record("service hangup");
        // HangUp reports whether something was remembered, so a hang-up with nothing dialled is
        // still recorded but returns false, as KeptLinksAndLinksThatNeverConnected expects.
        const bool was = remembered;
        remembered = false;
        return was;
    }
    bool IsRemembered() override { return remembered; }
    void Forget() override { remembered = false; }
    bool IsConnected() override { return remembered; }
};

class KeptLink : public CIPGlue {
public:
    // Set before any use, so the destruction of this link records no hangup.
    KeptLink() : CIPGlue(nullptr, false) { m_keepLink = true; }
};

class NetworkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        linktest::WriteNetIni();
        // Each dialer name gets a factory that makes a RecordingDialer carrying that name, so the
        // events show which dialer a connection type chose.
        for (const char* name : {"at", "ccp", "zib", "maxwell"})
            DialerFactory::Register(name, [n = std::string(name)](CIPGlue& owner, std::atomic<bool>*) {
                return std::make_unique<RecordingDialer>(n, owner);
            });
        // The operating-system dial-up goes through the recording service for the whole test.
        SetDialService(&service);
        g_dialFails = false;
        // Drops whatever earlier tests left, so the first check sees only this test's events.
        TakeEvents();
        testenv::Context().ClearSignals();
        sim.AddAccount("captain", "s3cret");
        ASSERT_TRUE(sim.Start());
    }
    void TearDown() override
    {
        // Undone before the fixture's service is destroyed, so no dial-up reaches it afterwards.
        SetDialService(nullptr);
        for (const char* name : {"at", "ccp", "zib", "maxwell"})
            DialerFactory::Unregister(name);
    }
    linktest::LinkSettings Settings(int type)
    {
        linktest::LinkSettings s;
        // The simulator's port, so every connection made by a link reaches it.
        s.port = sim.Port();
        s.type = type;
        return s;
    }

    RecordingService service;
    gwsim::GatewaySim sim{testenv::DataDir() + "/sim"};
};

using Events = std::vector<std::string>;

TEST_F(NetworkTest, OpenAndCloseByConnectionType)
{
    struct Case {
        std::string name;
        int type;
        bool zibIpdial;
        bool leaveopen;
        Events onConnect;
        Events onDestroy;
    };
    const std::vector<Case> cases = {
        {"no connection type", 0, false, false, {}, {}},
        {"type 0 with the router on", 0, true, false, {"dial zib 127.0.0.1:5454"}, {}},
        {"network kind, router login", 8, true, false, {"dial zib 127.0.0.1:5454"}, {}},
        {"network kind with a device address", 11, false, false, {}, {}},
        {"AT modem server", 4, false, false, {"dial at :0"}, {"hangup at"}},
        {"satellite router", 5, false, false, {"dial ccp :0"}, {"hangup ccp"}},
        {"accelerator router", 6, false, false, {"dial zib :0"}, {"hangup zib"}},
        {"hotspot", 7, false, false, {"dial maxwell :0"}, {"hangup maxwell"}},
        {"dial kind never logs in to the router", 4, true, false, {"dial at :0"}, {"hangup at"}},
        {"OS dial-up", 3, false, false, {"service dial"}, {"service hangup"}},
        {"AT kind without a device", 9, false, false, {"service dial"}, {"service hangup"}},
        {"PPP kind with a device address", 10, false, false, {}, {}},
        {"leave open", 4, false, true, {"dial at :0"}, {}},
        {"OS dial-up left open", 3, false, true, {"service dial"}, {}},
    };
    // Each case applies its settings afresh and resets the service and signals, so no case depends
    // on the one before it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        linktest::LinkSettings s = Settings(c.type);
        s.zibIpdial = c.zibIpdial;
        s.leaveopen = c.leaveopen;
        linktest::Apply(s);
        service.remembered = false;
        testenv::Context().ClearSignals();
        {
            CIPGlue link(nullptr, false);
            link.Connect();
            EXPECT_TRUE(link.Socket().IsOpen());
            EXPECT_EQ(TakeEvents(), c.onConnect);
        }
        EXPECT_EQ(TakeEvents(), c.onDestroy);
        // Every case, whatever it dials, expects exactly one gateway signal, 2, from the link that
        // goes.
        EXPECT_EQ(testenv::Context().Signals(), std::vector<int>{2});
    }
}

TEST_F(NetworkTest, RouterLoginBeforeEveryServerConnection)
{
    linktest::LinkSettings s = Settings(8);
    s.zibIpdial = true;
    linktest::Apply(s);
    CIPGlue link(nullptr, false);
    link.Connect();
    // A second Connect on the same link logs in to the router again: two zib dials and two server
    // connections.
    link.Connect();
    EXPECT_EQ(TakeEvents(), (Events{"dial zib 127.0.0.1:5454", "dial zib 127.0.0.1:5454"}));
    // The simulator counts connections on its own side, so the count is waited for instead of read
    // at once.
    EXPECT_TRUE(sim.WaitFor([&] { return sim.Connections() == 2; }));
}

TEST_F(NetworkTest, UseIfOpenProbesTheServerFirst)
{
    // Server up: two connections, the first dropped without a command, no dial.
    linktest::LinkSettings s = Settings(3);
    s.useifopen = true;
    linktest::Apply(s);
    {
        CIPGlue link(nullptr, false);
        link.Connect();
        EXPECT_TRUE(link.Login());
        EXPECT_EQ(TakeEvents(), Events{});
    }
    EXPECT_TRUE(sim.WaitFor([&] { return sim.Connections() == 2 && !sim.Up(2).empty(); }));
    // The probe connection sent nothing; the second connection is the one that logged in.
    EXPECT_EQ(sim.Up(1), "");
    EXPECT_EQ(sim.Up(2).rfind("login captain ", 0), 0u);
    EXPECT_NE(linktest::AppLog().find("Using preexisting open network connection"), std::string::npos);
    TakeEvents();

    // Server down: the probe's failure is not reported and the link dials.
    sim.Stop();
    CIPGlue link(nullptr, false);
    // With the server stopped the probe fails silently and OpenNetwork falls back to the OS
    // dial-up.
    EXPECT_TRUE(link.OpenNetwork());
    EXPECT_EQ(TakeEvents(), Events{"service dial"});
}

TEST_F(NetworkTest, FailedDialClosesAndHangsUp)
{
    linktest::Apply(Settings(4));
    g_dialFails = true;
    CIPGlue link(nullptr, false);
    try {
        link.Connect();
        FAIL() << "the dial did not fail";
    } catch (const CBlockingSocketException& e) {
        EXPECT_EQ(e.Text(), "ERROR: Dialup failed");
    }
    EXPECT_EQ(TakeEvents(), (Events{"dial at :0", "hangup at"}));
    // The failed dial leaves the simulator without any connection.
    EXPECT_EQ(sim.Connections(), 0);
}

TEST_F(NetworkTest, KeptLinksAndLinksThatNeverConnected)
{
    linktest::Apply(Settings(3));
    {
        // A link that never connected still hangs up the type 3 dial-up when it goes.
        CIPGlue neverOpened(nullptr, false);
    }
    EXPECT_EQ(TakeEvents(), Events{"service hangup"});

    {
        KeptLink router;
    }
    EXPECT_EQ(TakeEvents(), Events{});

    {
        CIPGlue link(nullptr, false);
        link.MarkLinkKept();
    }
    EXPECT_EQ(TakeEvents(), Events{});
    // The mark lasts only until the next opening reloads the settings.
    {
        CIPGlue link(nullptr, false);
        link.Connect();
    }
    // After the kept mark, a new link reloads the settings, so it dials and its destruction hangs
    // up.
    EXPECT_EQ(TakeEvents(), (Events{"service dial", "service hangup"}));
    // A direct hang-up still goes out with leaveopen on.
    linktest::LinkSettings s = Settings(3);
    s.leaveopen = true;
    linktest::Apply(s);
    {
        CIPGlue link(nullptr, false);
        // HangUp returns false because nothing was remembered, yet the hang-up is still recorded
        // with leaveopen on.
        EXPECT_FALSE(link.HangUp());
    }
    EXPECT_EQ(TakeEvents(), Events{"service hangup"});
}

TEST_F(NetworkTest, HangUpIfDialledHangsUpOnlyWhatIsRemembered)
{
    struct Case {
        std::string name;
        int type;
        bool leaveopen;
        bool remembered;
        Events events; // of HangUpIfDialled alone
    };
    const std::vector<Case> cases = {
        {"remembered", 3, false, true, {"service hangup"}},
        {"nothing remembered", 3, false, false, {}},
        {"leave open forgets only", 3, true, true, {}},
        // A dial-up this program raised is hung up, whatever the table now
        // says of the type: forgotten, it would stay up.
        {"network type", 8, false, true, {"service hangup"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        linktest::LinkSettings s = Settings(c.type);
        s.leaveopen = c.leaveopen;
        linktest::Apply(s);
        KeptLink link; // its own destruction never hangs up
        // Set after the link is made, so the case decides what HangUpIfDialled finds remembered.
        service.remembered = c.remembered;
        link.HangUpIfDialled();
        EXPECT_EQ(TakeEvents(), c.events);
        // Every case ends with nothing remembered, whether it hung up or only forgot.
        EXPECT_FALSE(service.remembered);
    }
}

} // namespace
