// The files and descriptors a transfer holds while it talks to the server.
// The transfer runs in the program's own process, so what a given-up
// exchange leaves open stays open until the process runs out of
// descriptors, and what is open without close-on-exec passes to every
// program started meanwhile. Both generations, whose uploads differ.
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "gatewaysim.h"
#include "linkfixture.h"
#include "mailservice/localservers.h"
#include "regularattempt.h"
#include "support/testenv.h"
#include "transfer/transferlimits.h"
#include "transfer/transfersettings.h"

namespace fs = std::filesystem;
using namespace mailtest;

namespace {

// The file a descriptor of this process is open on ("socket:[...]" and the
// like for others); empty when it is not open.
std::string Target(int fd)
{
    char buf[4096];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The descriptors this process has open, with what each is open on.
std::map<int, std::string> OpenDescriptors()
{
    std::vector<int> fds;
    for (const fs::directory_entry& e : fs::directory_iterator("/proc/self/fd"))
        fds.push_back(std::stoi(e.path().filename().string()));
    std::map<int, std::string> out;
    for (int fd : fds) {
        const std::string target = Target(fd);
        if (!target.empty()) // not the listing's own, closed by now
            out[fd] = target;
    }
    return out;
}

std::string Describe(const std::map<int, std::string>& fds)
{
    std::ostringstream out;
    for (const auto& [fd, target] : fds)
        out << fd << " -> " << target << "\n";
    return out.str();
}

// Looks at this process's descriptors from another thread, as often as it
// can, until it is stopped; notes every file that `watched` accepts that a
// descriptor was seen open on, and those of them seen open without
// close-on-exec.
class DescriptorWatch {
public:
    explicit DescriptorWatch(std::function<bool(const std::string&)> watched) : m_watched(std::move(watched))
    {
        m_thread = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                Look();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~DescriptorWatch() { Stop(); }

    void Stop()
    {
        m_thread.request_stop();
        if (m_thread.joinable())
            m_thread.join();
    }
    const std::set<std::string>& Seen() const { return m_seen; }
    const std::set<std::string>& Inherited() const { return m_inherited; }

private:
    void Look()
    {
        std::error_code ec;
        std::vector<int> fds;
        for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec))
            fds.push_back(std::stoi(it->path().filename().string()));
        for (int fd : fds) {
            const std::string target = Target(fd);
            if (target.empty() || !m_watched(target))
                continue;
            const int flags = ::fcntl(fd, F_GETFD);
            // Still the same file: the flags are its descriptor's.
            if (flags < 0 || Target(fd) != target)
                continue;
            m_seen.insert(target);
            if (!(flags & FD_CLOEXEC))
                m_inherited.insert(target);
        }
    }

    std::function<bool(const std::string&)> m_watched;
    std::set<std::string> m_seen, m_inherited; // written by the thread until it is joined
    std::jthread m_thread;
};

// The parameter: the block-restart generation (else the per-message one).
class HeldFiles : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        std::error_code ec;
        for (const char* d : {"OutBox", "tmp", "anna", "bob", "sim"})
            fs::remove_all(Data() + "/" + d, ec);
        SeedConfig();
        GetRegistry().SaveMail();
        sim.AddAccount("anna", "pw-anna");
        sim.AddAccount("Bob", "secret");
    }

    void Start(const std::vector<std::string>& switches, int transferTimeout)
    {
        ASSERT_TRUE(sim.Start(switches));
        linktest::LinkSettings s = linktest::SimulatorAnna(sim.Port());
        s.transferTimeout = transferTimeout;
        linktest::Apply(s);
        CRegistry& r = GetRegistry();
        r.blockrestart = GetParam();
        r.autorestart = true;
        r.writepipe = 1;
        r.readpipe = 1;
        r.SaveMail();
        r.SaveSat();
        r.m_FilterInfo.outcutoffsize = "4096"; // KB: the outgoing filter lets a large mail go
        r.SaveMailFilter();
    }

    // A mail of `letters` letters in lines, which bzip2 shrinks little.
    static void WriteOutgoingMail(int letters)
    {
        testenv::WriteText(OutBox() + "/up.Mail",
                           "Forward-Path: <far@far.example>\nFrom: anna@ship.example\n"
                           "To: far@far.example\nSubject: up\n\n" +
                               linktest::Noise(letters, 7));
    }

    static bool RunAttempt(int floorBitsPerSecond = transferlimits::kFloorBitsPerSecond)
    {
        TransferSettings settings = ReadTransferSettings(GetRegistry());
        settings.floorBitsPerSecond = floorBitsPerSecond;
        return transfertest::RunAttemptWith(GetParam(), settings, true);
    }

    gwsim::GatewaySim sim{Data() + "/sim"};
};

// The server cuts every connection a few kilobytes into the upload, while
// far more than the socket buffers hold is still to go: each attempt gives
// the link up from inside a write of the upload. Twenty of them leave the
// process with the descriptors it had.
TEST_P(HeldFiles, GivenUpUploadsLeaveNoDescriptorOpen)
{
    WriteOutgoingMail(1000000);
    Start({"--close-after-up", "4096"}, 5);
    const char* const command = GetParam() ? "xsend " : "send ";
    // The first attempt opens whatever the process keeps for good.
    ASSERT_FALSE(RunAttempt());
    ASSERT_NE(sim.Up(1).find(command), std::string::npos) << sim.Up(1);
    const std::map<int, std::string> before = OpenDescriptors();
    constexpr int kAttempts = 20;
    for (int i = 0; i < kAttempts; ++i)
        ASSERT_FALSE(RunAttempt()) << "attempt " << i;
    const int last = sim.Connections();
    ASSERT_EQ(last, 1 + kAttempts);
    // Each one was cut in the middle of the upload.
    EXPECT_NE(sim.Up(last).find(command), std::string::npos) << sim.Up(last);
    EXPECT_TRUE(fs::exists(OutBox() + "/up.Mail"));
    const std::map<int, std::string> after = OpenDescriptors();
    EXPECT_EQ(after.size(), before.size()) << "before:\n" << Describe(before) << "after:\n" << Describe(after);
}

// While an upload is held up by a slow server, every descriptor on the
// transfer's compressed files, the upload's own included, is close-on-exec.
TEST_P(HeldFiles, UploadFilesPassToNoProgramStarted)
{
    WriteOutgoingMail(200000);
    // The server takes 1 KB every 0.1 s: the deadline of the upload comes
    // long before its end.
    Start({"--drip-up", "0.1"}, 2);
    const std::string transfer = fs::weakly_canonical(Data() + "/tmp").string() + "/transfer/";
    DescriptorWatch watch(
        [&](const std::string& target) { return target.starts_with(transfer) && target.ends_with(".bz2"); });
    EXPECT_FALSE(RunAttempt(1000000));
    watch.Stop();
    EXPECT_NE(linktest::AppLog().find("The transfer was given up: the upload of "), std::string::npos)
        << linktest::AppLog();
    ASSERT_FALSE(watch.Seen().empty());
    std::string inherited;
    for (const std::string& file : watch.Inherited())
        inherited += file + "\n";
    EXPECT_TRUE(inherited.empty()) << "open without close-on-exec:\n" << inherited;
}

INSTANTIATE_TEST_SUITE_P(Generations, HeldFiles, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("BlockRestart") : std::string("PerMessage");
                         });

} // namespace
