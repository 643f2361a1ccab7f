// What a sending folder holds to send: a file still being written (written
// to within the settle time, or held open for writing by a process) waits
// until it is whole; files in the folders below go as the folder's own do.
#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "mailrobot/filetransferaccounts.h"
#include "support/exfatmount.h"
#include "support/sendaccount.h"
#include "support/testenv.h"
#include "transfer/sendingfolder.h"
#include "transfer/transferlimits.h"

namespace fs = std::filesystem;

namespace {

// The real settle time for the test's length.
class RealSettle {
public:
    RealSettle() { sendingfolder::SetSettleTime(transferlimits::kSendingFileSettle); }
    ~RealSettle() { sendingfolder::SetSettleTime(std::chrono::milliseconds(0)); }
};

// Sets the modification time of `path` `seconds` from now (negative: ago).
void TimeFromNow(const std::string& path, long seconds)
{
    struct timespec times[2]{};
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec += seconds;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A child process that holds `path` open with `flags` until it is ended.
class OtherHolder {
public:
    OtherHolder(const std::string& path, int flags)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            const int fd = ::open(path.c_str(), flags);
            const char c = fd >= 0 ? '1' : '0';
            (void)!::write(ready[1], &c, 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char c = '0';
        m_holds = ::read(ready[0], &c, 1) == 1 && c == '1';
        ::close(ready[0]);
    }
    ~OtherHolder()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool Holds() const { return m_holds; }

private:
    pid_t m_pid = -1;
    bool m_holds = false;
};

struct Row {
    const char* name;
    // What the writer did to "folder/photo.dat" (the file is there, 4 KB,
    // last written a minute ago, when it begins); it may hold a descriptor
    // in `fd` or a process in `other` while the folder is listed.
    std::function<void(const std::string& folder, int& fd, std::unique_ptr<OtherHolder>& other)> writer;
    bool waits; // photo.dat waits for a later transfer
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

const std::string kPhoto = "photo.dat";

const Row kRows[] = {
    {"LyingStillAndClosed", [](const std::string&, int&, std::unique_ptr<OtherHolder>&) {}, false},
    {"WrittenJustNow",
     [](const std::string& folder, int&, std::unique_ptr<OtherHolder>&) {
         testenv::WriteText(folder + "/" + kPhoto, std::string(8192, 'p'));
     },
     true},
    {"HeldOpenForWritingAndLyingStill",
     [](const std::string& folder, int& fd, std::unique_ptr<OtherHolder>&) {
         fd = ::open((folder + "/" + kPhoto).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
     },
     true},
    {"HeldOpenForReadingAndWriting",
     [](const std::string& folder, int& fd, std::unique_ptr<OtherHolder>&) {
         fd = ::open((folder + "/" + kPhoto).c_str(), O_RDWR | O_CLOEXEC);
     },
     true},
    {"HeldOpenForReadingOnly",
     [](const std::string& folder, int& fd, std::unique_ptr<OtherHolder>&) {
         fd = ::open((folder + "/" + kPhoto).c_str(), O_RDONLY | O_CLOEXEC);
     },
     false},
    {"HeldOpenForWritingByAnotherProcess",
     [](const std::string& folder, int&, std::unique_ptr<OtherHolder>& other) {
         other = std::make_unique<OtherHolder>(folder + "/" + kPhoto, O_WRONLY | O_APPEND);
         ASSERT_TRUE(other->Holds());
     },
     true},
    {"WrittenAsideAndRenamedAtItsEnd",
     [](const std::string& folder, int&, std::unique_ptr<OtherHolder>&) {
         fs::remove(folder + "/" + kPhoto);
         testenv::WriteText(folder + "/" + kPhoto + ".part", std::string(8192, 'p'));
         fs::rename(folder + "/" + kPhoto + ".part", folder + "/" + kPhoto);
     },
     true},
    {"HeldOpenAsideAndRenamedWhileHeld",
     [](const std::string& folder, int& fd, std::unique_ptr<OtherHolder>&) {
         fs::rename(folder + "/" + kPhoto, folder + "/" + kPhoto + ".part");
         fd = ::open((folder + "/" + kPhoto + ".part").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
         fs::rename(folder + "/" + kPhoto + ".part", folder + "/" + kPhoto);
         TimeFromNow(folder + "/" + kPhoto, -60);
     },
     true},
    {"TimeSetAheadByAnotherComputer",
     [](const std::string& folder, int&, std::unique_ptr<OtherHolder>&) { TimeFromNow(folder + "/" + kPhoto, 86400); },
     false},
};

class StillWritten : public ::testing::TestWithParam<Row> {};

} // namespace

TEST_P(StillWritten, WaitsUntilItIsWholeWhileTheRestGoes)
{
    RealSettle settle;
    const std::string folder = testenv::Home() + "/xfer-out";
    fs::create_directories(folder + "/trip");
    testenv::WriteText(folder + "/" + kPhoto, std::string(4096, 'p'));
    testenv::WriteText(folder + "/trip/old.jpg", "an old photo\n");
    TimeFromNow(folder + "/" + kPhoto, -60);
    TimeFromNow(folder + "/trip/old.jpg", -60);
    int fd = -1;
    std::unique_ptr<OtherHolder> other;
    GetParam().writer(folder, fd, other);
    const sendingfolder::Ready ready = sendingfolder::Settled(folder, "*");
    if (fd >= 0)
        ::close(fd);
    const std::vector<std::string> photo{folder + "/" + kPhoto}, old{folder + "/trip/old.jpg"};
    std::vector<std::string> goes = ready.files;
    std::sort(goes.begin(), goes.end());
    std::vector<std::string> both = {folder + "/" + kPhoto, folder + "/trip/old.jpg"};
    if (GetParam().waits) {
        EXPECT_EQ(ready.files, old);
        EXPECT_EQ(ready.written, photo);
    } else {
        EXPECT_EQ(goes, both);
        EXPECT_TRUE(ready.written.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, StillWritten, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// A browser downloads into "<name>.part" and holds the name with an empty
// file beside it until it renames the part over it at its end: the empty
// file is no file to send while its part lies there, however long ago it
// was made; once the part is renamed over it, the whole file goes.
TEST(SendingFolder, TheEmptyNameOfADownloadWaitsForItsPart)
{
    RealSettle settle;
    const std::string folder = testenv::Home() + "/download-into";
    fs::create_directories(folder);
    testenv::WriteText(folder + "/" + kPhoto, "");
    testenv::WriteText(folder + "/" + kPhoto + ".part", std::string(8192, 'p'));
    TimeFromNow(folder + "/" + kPhoto, -60);
    TimeFromNow(folder + "/" + kPhoto + ".part", -60);
    // The download stalled for a minute, its part held open all along.
    const int fd = ::open((folder + "/" + kPhoto + ".part").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    sendingfolder::Ready ready = sendingfolder::Settled(folder, "*.dat");
    EXPECT_TRUE(ready.files.empty());
    EXPECT_EQ(ready.written, std::vector<std::string>{folder + "/" + kPhoto});
    ASSERT_EQ(::write(fd, "end", 3), 3);
    ::close(fd);
    fs::rename(folder + "/" + kPhoto + ".part", folder + "/" + kPhoto);
    TimeFromNow(folder + "/" + kPhoto, -60);
    ready = sendingfolder::Settled(folder, "*.dat");
    EXPECT_EQ(ready.files, std::vector<std::string>{folder + "/" + kPhoto});
    EXPECT_TRUE(ready.written.empty());
}

// A sending folder whose files all lie in its folders below has files to
// send: each is listed, counted and asked about, as the folder's own are;
// a switched-off account's and a file the mask does not take are not.
TEST(SendingFolder, FilesInItsFoldersBelowAreFilesToSend)
{
    const std::string send = testenv::Home() + "/send", off = testenv::Home() + "/off";
    fs::create_directories(send + "/trip");
    fs::create_directories(off);
    testenv::WriteText(off + "/waiting.jpg", "x");
    {
        CFileTransferAccounts store;
        t_CFileTransferInfo on = testenv::SendAccount(send, "photos", "*.jpg", "Photos");
        t_CFileTransferInfo disabled = testenv::SendAccount(off, "old", "*.jpg", "Old");
        disabled.Enabled = false;
        ASSERT_TRUE(store.Add(on));
        ASSERT_TRUE(store.Add(disabled));
        ASSERT_TRUE(store.Save());
    }
    EXPECT_FALSE(sendingfolder::AnyToSend());
    EXPECT_EQ(sendingfolder::CountToSend(), 0);
    testenv::WriteText(send + "/trip/notes.txt", "not a photo\n");
    EXPECT_FALSE(sendingfolder::AnyToSend());
    testenv::WriteText(send + "/trip/a.jpg", "a");
    testenv::WriteText(send + "/trip/b.jpg", "b");
    EXPECT_TRUE(sendingfolder::AnyToSend());
    EXPECT_EQ(sendingfolder::CountToSend(), 2);
    std::vector<std::string> listed = sendingfolder::Settled(send, "*.jpg").files;
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{send + "/trip/a.jpg", send + "/trip/b.jpg"}));
}

// A folder below the sending folder that cannot be read (a disk's
// "lost+found", another user's folder) holds back nothing else: the files
// beside it and in the other folders are listed, counted and go. Listed on a
// thread without the powers that read any folder, as the owner's program
// runs.
TEST(SendingFolder, AFolderBelowThatCannotBeReadHoldsBackNoOtherFile)
{
    const std::string send = testenv::Home() + "/send-unreadable";
    fs::remove_all(send);
    // Several unreadable folders among several readable ones, so that some
    // come first whatever order the disk lists them in.
    std::vector<std::string> want;
    for (const char* part : {"a", "b", "c", "d", "e", "f"}) {
        fs::create_directories(send + "/closed-" + part);
        testenv::WriteText(send + "/closed-" + part + "/secret.jpg", "s");
        fs::create_directories(send + "/open-" + part);
        testenv::WriteText(send + "/open-" + part + "/photo.jpg", "p");
        want.push_back(send + "/open-" + part + "/photo.jpg");
        ASSERT_EQ(::chmod((send + "/closed-" + part).c_str(), 0), 0);
    }
    testenv::WriteText(send + "/top.jpg", "t");
    want.push_back(send + "/top.jpg");
    std::sort(want.begin(), want.end());

    std::vector<std::string> listed;
    bool dropped = false;
    std::thread lister([&] {
        // Capabilities are the calling thread's own: this thread alone loses
        // the power to read any folder.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &header, data) != 0)
            return;
        const unsigned drop = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
        data[0].effective &= ~drop;
        data[0].permitted &= ~drop;
        if (::syscall(SYS_capset, &header, data) != 0)
            return;
        dropped = true;
        listed = sendingfolder::Settled(send, "*.jpg").files;
    });
    lister.join();
    for (const char* part : {"a", "b", "c", "d", "e", "f"})
        ::chmod((send + "/closed-" + part).c_str(), 0755);
    ASSERT_TRUE(dropped);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, want);
}

namespace {

// The process that serves the FUSE file system mounted at `folder` (its
// command line names the folder); -1 when none is found.
pid_t ServerOf(const std::string& folder)
{
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (cmdline.find("exfat-fuse") != std::string::npos &&
            cmdline.find(std::string(1, '\0') + folder) != std::string::npos)
            return static_cast<pid_t>(std::stol(pid));
    }
    return -1;
}

} // namespace

// A file held open on a disk whose file system answers no more (a network
// share over a link that went down, a stick's driver that hangs) holds up
// no listing: the sending folder elsewhere is listed as it is.
TEST(SendingFolder, AWriterOnADiskThatAnswersNoMoreHoldsUpNoListing)
{
    testenv::ExfatMount stick(testenv::Home() + "/hung-stick");
    if (!stick.Mounted())
        GTEST_SKIP() << stick.Why();
    const pid_t server = ServerOf(testenv::Home() + "/hung-stick");
    ASSERT_GT(server, 0);
    const int fd = ::open((testenv::Home() + "/hung-stick/notes.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string folder = testenv::Home() + "/send-beside-hung";
    fs::create_directories(folder);
    testenv::WriteText(folder + "/" + kPhoto, "p");
    TimeFromNow(folder + "/" + kPhoto, -60);

    // Written to, the file's attributes are asked of its file system again.
    ASSERT_EQ(::write(fd, "a line\n", 7), 7);
    ASSERT_EQ(::kill(server, SIGSTOP), 0);
    auto listed = std::async(std::launch::async, [&] { return sendingfolder::Settled(folder, "*").files; });
    const bool done = listed.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    ::kill(server, SIGCONT);
    // Answering again, the stick as a sending folder: the file held open
    // there is still being written.
    const sendingfolder::Ready onStick = sendingfolder::Settled(testenv::Home() + "/hung-stick", "*");
    ::close(fd);
    ASSERT_TRUE(done) << "the listing waited for the disk that answers no more";
    EXPECT_EQ(listed.get(), std::vector<std::string>{folder + "/" + kPhoto});
    EXPECT_TRUE(onStick.files.empty());
    EXPECT_EQ(onStick.written, std::vector<std::string>{testenv::Home() + "/hung-stick/notes.txt"});
}
