// Memory of mail whose lines are long: a 100 MiB message that is one line
// (in its body, or in its header) or 1,000-byte lines, through the delivery
// of received mail as the transfer does it (the mail robot's scan, the
// delivery, the usage line; once, and ten in a row), and a 100 MB mail of one line
// fetched by RETR from the local POP3 server (one session, and four at once
// for four users). Each case runs in a child process of its own, so that one
// case's peak never hides another's; the figures are the growth of the
// child's peak memory over what it had before (peak_growth_KiB) and, for
// POP3, its resident memory once the sessions have ended (rss_after_KiB).
// The bytes delivered and sent are checked, so a case that loses data
// fails rather than looking cheap.
//
//   longline_memory_bench [benchmark flags]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/fileutil.h"
#include "mailservice/pop3server.h"
#include "platform/appcontext.h"
#include "support/tools.h"
#include "transfer/delivery.h"
#include "transferrun.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kDeliveryBytes = size_t(100) << 20; // 100 MiB
constexpr size_t kPopBytes = 100'000'000;            // 100 MB
constexpr int kPopUsers = 4;

std::string g_data;

std::string Data() { return g_data; }

// Writes a message of `size` bytes: a short header with `header` as its
// first line, then `fill` repeated, in pieces, never held whole.
void WriteMessage(const std::string& path, const std::string& header, size_t size, const std::string& fill,
                  const std::string& last)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << header;
    size_t left = size - header.size() - last.size();
    std::string piece;
    while (piece.size() < (1u << 20))
        piece += fill;
    while (left > 0) {
        const size_t n = std::min(left, piece.size());
        out.write(piece.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    out << last;
}

long RssKiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Runs `work` in a child process: the growth of its peak memory (KiB), its
// resident memory afterwards, and whether `work` said it went right.
struct Figures {
    long peakGrowthKiB = -1;
    long rssAfterKiB = -1;
    bool ok = false;
};

Figures InChild(const std::function<bool()>& work, const std::function<void()>& parentSide = {})
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const long before = testenv::MaxRssKiB();
        const bool ok = work();
        long out[3] = {testenv::MaxRssKiB() - before, RssKiB(), ok ? 1 : 0};
        const ssize_t written = ::write(fds[1], out, sizeof out);
        ::_exit(written == sizeof out ? 0 : 1);
    }
    ::close(fds[1]);
    if (parentSide)
        parentSide();
    long in[3] = {-1, -1, 0};
    Figures f;
    if (::read(fds[0], in, sizeof in) == sizeof in)
        f = {in[0], in[1], in[2] == 1};
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return f;
}

// --- delivery ------------------------------------------------------------------

enum Shape { kBodyLine, kHeaderLine, kShortLines };

// args: the shape of the message, the number delivered in a row.
void Delivery_100MiB_PeakMemory(benchmark::State& state)
{
    const Shape shape = static_cast<Shape>(state.range(0));
    const int count = static_cast<int>(state.range(1));
    const std::string tmp = Data() + "/tmp";
    CDelivery setup(wxString::FromUTF8(tmp), {});
    const std::string dir = fileutil::ToUtf8(setup.IdentityDir("anna"));
    std::string header = "From: far@far.example\nTo: anna@ship.example\nSubject: long\n\n";
    std::string fill = "x", last = "\n";
    if (shape == kHeaderLine) {
        header = "From: far@far.example\nTo: anna@ship.example\nX-Long: ";
        last = "\nSubject: long\n\nbody\n";
    } else if (shape == kShortLines) {
        fill = std::string(999, 'x') + "\n";
    }
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) {
        files.push_back(dir + "/m" + std::to_string(i));
        if (i == 0)
            WriteMessage(files[0], header, kDeliveryBytes, fill, last);
        else
            fs::create_hard_link(files[0], files[i]);
    }
    Figures f;
    for (auto _ : state) {
        f = InChild([&] {
            CDelivery delivery(wxString::FromUTF8(tmp), {});
            bool ok = true;
            for (int i = 0; i < count; ++i) {
                delivery.ForgetDelivered();
                ok = delivery.DeliverReceived(wxString::FromUTF8(files[i]), "anna", "m" + std::to_string(i)) && ok;
            }
            return ok;
        });
    }
    std::error_code ec;
    size_t delivered = 0;
    for (const auto& e : fs::directory_iterator(Data() + "/anna", ec))
        delivered += e.file_size() == kDeliveryBytes ? 1 : 0;
    if (!f.ok || delivered != static_cast<size_t>(count))
        state.SkipWithError("the messages were not delivered whole");
    fs::remove_all(Data() + "/anna", ec);
    fs::remove_all(dir, ec);
    state.counters["messages"] = count;
    state.counters["peak_growth_KiB"] = static_cast<double>(f.peakGrowthKiB);
}

BENCHMARK(Delivery_100MiB_PeakMemory)
    ->ArgNames({"shape(0body,1header,2lines)", "count"})
    ->Args({kBodyLine, 1})
    ->Args({kHeaderLine, 1})
    ->Args({kShortLines, 1})
    ->Args({kBodyLine, 10})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// --- POP3 RETR -------------------------------------------------------------------

// One client on its socket: logs in as `user`, retrieves message 1, quits.
// The bytes of the message as received, dot-stuffing removed, or -1.
int64_t Retrieve(int sock, const std::string& user)
{
    const std::string commands = "USER " + user + "\r\nPASS pw\r\nRETR 1\r\nQUIT\r\n";
    if (::write(sock, commands.data(), commands.size()) != static_cast<ssize_t>(commands.size()))
        return -1;
    std::string tail;
    int64_t total = 0;
    std::vector<char> buffer(1 << 16);
    for (ssize_t n; (n = ::read(sock, buffer.data(), buffer.size())) > 0;) {
        total += n;
        tail.append(buffer.data(), static_cast<size_t>(n));
        if (tail.size() > 4096)
            tail.erase(0, tail.size() - 4096);
    }
    ::close(sock);
    return tail.find("\r\n.\r\n+OK") != std::string::npos ? total : -1;
}

// args: the number of sessions at once, each for a user of its own.
void Pop3_Retr100MBLine_PeakMemory(benchmark::State& state)
{
    const int sessions = static_cast<int>(state.range(0));
    const std::string first = Data() + "/u0/5F000001001000001.Mail";
    WriteMessage(first, "Subject: long\n\n", kPopBytes, "y", "\n");
    for (int u = 1; u < kPopUsers; ++u) {
        fs::create_directories(Data() + "/u" + std::to_string(u));
        std::error_code ec;
        fs::create_hard_link(first, Data() + "/u" + std::to_string(u) + "/5F000001001000001.Mail", ec);
    }
    Figures f;
    int64_t received = 0;
    for (auto _ : state) {
        std::vector<int> server(sessions), client(sessions);
        for (int s = 0; s < sessions; ++s) {
            int fds[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
                state.SkipWithError("socketpair");
                return;
            }
            server[s] = fds[0];
            client[s] = fds[1];
        }
        f = InChild(
            [&] {
                for (int s = 0; s < sessions; ++s)
                    ::close(client[s]);
                std::vector<std::thread> threads;
                for (int s = 0; s < sessions; ++s)
                    threads.emplace_back(
                        [&, s] { CPop3Server::ServeConnection(server[s], GetAppContext().IniFile()); });
                for (auto& t : threads)
                    t.join();
                return true;
            },
            [&] {
                for (int s = 0; s < sessions; ++s)
                    ::close(server[s]);
                std::vector<std::thread> threads;
                std::vector<int64_t> got(sessions, -1);
                for (int s = 0; s < sessions; ++s)
                    threads.emplace_back([&, s] { got[s] = Retrieve(client[s], "u" + std::to_string(s)); });
                for (auto& t : threads)
                    t.join();
                received = 0;
                for (int64_t g : got)
                    received = g < 0 || received < 0 ? -1 : received + g;
            });
    }
    if (!f.ok || received < static_cast<int64_t>(sessions) * static_cast<int64_t>(kPopBytes))
        state.SkipWithError("the mail did not come back whole");
    state.counters["sessions"] = sessions;
    state.counters["peak_growth_KiB"] = static_cast<double>(f.peakGrowthKiB);
    state.counters["rss_after_KiB"] = static_cast<double>(f.rssAfterKiB);
}

BENCHMARK(Pop3_Retr100MBLine_PeakMemory)
    ->Arg(1)
    ->Arg(kPopUsers)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    transferbench::BenchHome home("pelmo-longline");
    if (!home.Ok())
        return 1;
    g_data = home.DataDir();
    transferbench::PrepareDataFolder(g_data);
    // The POP3 users, one for each session at once.
    std::string users = "[User]\nCount=" + std::to_string(kPopUsers + 1) + "\nUser0=anna\n";
    std::string passwords = "[Passwords]\nanna=pw\n";
    for (int u = 0; u < kPopUsers; ++u) {
        users += "User" + std::to_string(u + 1) + "=u" + std::to_string(u) + "\n";
        passwords += "u" + std::to_string(u) + "=pw\n";
    }
    testenv::WriteText(g_data + "/users.ini", users);
    testenv::WriteText(g_data + "/passwords.ini", passwords);
    fs::create_directories(g_data + "/tmp");

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
