/*
 * Small helpers for tests. FreePort hands out a loopback port that no other test process will also
 * take: it holds a lock file per port in a shared folder and checks that the port can be bound.
 * The other helpers write and read whole files, make seeded, repeatable random bytes and mail-like
 * text, and report the process's peak memory.
 */
#include "tools.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace testenv {

namespace {

// True when a listening socket can take the port now (without
// SO_REUSEADDR, so a port with connections still closing is passed over).
bool CanListenOn(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

} // namespace

int FreePort()
{
    // Outgoing connections take their ports from the system's local port
    // range; the reserved ports lie just below it.
    int low = 32768, high = 60999;
    // If the file is missing or unreadable, the defaults stay; an unreadable content resets only
    // low.
    if (std::FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(f, "%d %d", &low, &high) != 2)
            low = 32768;
        std::fclose(f);
    }
    // Up to 12000 ports just below the local range, never below 1024. For example, low 32768 gives
    // ports 20768 to 32767.
    const int first = std::max(1024, low - 12000);
    const int count = low - first;
    const std::string folder = "/tmp/pelmo-test-ports";
    ::mkdir(folder.c_str(), 01777);
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    // Seeded once per process from pid and time, so processes started together usually begin their
    // search at different ports.
    static std::minstd_rand pick(static_cast<unsigned>(::getpid()) * 7919u + static_cast<unsigned>(::time(nullptr)));
    const int start = static_cast<int>(pick() % static_cast<unsigned>(count));
    for (int i = 0; i < count; ++i) {
        const int port = first + (start + i) % count;
        const std::string file = folder + "/" + std::to_string(port);
        // The lock file is kept, not removed; only the lock marks a port as taken.
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            continue;
        // The lock stays held (the descriptor stays open) until the process
        // ends; the system releases it then, also after a crash.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && CanListenOn(port))
            return port;
        ::close(fd);
    }
    // 0 means that every port in the range was locked by some process or could not be bound.
    std::fprintf(stderr, "no free port left in %d-%d\n", first, low - 1);
    return 0;
}

std::string WriteText(const std::string& path, const std::string& text)
{
    // Creates the missing parent folders first. The file is truncated, and the path is returned so
    // that calls can be chained.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    return path;
}

std::string ReadText(const std::string& path)
{
    // A file that is missing or cannot be read gives an empty string.
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string RandomBytes(size_t n, unsigned seed)
{
    // mt19937 is fully specified, so the same seed gives the same bytes on every run and platform.
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    // Each byte keeps the low 8 bits of one 32-bit draw.
    for (auto& c : s)
        c = static_cast<char>(rng());
    return s;
}

std::string MailText(size_t n, unsigned seed)
{
    static const char* words[] = {"the",       "position", "report",   "vessel", "wind", "knots",
                                  "Received:", "from",     "by",       "with",   "SMTP", "id",
                                  "Subject:",  "weather",  "forecast", "north",  "east", "0800Z"};
    std::mt19937 rng(seed);
    std::string s;
    s.reserve(n + 64);
    // Words are added until the text reaches n characters, then it is cut to exactly n, so the
    // last word may be cut off.
    while (s.size() < n) {
        s += words[rng() % (sizeof words / sizeof *words)];
        // About one separator in nine is a newline, and about one word in fifty is followed by a
        // line holding a number.
        s += (rng() % 9 == 0) ? "\n" : " ";
        if (rng() % 50 == 0)
            s += std::to_string(rng()) + "\n";
    }
    s.resize(n);
    return s;
}

long MaxRssKiB()
{
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    // On Linux ru_maxrss is the peak resident size in kibibytes, not the current size.
    return ru.ru_maxrss;
}

} // namespace testenv
