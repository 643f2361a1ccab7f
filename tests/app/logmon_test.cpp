// The log monitor, the log stream of a control-port client and the
// whole-log readers.
#include <chrono>
#include <filesystem>
#include <optional>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <wx/app.h>

#include "app/core/clientwriter.h"
#include "app/core/logmon.h"
#include "app/core/logtosocketthread.h"
#include "mailservice/servicelog.h"
#include "platform/events.h"
#include "settings/registry.h"
#include "support/testenv.h"
#include "transfer/ipglue.h"

namespace {

class Recorder : public wxEvtHandler {
public:
    Recorder()
    {
        Bind(wxEVT_THREAD, [this](wxThreadEvent& e) {
            if (e.GetId() == EVT_LOG_APPENDED)
                texts.push_back(std::string(e.GetString().utf8_str()));
        });
    }
    // Pumps until `count` events came or `ms` passed.
    bool WaitFor(size_t count, int ms = 30000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (texts.size() < count && std::chrono::steady_clock::now() < end) {
            wxTheApp->ProcessPendingEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return texts.size() >= count;
    }
    std::vector<std::string> texts;
};

std::string LogPath(const char* name) { return testenv::DataDir() + "/" + name; }

void Append(const char* name, const std::string& text)
{
    const int fd = ::open(LogPath(name).c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(static_cast<ssize_t>(text.size()), ::write(fd, text.data(), text.size()));
    ::close(fd);
}

class LogMonitor : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::SeedPelmoIni();
        for (const char* name : {"pelmo.log", "pop3.log", "smtp.log", "vsp.log"})
            testenv::WriteText(LogPath(name), "");
        GetRegistry().poplog = false;
        GetRegistry().smtplog = false;
        GetRegistry().m_GPSInfo.LogVsp = false;
    }
};

} // namespace

TEST_F(LogMonitor, PostsWhatTheLogsGain)
{
    Append("pelmo.log", "first\r\nsecond\r\n");
    Append("pop3.log", "pop line\n");
    Append("smtp.log", "smtp line\n");
    GetRegistry().smtplog = true; // the POP3 log stays off
    Recorder window;
    CLogMon monitor(&window, 50);

    // The whole content first, line ends as LF, the logs in one event in
    // their order.
    ASSERT_TRUE(window.WaitFor(1));
    EXPECT_EQ("first\nsecond\nsmtp line\n", window.texts[0]);

    // A line written in pieces arrives as written; a carriage return at the
    // end of a piece waits for what follows it.
    Append("pelmo.log", "half a li");
    ASSERT_TRUE(window.WaitFor(2));
    EXPECT_EQ("half a li", window.texts[1]);
    Append("pelmo.log", "ne\r");
    ASSERT_TRUE(window.WaitFor(3));
    EXPECT_EQ("ne", window.texts[2]);
    Append("pelmo.log", "\nnext\n");
    ASSERT_TRUE(window.WaitFor(4));
    EXPECT_EQ("\nnext\n", window.texts[3]);

    // Text of a log that is switched off is never posted: the round that
    // brings a later line of a log that is on brings nothing of it.
    Append("pop3.log", "more pop\n");
    Append("pelmo.log", "marker\n");
    ASSERT_TRUE(window.WaitFor(5));
    EXPECT_EQ("marker\n", window.texts[4]);
    EXPECT_EQ(5u, window.texts.size());

    // A log that was emptied is read again from its start.
    testenv::WriteText(LogPath("pelmo.log"), "new\n");
    ASSERT_TRUE(window.WaitFor(6));
    EXPECT_EQ("new\n", window.texts[5]);
}

TEST_F(LogMonitor, StopGivenAtOnceIsKept)
{
    Recorder window;
    auto monitor = std::make_unique<CLogMon>(&window, 50);
    monitor->Stop();
    for (int i = 0; i < 3000 && monitor->IsRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(monitor->IsRunning());
    monitor.reset();
    Append("pelmo.log", "after\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    wxTheApp->ProcessPendingEvents();
    for (const std::string& t : window.texts)
        EXPECT_EQ(std::string::npos, t.find("after"));
}

TEST_F(LogMonitor, StreamSendsOnlyLaterBytesUnchanged)
{
    Append("pelmo.log", "before the client asked\n");
    int fds[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    auto writer = std::make_shared<CClientWriter>(fds[0]);
    std::string big(10000, 'x');
    big += "\r\nend";
    {
        // The stream starts where the log ends when it is built.
        CLogToSocketThread stream(writer, {}, 20);
        Append("pelmo.log", "line one\r\n");
        Append("pelmo.log", big);
        std::string got;
        const std::string want = "line one\r\n" + big;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        char buf[4096];
        while (got.size() < want.size() && std::chrono::steady_clock::now() < end) {
            const ssize_t n = ::recv(fds[1], buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0)
                got.append(buf, static_cast<size_t>(n));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(want, got);
    }
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST_F(LogMonitor, WholeLogKeepsALastLineWithoutLineEnd)
{
    testenv::WriteText(LogPath("smtp.log"), "one\r\ntwo\nthree");
    EXPECT_EQ(wxString("one\ntwo\nthree\n"), ReadSmtpLogText());
    ::unlink(LogPath("vsp.log").c_str());
    EXPECT_EQ(wxString(), ReadVspLogText());
    testenv::WriteText(LogPath("pelmo.log"), "a\n");
    EXPECT_EQ(wxString("a\n"), ReadAppLogText());
}

// A log its writer makes anew (the first transfer of a run, a local service
// started again) is read from its start, however far it has grown past the
// place the monitor had reached before its next look: nothing of the new
// log is missed, no line is cut.
TEST_F(LogMonitor, ALogMadeAnewIsReadFromItsStart)
{
    struct Writer {
        const char* name;
        const char* log;
        // Makes the log anew and writes `line` into it.
        std::function<void(const std::string& line)> write;
    };
    const Writer writers[] = {
        {"the first link of a run", "pelmo.log",
         [](const std::string& line) {
             CIPGlue link(nullptr, true);
             link.Log(wxString::FromUTF8(line), "Probe");
         }},
        {"a local service started again", "pop3.log",
         [](const std::string& line) { CServiceLog::Open(LogPath("pop3.log"))->Write(line + "\n"); }},
    };
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        testenv::WriteText(LogPath(w.log), "short\n");
        CLogMon::Log log;
        log.path = LogPath(w.log);
        ASSERT_TRUE(CLogMon::OpenLogFile(log));
        std::string seen;
        ASSERT_TRUE(CLogMon::ReadNewText(log, seen));
        EXPECT_EQ("short\n", seen);

        w.write("the first line of the new log");
        seen.clear();
        ASSERT_TRUE(CLogMon::ReadNewText(log, seen));
        EXPECT_NE(std::string::npos, seen.find("the first line of the new log\n")) << seen;
        EXPECT_EQ(testenv::ReadText(LogPath(w.log)), seen);
        ::close(log.fd);
    }
}

// The data folder's stick out, then mounted again (the same files under
// other file numbers, as a new mount gives them): the window's reading of
// the application log holds nothing open on the lost disk, and once the
// folder is back the log at its name is read, from where it was left, so
// the lines of later transfers show. A monitor started while the folder is
// away reads the log once it is there.
TEST_F(LogMonitor, TheApplicationLogIsReadAgainOnceItsDataFolderIsBack)
{
    struct Case {
        const char* name;
        bool awayAtStart;
    };
    const std::string data = testenv::DataDir(), aside = data + ".stick";
    for (const Case k : {Case{"pulled while it runs", false}, Case{"away at the start", true}}) {
        SCOPED_TRACE(k.name);
        testenv::WriteText(LogPath("pelmo.log"), "before\n");
        Recorder window;
        std::optional<CLogMon> monitor;
        if (k.awayAtStart) {
            std::filesystem::rename(data, aside);
            monitor.emplace(&window, 20);
        } else {
            monitor.emplace(&window, 20);
            ASSERT_TRUE(window.WaitFor(1));
            EXPECT_EQ("before\n", window.texts[0]);
            std::filesystem::rename(data, aside);
            std::filesystem::create_directory(data); // the empty mount point
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!testenv::HeldOpenBelow(aside).empty() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(testenv::HeldOpenBelow(aside), std::vector<std::string>{}) << "held open on the lost disk";
        testenv::MountAgain(aside, data);

        const size_t seen = window.texts.size();
        Append("pelmo.log", "after\n");
        // What the window got since, in however many events.
        const auto since = [&] {
            std::string text;
            for (size_t i = seen; i < window.texts.size(); ++i)
                text += window.texts[i];
            return text;
        };
        for (size_t n = seen + 1; since().find("after\n") == std::string::npos; ++n)
            ASSERT_TRUE(window.WaitFor(n)) << since();
        EXPECT_EQ(k.awayAtStart ? "before\nafter\n" : "after\n", since());
        monitor.reset();
    }
}
