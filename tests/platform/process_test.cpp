// Programs started to read what they write: they get the three standard
// descriptors and nothing else this process holds, and what is read of
// them is bounded; descriptors another part of the process opened without
// close-on-exec are found by what they are open on and marked.
#include <algorithm>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/descriptors.h"
#include "platform/process.h"
#include "support/testenv.h"

namespace {

bool CloseOnExec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// A Unix-domain socket (not close-on-exec), bound to `path` and listening
// when `path` is not empty.
int UnixSocket(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (path.empty())
        return fd;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    path.copy(a.sun_path, sizeof a.sun_path - 1);
    ::unlink(path.c_str());
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd, 4), 0);
    return fd;
}

} // namespace

// While this process holds a file and a pipe that are not close-on-exec,
// the captured program sees only its standard descriptors (and the one ls
// itself opens to list them).
TEST(Capture, TheProgramGetsOnlyTheStandardDescriptors)
{
    const std::string marker = testenv::WriteText(testenv::Home() + "/held-open-marker", "x");
    const int held = ::open(marker.c_str(), O_RDONLY);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    ASSERT_GE(held, 3);
    ASSERT_FALSE(CloseOnExec(held));

    const std::string listing = proc::Capture({"ls", "-l", "/proc/self/fd"});
    ::close(held);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);

    std::istringstream lines(listing);
    std::vector<int> seen;
    for (std::string line; std::getline(lines, line);) {
        const size_t arrow = line.find(" -> ");
        if (arrow == std::string::npos)
            continue;
        const size_t number = line.rfind(' ', arrow - 1) + 1;
        const int fd = std::stoi(line.substr(number, arrow - number));
        const std::string target = line.substr(arrow + 4);
        seen.push_back(fd);
        if (fd > 2) {
            EXPECT_TRUE(target.starts_with("/proc/") && target.ends_with("/fd")) << listing;
        }
    }
    std::sort(seen.begin(), seen.end());
    ASSERT_GE(seen.size(), 3u) << listing;
    EXPECT_EQ(std::vector<int>(seen.begin(), seen.begin() + 3), (std::vector<int>{0, 1, 2})) << listing;
    EXPECT_EQ(listing.find(marker), std::string::npos) << listing;
}

// What is read is bounded: a program that writes without end gives a
// little over the bound and is ended; one that cannot start gives nothing.
TEST(Capture, ReadsAtMostTheBound)
{
    EXPECT_EQ(proc::Capture({"echo", "hello"}), "hello\n");
    const std::string endless = proc::Capture({"yes"}, 10000);
    EXPECT_GT(endless.size(), 10000u);
    EXPECT_LE(endless.size(), 10000u + 4096u);
    EXPECT_EQ(proc::Capture({"/nonexistent/program"}), "");
    EXPECT_EQ(proc::Capture({}), "");
}

// Of what another part of the process opened without close-on-exec, the
// lock file and the sockets of a channel (the listening one and one it
// accepted) are marked; the client's end of the same connection and an
// unrelated file are left as they are.
TEST(Descriptors, PicksOutTheFileAndTheSocketsByWhatTheyAreOpenOn)
{
    const std::string lockPath = testenv::WriteText(testenv::Home() + "/instance.lock", "");
    const std::string otherPath = testenv::WriteText(testenv::Home() + "/other", "");
    const std::string socketPath = testenv::Home() + "/channel";
    const int lock = ::open(lockPath.c_str(), O_RDONLY);
    const int other = ::open(otherPath.c_str(), O_RDONLY);
    const int listening = UnixSocket(socketPath);
    const int client = UnixSocket("");
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    socketPath.copy(a.sun_path, sizeof a.sun_path - 1);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const int accepted = ::accept(listening, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    for (int fd : {lock, other, listening, client, accepted})
        ASSERT_FALSE(CloseOnExec(fd));

    EXPECT_EQ(descriptors::SetCloseOnExec([&](int fd) { return descriptors::IsFileAt(fd, lockPath); }), 1);
    EXPECT_EQ(descriptors::SetCloseOnExec([&](int fd) { return descriptors::IsSocketAt(fd, socketPath); }), 2);
    struct Held {
        const char* name;
        int fd;
        bool marked;
    };
    for (const Held& h :
         {Held{"lock", lock, true}, Held{"other file", other, false}, Held{"listening", listening, true},
          Held{"accepted", accepted, true}, Held{"client", client, false}})
        EXPECT_EQ(CloseOnExec(h.fd), h.marked) << h.name;
    for (int fd : {lock, other, listening, client, accepted})
        ::close(fd);
}
