// The outbox monitor with a recording sink and a fake transfer.
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>
#include <wx/app.h>

#include "app/core/busyflag.h"
#include "app/core/outboxmonitorthread.h"
#include "mailrobot/filetransferaccounts.h"
#include "platform/events.h"
#include "settings/registry.h"
#include "support/testenv.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPassMs = 20;

class Sink : public wxEvtHandler {
public:
    Sink()
    {
        Bind(wxEVT_THREAD, [this](wxThreadEvent& e) { ids.push_back(e.GetId()); });
    }
    int Count(int id) const { return static_cast<int>(std::count(ids.begin(), ids.end(), id)); }
    std::vector<int> ids;
};

void Pump(int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        wxTheApp->ProcessPendingEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    wxTheApp->ProcessPendingEvents();
}

// Pumps until `done` holds, at most `ms`; whether it holds.
template <class F> bool PumpUntil(F done, int ms = 30000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done() && std::chrono::steady_clock::now() < end)
        Pump(5);
    return done();
}

t_CFileTransferInfo Account(const std::string& name, const std::string& folder, bool immediate)
{
    t_CFileTransferInfo a;
    a.Enabled = true;
    a.Account = name;
    a.Folder = folder;
    a.Mask = "*.dat";
    a.Direction = CFileTransferAccounts::ToServer;
    a.XFerImmediately = immediate;
    a.RemoteEmail = "files@example.org";
    return a;
}

class OutboxMonitor : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_base = testenv::Home() + "/monitor";
        fs::remove_all(m_base);
        for (const char* d : {"/OutBox", "/plain", "/now"})
            fs::create_directories(m_base + d);
        CFileTransferAccounts store;
        store.Add(Account("a-plain", m_base + "/plain", false));
        store.Add(Account("b-now", m_base + "/now", true));
        ASSERT_TRUE(store.Save());
        GetRegistry().bEnable = true;
        GetRegistry().m_Tracking.PauseAutomaticUpdates = false;
    }
    void TearDown() override
    {
        GetRegistry().bEnable = true;
        GetRegistry().m_Tracking.PauseAutomaticUpdates = false;
    }
    std::unique_ptr<COutBoxMonitorThread> Start()
    {
        return std::make_unique<COutBoxMonitorThread>(
            &m_sink, m_base + "/OutBox", [this](const std::atomic<bool>&) { ++m_transfers; }, kPassMs);
    }

    std::string m_base;
    Sink m_sink;
    std::atomic<int> m_transfers{0};
};

} // namespace

TEST_F(OutboxMonitor, MailBlinksEachPassAndOneEmptyFollowsItsRemoval)
{
    testenv::WriteText(m_base + "/OutBox/x.Mail", "Subject: a\n\nb\n");
    testenv::WriteText(m_base + "/OutBox/y.txt", "not mail");
    auto monitor = Start();
    EXPECT_TRUE(PumpUntil([&] { return m_sink.Count(ID_TRAY_MAIL_WAITING) >= 4; }));
    EXPECT_EQ(0, m_sink.Count(ID_TRAY_OUTBOX_EMPTY));
    fs::remove(m_base + "/OutBox/x.Mail");
    EXPECT_TRUE(PumpUntil([&] { return m_sink.Count(ID_TRAY_OUTBOX_EMPTY) >= 1; }));
    Pump(10 * kPassMs); // passes that must not repeat it
    monitor.reset();
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(1, m_sink.Count(ID_TRAY_OUTBOX_EMPTY));
    EXPECT_EQ(ID_TRAY_OUTBOX_EMPTY, m_sink.ids.back());
    EXPECT_EQ(0, m_transfers.load()); // the outbox is no immediate folder
}

TEST_F(OutboxMonitor, OtherFilesAndSwitchedOffFoldersDoNotCount)
{
    testenv::WriteText(m_base + "/OutBox/y.txt", "not mail");
    testenv::WriteText(m_base + "/now/f.dat", "file");
    GetRegistry().bEnable = false;
    auto monitor = Start();
    Pump(8 * kPassMs);
    monitor.reset();
    wxTheApp->ProcessPendingEvents();
    EXPECT_TRUE(m_sink.ids.empty());
    EXPECT_EQ(0, m_transfers.load());
}

TEST_F(OutboxMonitor, ImmediateFolderStartsASilentTransferOnTheTwelfthPass)
{
    testenv::WriteText(m_base + "/now/f.dat", "file");
    auto monitor = Start();
    ASSERT_TRUE(PumpUntil([&] { return m_transfers.load() > 0; }));
    monitor.reset();
    wxTheApp->ProcessPendingEvents();
    // Eleven passes only count; the twelfth transfers (and its report comes
    // after the transfer returned).
    EXPECT_GE(m_sink.Count(ID_TRAY_MAIL_WAITING), 11);
    const auto firstTwelve = std::vector<int>(m_sink.ids.begin(), m_sink.ids.begin() + 11);
    EXPECT_EQ(std::vector<int>(11, ID_TRAY_MAIL_WAITING), firstTwelve);
}

TEST_F(OutboxMonitor, NoTransferWhilePausedOrBehindAnEarlierFolder)
{
    struct Case {
        const char* name;
        bool paused;
        bool plainHasFiles;
    };
    for (const Case& c : {Case{"paused", true, false}, Case{"earlier folder", false, true}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_base + "/plain");
        fs::create_directories(m_base + "/plain");
        testenv::WriteText(m_base + "/now/f.dat", "file");
        if (c.plainHasFiles)
            testenv::WriteText(m_base + "/plain/p.dat", "file");
        GetRegistry().m_Tracking.PauseAutomaticUpdates = c.paused;
        m_sink.ids.clear();
        m_transfers = 0;
        auto monitor = Start();
        // Fourteen reports: the twelfth pass, the one that would transfer,
        // is over.
        EXPECT_TRUE(PumpUntil([&] { return m_sink.Count(ID_TRAY_MAIL_WAITING) >= 14; })); // it still blinks
        monitor.reset();
        wxTheApp->ProcessPendingEvents();
        EXPECT_EQ(0, m_transfers.load());
    }
}

namespace {

// How the transfers the monitor starts end, and whether automatic
// transfers (every minute of `kMinuteMs`) would try again.
struct Leaving {
    const char* name;
    bool endsWell;
    bool automatic;
};

constexpr int kMinuteMs = 1500;

class FileLeftByATransfer : public OutboxMonitor, public ::testing::WithParamInterface<Leaving> {
protected:
    void SetUp() override
    {
        OutboxMonitor::SetUp();
        GetRegistry().m_Tracking.AutomaticUpdates = GetParam().automatic;
        GetRegistry().m_Tracking.UpdateInterval = 1;
    }
    void TearDown() override
    {
        GetRegistry().m_Tracking.AutomaticUpdates = false;
        OutboxMonitor::TearDown();
    }
    // A transfer that takes nothing from the folder and ends as the row
    // says, as the transfer control notes it.
    std::unique_ptr<COutBoxMonitorThread> Start()
    {
        return std::make_unique<COutBoxMonitorThread>(
            &m_sink, m_base + "/OutBox",
            [this](const std::atomic<bool>&) {
                busy::NoteTransferEnd(GetParam().endsWell);
                m_endedAt = std::chrono::steady_clock::now();
                ++m_transfers;
            },
            kPassMs, kMinuteMs);
    }
    // Lets 30 more passes go by (more than twice the passes before a
    // transfer); whether they came.
    bool ThirtyPasses()
    {
        const int until = m_sink.Count(ID_TRAY_MAIL_WAITING) + 30;
        return PumpUntil([&] { return m_sink.Count(ID_TRAY_MAIL_WAITING) >= until; });
    }

    std::chrono::steady_clock::time_point m_endedAt;
};

} // namespace

// A file that a transfer left in an immediate folder (it could not go, or
// could not be removed, or the transfer failed) starts no transfer again;
// a new or changed file starts one, after a failed transfer only once a
// transfer went well or the automatic transfers would have tried again.
TEST_P(FileLeftByATransfer, StartsNoTransferAgainButWhatIsNewStartsOne)
{
    testenv::WriteText(m_base + "/now/f.dat", "a file that stays");
    auto monitor = Start();
    ASSERT_TRUE(PumpUntil([&] { return m_transfers.load() == 1; }));
    const auto firstEnd = m_endedAt;
    ASSERT_TRUE(ThirtyPasses());
    EXPECT_EQ(1, m_transfers.load()) << "the same file started a transfer again";

    testenv::WriteText(m_base + "/now/g.dat", "a new file");
    if (!GetParam().endsWell && !GetParam().automatic) {
        ASSERT_TRUE(ThirtyPasses());
        EXPECT_EQ(1, m_transfers.load()) << "started again after a failed transfer";
        busy::NoteTransferEnd(true); // the user's own transfer went well
    }
    ASSERT_TRUE(PumpUntil([&] { return m_transfers.load() == 2; }));
    if (!GetParam().endsWell && GetParam().automatic) {
        EXPECT_GE(m_endedAt - firstEnd, std::chrono::milliseconds(kMinuteMs))
            << "started before the automatic transfers would try again";
    }
    busy::NoteTransferEnd(true);

    // The file that stayed, changed, is new again.
    testenv::WriteText(m_base + "/now/f.dat", "a file that stays, changed");
    ASSERT_TRUE(PumpUntil([&] { return m_transfers.load() == 3; }));
    busy::NoteTransferEnd(true);
    ASSERT_TRUE(ThirtyPasses());
    monitor.reset();
    EXPECT_EQ(3, m_transfers.load());
}

INSTANTIATE_TEST_SUITE_P(Ends, FileLeftByATransfer,
                         ::testing::Values(Leaving{"Well", true, false}, Leaving{"Failed", false, false},
                                           Leaving{"FailedWithAutomaticTransfers", false, true}),
                         [](const ::testing::TestParamInfo<Leaving>& info) { return std::string(info.param.name); });

// A file of an immediate folder still held open for writing is not counted:
// however many passes go by, it starts no transfer; once its writer closed
// it, a later pass counts it and one transfer starts. A file in a folder
// below the immediate folder counts as the folder's own do.
TEST_F(OutboxMonitor, AFileStartsATransferOnlyOnceItIsWholeWhereverItLies)
{
    struct Case {
        const char* name;
        const char* file;
        bool held; // held open for writing until thirty passes went by
    };
    for (const Case& c :
         {Case{"held open for writing", "/now/f.dat", true}, Case{"in a folder below", "/now/trip/f.dat", false}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_base + "/now");
        fs::create_directories(m_base + "/now/trip");
        const std::string file = m_base + c.file;
        testenv::WriteText(file, "the first part");
        const int fd = c.held ? ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC) : -1;
        m_sink.ids.clear();
        m_transfers = 0;
        auto monitor = Start();
        if (c.held) {
            ASSERT_GE(fd, 0);
            EXPECT_TRUE(PumpUntil([&] { return m_sink.Count(ID_TRAY_MAIL_WAITING) >= 30; }));
            EXPECT_EQ(0, m_transfers.load()) << "a transfer started while the file was written";
            ASSERT_EQ(::write(fd, " and the rest", 13), 13);
            ::close(fd);
        }
        EXPECT_TRUE(PumpUntil([&] { return m_transfers.load() > 0; }));
        monitor.reset();
        wxTheApp->ProcessPendingEvents();
        EXPECT_EQ(1, m_transfers.load());
    }
}
