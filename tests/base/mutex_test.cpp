#include <chrono>
#include <csignal>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/log.h>

#include "base/mutex.h"
#include "platform/process.h"
#include "support/testenv.h"

namespace {

const std::string kHelper = PELMO_BINARY_DIR "/tests/mutex_helper";

// A lock name of this test alone; its lock file is removed afterwards.
class MutexTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        name = "pelmo-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir = testenv::Home() + "/" + name;
        testenv::Run("mkdir -p " + testenv::ShellQuote(dir));
    }
    void TearDown() override
    {
        if (holder > 0) {
            ::kill(holder, SIGKILL);
            ::waitpid(holder, nullptr, 0);
        }
        ::unlink(("/tmp/" + name + ".sem").c_str());
    }

    bool WaitForFile(const std::string& file)
    {
        for (int i = 0; i < 3000; ++i) { // at most 30 s
            if (testenv::Exists(dir + "/" + file))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Start a holder process and wait until it has the lock.
    void StartHolder()
    {
        holder = proc::Spawn({kHelper, name, dir});
        ASSERT_GT(holder, 0);
        ASSERT_TRUE(WaitForFile("locked"));
    }

    int WaitHolder()
    {
        int status = 0;
        ::waitpid(holder, &status, 0);
        holder = -1;
        return status;
    }

    std::string name, dir;
    pid_t holder = -1;
};

} // namespace

TEST_F(MutexTest, ExcludesAnotherProcessUntilItGivesTheLockBack)
{
    StartHolder();
    CMutex mine(false, wxString::FromUTF8(name));

    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(mine.Lock(5));
    // Six attempts, each followed by a 1 ms pause.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(6));
    EXPECT_FALSE(mine.Unlock()) << "a lock that was not taken cannot be given back";

    testenv::WriteText(dir + "/release", "");
    ASSERT_TRUE(WaitForFile("unlocked"));
    // The holder still runs but has given the lock back.
    EXPECT_TRUE(mine.Lock(5));
    testenv::WriteText(dir + "/quit", "");
    int status = WaitHolder();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(MutexTest, AKilledHolderDoesNotKeepTheLock)
{
    StartHolder();
    CMutex mine(false, wxString::FromUTF8(name));
    EXPECT_FALSE(mine.Lock(2));

    ::kill(holder, SIGKILL);
    WaitHolder();
    EXPECT_TRUE(mine.Lock(2));
}

TEST_F(MutexTest, ObjectsInOneProcessExcludeEachOtherAndUnlockOnce)
{
    CMutex a(false, wxString::FromUTF8(name));
    CMutex b(false, wxString::FromUTF8(name));
    EXPECT_TRUE(a.Lock(0));
    EXPECT_FALSE(b.Lock(3));
    EXPECT_TRUE(a.Unlock());
    EXPECT_FALSE(a.Unlock());
    EXPECT_TRUE(b.Lock(1));
    EXPECT_FALSE(a.Lock(1)) << "a second unlock must not have freed the lock twice";
    {
        CMutex c(false, wxString::FromUTF8(name));
        EXPECT_TRUE(b.Unlock());
        EXPECT_TRUE(c.Lock(1));
    } // destroying the holder gives the lock back
    EXPECT_TRUE(a.Lock(1));
}

TEST_F(MutexTest, ALockFileThatCannotBeOpenedIsLoggedAndExcludesNothing)
{
    wxLogBuffer* buffer = new wxLogBuffer();
    wxLog* old = wxLog::SetActiveTarget(buffer);
    {
        CMutex a(false, wxString::FromUTF8(name + "/no/such/folder"));
        CMutex b(false, wxString::FromUTF8(name + "/no/such/folder"));
        EXPECT_TRUE(a.Lock(0));
        EXPECT_TRUE(b.Lock(1));
        EXPECT_TRUE(a.Unlock());
    }
    wxString logged = buffer->GetBuffer();
    wxLog::SetActiveTarget(old);
    delete buffer;
    EXPECT_NE(logged.Find("no/such/folder.sem"), wxNOT_FOUND) << logged;
}

// The lock file lies in the folder every user writes to: a link another
// user left under its name, to a file of the owner's not yet there, makes
// no file there.
TEST_F(MutexTest, ALinkUnderTheLockFileNameIsNotFollowed)
{
    const std::string lockFile = "/tmp/" + name + ".sem";
    const std::string victim = dir + "/made-through-the-link";
    ASSERT_EQ(::symlink(victim.c_str(), lockFile.c_str()), 0);
    wxLogNull quiet;
    {
        CMutex a(false, wxString::FromUTF8(name));
        a.Lock(1);
        a.Unlock();
    }
    EXPECT_FALSE(testenv::Exists(victim));
    struct stat st {};
    ASSERT_EQ(::lstat(lockFile.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}
