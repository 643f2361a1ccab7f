// The control port's line protocol: which words run, in which order, what
// the client gets back, and how input becomes command lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/controlline.h"

namespace {

// Records every action in the order it ran.
class RecordingActions : public ControlActions {
public:
    // Each action that records itself appends its word here; IsDialing, TransferTimeout and
    // ConnectionType do not, so they never show in calls.
    std::vector<std::string> calls;
    bool dialOk = true;
    // DialUp hands this back when dialOk is false, and the expected reply is this text followed by
    // CR LF and an "error" line.
    std::string dialError = "ERROR: Failed Connection to 127.0.0.1:7\r\n111";
    bool dialing = false;
    // HangUp reports success only when this text is exactly "disconnected"; any other text makes
    // it fail.
    std::string hangUpText = "disconnected";
    bool up = false;
    std::string user, password;

    void ShowSettings() override { calls.push_back("settings"); }
    void SetLoginOverride(const std::string& u, const std::string& p) override
    {
        calls.push_back("login");
        user = u;
        password = p;
    }
    void ClearLoginOverride() override { calls.push_back("clearlogin"); }
    void StartLogger() override { calls.push_back("logger"); }
    void StopLogger() override { calls.push_back("stoplogger"); }
    bool DialUp(std::string& reply) override
    {
        calls.push_back("dialup");
        if (!dialOk)
            reply = dialError;
        return dialOk;
    }
    bool IsDialing() override { return dialing; }
    bool HangUp(std::string& reply) override
    {
        calls.push_back("hangup");
        reply = hangUpText;
        return hangUpText == "disconnected";
    }
    bool IsNetworkUp() override
    {
        calls.push_back("status");
        return up;
    }
    // The 60 here and the 3 below are the numbers the successful dial reply carries, as in
    // "connected 60 3".
    int TransferTimeout() override { return 60; }
    int ConnectionType() override { return 3; }
};

// Joins with commas, so a run with no calls gives the empty string the cases compare with.
std::string Joined(const std::vector<std::string>& v)
{
    std::string out;
    for (const std::string& s : v)
        out += (out.empty() ? "" : ",") + s;
    return out;
}

} // namespace

TEST(ControlLine, RepliesAndActionsOfEachLine)
{
    struct Case {
        const char* line;
        const char* reply;
        const char* calls;
    };
    // Each case runs on a fresh RecordingActions, where up is false, so status replies "network
    // down"; a dial runs dialup, then stoplogger and clearlogin, and a hang-up runs stoplogger
    // first; "login" with no words, with one word, or as "xlogin" replies OK without calling
    // anything.
    const Case cases[] = {
        {"VERSION\r\n", "4.09\r\nOK\r\n", ""},
        {"hello\r\n", "invalid\r\n", ""},
        {"status\r\n", "network down\r\n", "status"},
        // Both words of one line run; the later one's reply is sent.
        {"status\r\nversion\r\n", "network down\r\n", "status"},
        {"settings\n", "OK\r\n", "settings"},
        {"stoplogger\r\n", "OK\r\n", "stoplogger"},
        {"logger\r\n", "OK\r\n", "logger"},
        {"logger stoplogger\r\n", "OK\r\n", "logger,stoplogger"},
        // Table order, whatever the order in the line.
        {"status dialup\r\n", "network down\r\n", "dialup,stoplogger,clearlogin,status"},
        {"dialup\r\n", "connected 60 3\r\n", "dialup,stoplogger,clearlogin"},
        {"hangup\r\n", "disconnected\r\n", "stoplogger,hangup"},
        {"hangupversion\r\n", "disconnected\r\n", "stoplogger,hangup"},
        {"login\r\n", "OK\r\n", ""},
        {"login onlyone\r\n", "OK\r\n", ""},
        {"xlogin Bob SeCret\r\n", "OK\r\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        RecordingActions a;
        EXPECT_EQ(c.reply, ProcessControlLine(c.line, a));
        EXPECT_EQ(c.calls, Joined(a.calls));
    }
}

// STOPLOGGER contains LOGGER, yet only the stop runs; upper-case input also matches the lower-case
// words.
TEST(ControlLine, LoggerInsideStopLoggerDoesNotStartAStream)
{
    RecordingActions a;
    ProcessControlLine("STOPLOGGER\r\n", a);
    EXPECT_EQ("stoplogger", Joined(a.calls));
}

// The command word matches in any case, while the user and password after it are passed on
// unchanged.
TEST(ControlLine, LoginKeepsTheCaseOfItsWords)
{
    RecordingActions a;
    EXPECT_EQ("OK\r\n", ProcessControlLine("LOGIN Bob SeCret\r\n", a));
    EXPECT_EQ("Bob", a.user);
    EXPECT_EQ("SeCret", a.password);
}

// A 100-character user name is refused outright, with OK still replied and not even the login
// action called; 99 characters are accepted, so the limit lies between the two.
TEST(ControlLine, OverlongLoginWordSetsNothing)
{
    RecordingActions a;
    EXPECT_EQ("OK\r\n", ProcessControlLine("login " + std::string(100, 'u') + " pw\r\n", a));
    EXPECT_TRUE(a.calls.empty());
    ProcessControlLine("login " + std::string(99, 'u') + " pw\r\n", a);
    EXPECT_EQ(std::string(99, 'u'), a.user);
}

// Even after a failed dial the logger is stopped and the login override cleared, and the reply is
// the error text followed by CR LF and then "error" CR LF.
TEST(ControlLine, FailedDialSendsItsErrorAndEndsTheStream)
{
    RecordingActions a;
    a.dialOk = false;
    EXPECT_EQ("ERROR: Failed Connection to 127.0.0.1:7\r\n111\r\nerror\r\n", ProcessControlLine("dialup\n", a));
    EXPECT_EQ("dialup,stoplogger,clearlogin", Joined(a.calls));
}

// With IsDialing true the hang-up is refused with a warning line and HangUp is never called,
// though stoplogger still runs.
TEST(ControlLine, HangUpDuringADialIsRefused)
{
    RecordingActions a;
    a.dialing = true;
    EXPECT_EQ("dialing in progress can't disconnect. try again later\r\nwarning\r\n",
              ProcessControlLine("hangup\r\n", a));
    EXPECT_EQ("stoplogger", Joined(a.calls)); // no hang-up ran
}

// A hang-up that returns false sends its text with only CR LF added, with no error or warning line
// after it.
TEST(ControlLine, FailedHangUpRepliesWithTheBareText)
{
    RecordingActions a;
    a.hangUpText = "warning: previously disconnected";
    EXPECT_EQ("warning: previously disconnected\r\n", ProcessControlLine("hangup\r\n", a));
}

// Add returns kPending until a read ends in CR or LF; the line then holds everything gathered
// since the last line, so two commands in one read stay one line.
TEST(ControlLineBuffer, ALineEndsWithTheReadThatEndsInCrOrLf)
{
    ControlLineBuffer buffer;
    std::string line;
    // Split over two reads: one line.
    EXPECT_EQ(ControlLineBuffer::kPending, buffer.Add("sta", 3, line));
    ASSERT_EQ(ControlLineBuffer::kLine, buffer.Add("tus\r\n", 5, line));
    EXPECT_EQ("status\r\n", line);
    // Two commands in one read: one line holding both.
    const std::string both = "status\r\nversion\r\n";
    ASSERT_EQ(ControlLineBuffer::kLine, buffer.Add(both.data(), both.size(), line));
    EXPECT_EQ(both, line);
    // A bare CR ends a line too.
    ASSERT_EQ(ControlLineBuffer::kLine, buffer.Add("status\r", 7, line));
    EXPECT_EQ("status\r", line);
}

TEST(ControlLineBuffer, TextAfterAZeroByteIsDropped)
{
    ControlLineBuffer buffer;
    std::string line;
    // The explicit length keeps the zero byte inside the string; the line stops before it,
    // dropping the later text and its line end as well.
    const std::string input("status\0version\n", 15);
    ASSERT_EQ(ControlLineBuffer::kLine, buffer.Add(input.data(), input.size(), line));
    EXPECT_EQ("status", line);
}

TEST(ControlLineBuffer, AFullBufferWithoutLineEndIsEmptied)
{
    ControlLineBuffer buffer;
    std::string line;
    const std::string text(200, 'x');
    // 200 bytes leave 55 free, so the buffer holds 255 bytes in all, the kTextSize checked after
    // the reset below.
    EXPECT_EQ(ControlLineBuffer::kPending, buffer.Add(text.data(), text.size(), line));
    EXPECT_EQ(55u, buffer.Free());
    // Filling the last 55 bytes with no line end overflows, and the gathered text is thrown away
    // rather than handed on as a line.
    EXPECT_EQ(ControlLineBuffer::kOverflow, buffer.Add(text.data(), buffer.Free(), line));
    // Emptied: the next command stands on its own.
    EXPECT_EQ(ControlLineBuffer::kTextSize, buffer.Free());
    ASSERT_EQ(ControlLineBuffer::kLine, buffer.Add("status\n", 7, line));
    EXPECT_EQ("status\n", line);
}

TEST(ControlLineBuffer, ALineEndInTheLastFreeByteStillCounts)
{
    ControlLineBuffer buffer;
    std::string line;
    // 254 bytes plus the LF make exactly 255, so the line end lands in the last free byte and
    // still completes a line.
    std::string text(254, 'x');
    text += '\n';
    ASSERT_EQ(ControlLineBuffer::kLine, buffer.Add(text.data(), text.size(), line));
    EXPECT_EQ(text, line);
}
