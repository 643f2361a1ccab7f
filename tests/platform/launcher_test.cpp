// The desktop launcher tells the user when the opener fails to open what it
// was given, whenever that happens, and names the document and the reason.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

#include "platform/launcher.h"
#include "support/testenv.h"

namespace fs = std::filesystem;

namespace {

// Puts a stand-in "xdg-open" first on PATH; PATH is put back afterwards.
class DesktopOpener : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_path = std::getenv("PATH");
        fs::create_directories(testenv::Home() + "/bin");
        ::setenv("PATH", (testenv::Home() + "/bin:" + m_path).c_str(), 1);
        testenv::Notices().Clear();
    }
    void TearDown() override { ::setenv("PATH", m_path.c_str(), 1); }

    static void Opener(const std::string& body)
    {
        const std::string path = testenv::Home() + "/bin/xdg-open";
        testenv::WriteText(path, "#!/bin/sh\n" + body);
        ::chmod(path.c_str(), 0755);
    }

    // Waits (generously) for the first box.
    static std::vector<testenv::RecordingNotifier::Box> FirstBox()
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (testenv::Notices().Boxes().empty() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return testenv::Notices().Boxes();
    }

    std::string m_path;
};

} // namespace

TEST_F(DesktopOpener, FailingOpenerIsReportedWithItsLastErrorLine)
{
    // What xdg-open says when the file's program needs a terminal and the
    // desktop has none; the output before it is not the reason.
    Opener("echo 'starting' >&2\n"
           "echo \"/usr/bin/xdg-open: 811: x-terminal-emulator: not found\" >&2\n"
           "exit 4\n");
    const std::string mail = testenv::Home() + "/Inbox/0001.Mail";
    testenv::WriteText(mail, "Subject: x\n\nbody\n");
    DesktopLauncher launcher;
    ASSERT_TRUE(launcher.OpenDocument(wxString::FromUTF8(mail)));
    const auto boxes = FirstBox();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("Message", boxes[0].caption);
    EXPECT_EQ(mail + " could not be opened (/usr/bin/xdg-open: 811: x-terminal-emulator: not found).", boxes[0].text);
}

TEST_F(DesktopOpener, SilentFailureNamesTheStatusAndUrlsAreWatchedToo)
{
    Opener("exit 3\n");
    DesktopLauncher launcher;
    ASSERT_TRUE(launcher.OpenUrl("http://192.168.0.1"));
    const auto boxes = FirstBox();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("http://192.168.0.1 could not be opened (xdg-open ended with status 3).", boxes[0].text);
}

TEST_F(DesktopOpener, MissingOpenerIsAFailedStart)
{
    ::setenv("PATH", (testenv::Home() + "/empty").c_str(), 1);
    DesktopLauncher launcher;
    EXPECT_FALSE(launcher.OpenDocument("/etc/hostname"));
}
