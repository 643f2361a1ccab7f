// Messages per second accepted by the local SMTP server and retrieved from
// the local POP3 server, with several parallel clients on loopback.
//
// With --side-by-side [--repeat N] [--service smtp|pop3]
// [--load connection|mail] it instead puts the same client load on
// our servers and, where installed, on Debian's aiosmtpd (a handler that
// writes and syncs each mail and its folder in a worker thread before
// replying) and dovecot's POP3 server (passwd-file, maildir, plain login on
// loopback, login and mail processes kept ready), for 1, 4 and 8 clients,
// with one connection per client and with a new connection per mail (for
// POP3 a new login per mail); --service and --load run only that part. Ours
// and the peer take turns within each of N repetitions (5 by default), the
// order swapped every repetition, since the disk's sync time drifts during
// a run; it prints the median msgs/s with the range and the ratio to the
// peer, our time per mail with one client against the time of the two syncs
// of a mail on their own, taken in turn mail by mail, and our resident memory after 100 and after
// 10,000 connections (these two with SMTP only). The run's folder is under $TMPDIR (else /tmp); the
// file system it lies on is printed, since on tmpfs a sync costs nothing.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <wx/app.h>
#include <wx/init.h>

#include "mailservice/pop3server.h"
#include "mailservice/smtpserver.h"
#include "platform/appcontext.h"
#include "settings/registry.h"
#include "support/tools.h"

namespace fs = std::filesystem;

namespace {

constexpr int kUsers = 8;
constexpr int kMessagesPerClient = 50;

class BenchContext : public AppContext {
public:
    std::string data;
    wxString DataDir() const override { return wxString::FromUTF8(data); }
    wxString IniFile() const override { return wxString::FromUTF8(data + "/Pelmo.Ini"); }
    wxString NetIniFile() const override { return wxString::FromUTF8(data + "/Net.Ini"); }
    wxString AppDir() const override { return DataDir(); }
    wxString ResourcesDir() const override { return DataDir(); }
    wxString SnapshotFile() const override { return wxString::FromUTF8(data + "/snapshot.ini"); }
    bool IsBusy() const override { return false; }
    void PostStartTransfer() override {}
    void PostShowWindow() override {}
    bool RunOnMainThread(const wxString&, const wxString&, const wxString&) override { return false; }
    wxEvtHandler* EventSink() const override { return nullptr; }
};

BenchContext g_context;

void Write(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A message of about 2 KB.
std::string MessageText(int client, int i)
{
    std::string text = "From: user0@ship.example\r\nTo: user" + std::to_string(client % kUsers) +
        "@ship.example\r\nSubject: bench " + std::to_string(client) + "-" + std::to_string(i) + "\r\n\r\n";
    for (int l = 0; l < 30; ++l)
        text += "The quick brown fox jumps over the lazy dog, line " + std::to_string(l) + ".\r\n";
    return text;
}

using testenv::FreePort;
using Client = testenv::LineClient;

void ClearMail()
{
    for (const std::string& folder : {g_context.data + "/OutBox"}) {
        std::error_code ec;
        for (auto& e : fs::directory_iterator(folder, ec))
            fs::remove(e.path(), ec);
    }
    for (int u = 0; u < kUsers; ++u)
        fs::remove_all(g_context.data + "/user" + std::to_string(u));
}

void SmtpAccept(benchmark::State& state)
{
    const int clients = static_cast<int>(state.range(0));
    CSMTPServer server(g_context.IniFile());
    const int port = GetRegistry().CopyOf(GetRegistry().smtpport);
    int64_t stored = 0;
    for (auto _ : state) {
        std::vector<std::thread> threads;
        std::atomic<int64_t> ok{0};
        for (int c = 0; c < clients; ++c) {
            threads.emplace_back([c, port, &ok] {
                Client cl(port);
                cl.Line();
                cl.Ask("EHLO bench\r\n");
                for (int i = 0; i < kMessagesPerClient; ++i) {
                    cl.Ask("MAIL FROM:<user0@ship.example>\r\n");
                    cl.Ask("RCPT TO:<user" + std::to_string(c % kUsers) + "@ship.example>\r\n");
                    cl.Ask("RCPT TO:<far@far.example>\r\n");
                    cl.Ask("DATA\r\n");
                    if (cl.Ask(MessageText(c, i) + ".\r\n") == "250 Ok\r\n")
                        ++ok;
                }
                cl.Ask("QUIT\r\n");
            });
        }
        for (auto& t : threads)
            t.join();
        stored += ok.load();
        state.PauseTiming();
        ClearMail();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(stored);
    state.counters["messages/s"] = benchmark::Counter(static_cast<double>(stored), benchmark::Counter::kIsRate);
}

void Pop3Retrieve(benchmark::State& state)
{
    const int clients = static_cast<int>(state.range(0));
    // Every user's folder holds the messages its client retrieves.
    ClearMail();
    for (int u = 0; u < kUsers; ++u)
        for (int i = 0; i < kMessagesPerClient; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "/5F000000%03X%06X.Mail", u, i + 1);
            std::string text = MessageText(u, i);
            std::string stored;
            for (char ch : text)
                if (ch != '\r')
                    stored += ch;
            Write(g_context.data + "/user" + std::to_string(u) + name, stored);
        }
    CPop3Server server(g_context.IniFile());
    const int port = GetRegistry().CopyOf(GetRegistry().pop3port);
    int64_t retrieved = 0;
    for (auto _ : state) {
        std::vector<std::thread> threads;
        std::atomic<int64_t> ok{0};
        for (int c = 0; c < clients; ++c) {
            threads.emplace_back([c, port, &ok] {
                Client cl(port);
                cl.Line();
                const std::string user = "user" + std::to_string(c % kUsers);
                cl.Ask("USER " + user + "\r\n");
                cl.Ask("PASS pw\r\n");
                for (int i = 1; i <= kMessagesPerClient; ++i) {
                    if (cl.Ask("RETR " + std::to_string(i) + "\r\n").rfind("+OK", 0) != 0)
                        continue;
                    for (std::string l = cl.Line(); !l.empty() && l != ".\r\n"; l = cl.Line()) {}
                    ++ok;
                }
                cl.Ask("QUIT\r\n");
            });
        }
        for (auto& t : threads)
            t.join();
        retrieved += ok.load();
    }
    state.SetItemsProcessed(retrieved);
    state.counters["messages/s"] = benchmark::Counter(static_cast<double>(retrieved), benchmark::Counter::kIsRate);
}

BENCHMARK(SmtpAccept)->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Pop3Retrieve)->Arg(1)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// --- side by side ------------------------------------------------------------

using Clock = std::chrono::steady_clock;

constexpr int kPopMessages = 50;
constexpr int kSmtpTotal = 400;

// A mail of about 10 KB.
std::string BigMessageText(int client, int i)
{
    std::string text = "From: user0@ship.example\r\nTo: user" + std::to_string(client % kUsers) +
        "@ship.example\r\nSubject: side " + std::to_string(client) + "-" + std::to_string(i) + "\r\n\r\n";
    while (text.size() < 10 * 1024)
        text += "The quick brown fox jumps over the lazy dog, again and again, line " + std::to_string(text.size()) +
            ".\r\n";
    return text;
}

std::string WithoutCr(const std::string& text)
{
    std::string stored;
    for (char ch : text)
        if (ch != '\r')
            stored += ch;
    return stored;
}

// One whole SMTP reply, all its lines (a peer answers EHLO with several);
// its last line.
std::string SmtpReply(Client& cl)
{
    for (;;) {
        std::string line = cl.Line();
        if (line.size() < 4 || line[3] != '-')
            return line;
    }
}

std::string SmtpAsk(Client& cl, const std::string& command)
{
    cl.Send(command);
    return SmtpReply(cl);
}

void SmtpOpen(Client& cl)
{
    SmtpReply(cl);
    SmtpAsk(cl, "EHLO bench\r\n");
}

bool SmtpMail(Client& cl, int c, int i)
{
    SmtpAsk(cl, "MAIL FROM:<user0@ship.example>\r\n");
    SmtpAsk(cl, "RCPT TO:<user" + std::to_string(c % kUsers) + "@ship.example>\r\n");
    SmtpAsk(cl, "DATA\r\n");
    return SmtpAsk(cl, BigMessageText(c, i) + ".\r\n").rfind("250", 0) == 0;
}

// Messages per second; every client sends its share of kSmtpTotal.
double SmtpRate(int port, int clients, bool perMail)
{
    const int each = kSmtpTotal / clients;
    std::atomic<int> ok{0};
    const auto begin = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            if (!perMail) {
                Client cl(port);
                SmtpOpen(cl);
                for (int i = 0; i < each; ++i)
                    ok += SmtpMail(cl, c, i);
                SmtpAsk(cl, "QUIT\r\n");
                return;
            }
            for (int i = 0; i < each; ++i) {
                Client cl(port);
                SmtpOpen(cl);
                ok += SmtpMail(cl, c, i);
                SmtpAsk(cl, "QUIT\r\n");
            }
        });
    for (auto& t : threads)
        t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    return ok.load() / seconds;
}

// The two syncs a stored mail needs, in the way a mail is stored: a new
// file of the size of a received mail is written under a temporary name
// and synced, gets its name, and then its folder is synced. Returns the
// seconds of the two syncs alone, or a negative value on failure.
double TwoSyncs(const std::string& folder, int dfd, int i)
{
    static const std::string text = WithoutCr(BigMessageText(0, 0));
    const std::string path = folder + "/" + std::to_string(i) + ".Mail";
    const int fd = ::open((path + ".In").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    auto begin = Clock::now();
    ok = ::fsync(fd) == 0 && ok;
    double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    ::close(fd);
    ok = ::rename((path + ".In").c_str(), path.c_str()) == 0 && ok;
    begin = Clock::now();
    ok = ::fsync(dfd) == 0 && ok;
    seconds += std::chrono::duration<double>(Clock::now() - begin).count();
    return ok ? seconds : -1;
}

// One client, one connection: each mail sent to our server is followed by
// the two syncs of a mail on their own, so that both see the disk as it is
// at that moment, and by a NOOP: a mail takes four such round trips.
struct MailTimes {
    double mail = 0, syncs = 0, noop = 0; // milliseconds, means; zeros on failure
};

MailTimes MailAgainstSyncs(int port, const std::string& folder, int count)
{
    fs::create_directories(folder);
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return {};
    Client cl(port);
    SmtpOpen(cl);
    double mails = 0, syncs = 0, noops = 0;
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
        auto begin = Clock::now();
        ok = SmtpMail(cl, 0, i);
        mails += std::chrono::duration<double>(Clock::now() - begin).count();
        const double s = TwoSyncs(folder, dfd, i);
        ok = ok && s >= 0;
        syncs += s;
        begin = Clock::now();
        ok = SmtpAsk(cl, "NOOP\r\n") == "250 Ok\r\n" && ok;
        noops += std::chrono::duration<double>(Clock::now() - begin).count();
    }
    SmtpAsk(cl, "QUIT\r\n");
    ::close(dfd);
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (!ok)
        return {};
    return {mails * 1000 / count, syncs * 1000 / count, noops * 1000 / count};
}

bool PopLogin(Client& cl, int c)
{
    cl.Line();
    cl.Ask("USER user" + std::to_string(c % kUsers) + "\r\n");
    return cl.Ask("PASS pw\r\n").rfind("+OK", 0) == 0;
}

bool PopRetr(Client& cl, int i)
{
    if (cl.Ask("RETR " + std::to_string(i) + "\r\n").rfind("+OK", 0) != 0)
        return false;
    for (std::string l = cl.Line(); l != ".\r\n"; l = cl.Line())
        if (l.empty())
            return false;
    return true;
}

// Messages per second; every client retrieves the kPopMessages of its user.
double PopRate(int port, int clients, bool perMail)
{
    std::atomic<int> ok{0};
    const auto begin = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            if (!perMail) {
                Client cl(port);
                if (PopLogin(cl, c))
                    for (int i = 1; i <= kPopMessages; ++i)
                        ok += PopRetr(cl, i);
                cl.Ask("QUIT\r\n");
                return;
            }
            for (int i = 1; i <= kPopMessages; ++i) {
                Client cl(port);
                if (PopLogin(cl, c))
                    ok += PopRetr(cl, i);
                cl.Ask("QUIT\r\n");
            }
        });
    for (auto& t : threads)
        t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    return ok.load() / seconds;
}

// A program of the peers, started with an argument vector; its standard
// input is a pipe, closed to ask it to end. The pipes are close-on-exec, so
// that no other peer holds one open: each peer sees its own input close.
struct Peer {
    pid_t pid = -1;
    int input = -1;
    int output = -1;

    bool Start(const std::vector<std::string>& argv)
    {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0)
            return false;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return false;
        }
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid = ::fork();
        if (pid == 0) {
            // dup2 gives the new descriptors no close-on-exec flag.
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        input = in[1];
        output = out[0];
        if (pid < 0) {
            ::close(input);
            ::close(output);
            return false;
        }
        return true;
    }

    // Waits until the port takes connections (at most 15 s).
    bool WaitForPort(int port)
    {
        for (int i = 0; i < 300; ++i) {
            Client probe(port);
            if (probe.Connected() && !probe.Line(1000).empty())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // Closes its input (with `terminate` also sends SIGTERM) and waits for
    // it to end; one that is still there after 10 s is killed.
    void Stop(bool terminate)
    {
        if (pid <= 0)
            return;
        ::close(input);
        if (terminate)
            ::kill(pid, SIGTERM);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (::waitpid(pid, nullptr, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::close(output);
        pid = -1;
    }
};

long StatusKb(const char* field)
{
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long value = -1;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0)
            value = std::atol(line + n);
    std::fclose(f);
    return value;
}

void Connections(int port, int count)
{
    for (int i = 0; i < count; ++i) {
        Client cl(port);
        cl.Line();
        cl.Ask("QUIT\r\n");
    }
}

void WritePopMailbox(const std::string& folder, int user, bool maildir)
{
    for (int i = 0; i < kPopMessages; ++i) {
        const std::string stored = WithoutCr(BigMessageText(user, i));
        char name[64];
        if (!maildir)
            std::snprintf(name, sizeof name, "/5F000000%03X%06X.Mail", user, i + 1);
        else
            std::snprintf(name, sizeof name, "/cur/%d.M%dP1.bench:2,", 1600000000 + i, i);
        Write(folder + name, stored);
    }
}

void ClearFolder(const std::string& folder)
{
    std::error_code ec;
    for (auto& e : fs::directory_iterator(folder, ec))
        fs::remove_all(e.path(), ec);
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// "median [lowest-highest]" of the rates of the repetitions.
std::string Spread(const std::vector<double>& rates)
{
    if (rates.empty() || Median(rates) <= 0)
        return "-";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f [%.0f-%.0f]", Median(rates), *std::min_element(rates.begin(), rates.end()),
                  *std::max_element(rates.begin(), rates.end()));
    return buf;
}

std::string Ratio(double ours, double peer)
{
    if (peer <= 0 || ours <= 0)
        return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2fx", ours / peer);
    return buf;
}

// The file system the run's folder lies on, for the reader of the figures:
// on tmpfs a sync costs nothing.
std::string FileSystemOf(const std::string& path)
{
    struct statfs st {};
    if (::statfs(path.c_str(), &st) != 0)
        return "unknown";
    switch (static_cast<unsigned long>(st.f_type)) {
    case 0x01021994UL: return "tmpfs (syncs cost nothing)";
    case 0xEF53UL: return "ext2/3/4";
    case 0x58465342UL: return "xfs";
    case 0x9123683EUL: return "btrfs";
    case 0x794C7630UL: return "overlayfs";
    default: {
        char buf[32];
        std::snprintf(buf, sizeof buf, "type 0x%lx", static_cast<unsigned long>(st.f_type));
        return buf;
    }
    }
}

struct Cell {
    const char* service;
    bool perMail;
    int clients;
    std::vector<double> ours, peer;
};

const char* LoadName(bool perMail) { return perMail ? "new connection/mail" : "one connection/client"; }

// The parts of the side-by-side run to do.
struct Selection {
    bool smtp = true, pop3 = true;
    bool perConnection = true, perMail = true;
};

int SideBySide(const std::string& home, int repeat, const Selection& only)
{
    const std::string d = g_context.data;
    const std::string python = "/usr/bin/python3";
    const bool haveAio = only.smtp && ::access(python.c_str(), X_OK) == 0 &&
        std::system("/usr/bin/python3 -c 'import aiosmtpd' >/dev/null 2>&1") == 0;
    const bool haveDovecot = only.pop3 && ::access("/usr/sbin/dovecot", X_OK) == 0;
    std::printf("folder %s on %s; %d repetitions, ours and each peer in turn, the order swapped every repetition\n",
                home.c_str(), FileSystemOf(home).c_str(), repeat);

    // Our servers, mail for local users only.
    ClearMail();
    for (int u = 0; u < kUsers; ++u)
        WritePopMailbox(d + "/user" + std::to_string(u), u, false);
    auto smtp = std::make_unique<CSMTPServer>(g_context.IniFile());
    auto pop3 = std::make_unique<CPop3Server>(g_context.IniFile());
    const int ourSmtp = GetRegistry().CopyOf(GetRegistry().smtpport);
    const int ourPop = GetRegistry().CopyOf(GetRegistry().pop3port);

    Peer aio;
    const int aioPort = FreePort();
    const std::string aioFolder = home + "/aiosmtpd";
    if (haveAio) {
        fs::create_directories(aioFolder);
        aio.Start({python, std::string(PELMO_SOURCE_DIR) + "/bench/peers/aiosmtpd_sink.py", std::to_string(aioPort),
                   aioFolder});
        if (!aio.WaitForPort(aioPort))
            aio.Stop(true);
    }

    Peer dovecot;
    const int dovePort = FreePort();
    if (haveDovecot) {
        const std::string dd = home + "/dovecot";
        ::chmod(home.c_str(), 0755);
        std::string passwd;
        for (int u = 0; u < kUsers; ++u) {
            const std::string user = "user" + std::to_string(u);
            passwd += user + ":{PLAIN}pw:65534:65534::" + dd + "/mail/" + user + "\n";
            fs::create_directories(dd + "/mail/" + user + "/new");
            fs::create_directories(dd + "/mail/" + user + "/tmp");
            WritePopMailbox(dd + "/mail/" + user, u, true);
        }
        Write(dd + "/passwd", passwd);
        // As a server that expects many short sessions runs it: login
        // processes that stay and serve many connections, kept ready, and
        // mail processes reused; no delay after a failed login.
        Write(dd + "/dovecot.conf",
              "base_dir = " + dd + "/run\nstate_dir = " + dd + "/state\nlog_path = " + dd +
                  "/dovecot.log\nprotocols = pop3\nlisten = 127.0.0.1\nssl = no\n"
                  "disable_plaintext_auth = no\nauth_mechanisms = plain\nauth_failure_delay = 0\n"
                  "mail_max_userip_connections = 100\n"
                  "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " +
                  dd + "/passwd\n}\nuserdb {\n  driver = passwd-file\n  args = username_format=%u " + dd +
                  "/passwd\n}\nmail_location = maildir:" + dd +
                  "/mail/%u\nservice pop3-login {\n  inet_listener pop3 {\n    port = " + std::to_string(dovePort) +
                  "\n  }\n  service_count = 0\n  process_min_avail = 4\n}\n"
                  "service pop3 {\n  service_count = 0\n  process_min_avail = 8\n  process_limit = 100\n}\n"
                  "service imap-login {\n  inet_listener imap {\n    port = 0\n  }\n}\n"
                  "pop3_uidl_format = %f\n");
        fs::create_directories(dd + "/run");
        fs::create_directories(dd + "/state");
        std::system(("chown -R 65534:65534 " + dd + "/mail").c_str());
        dovecot.Start({"/usr/sbin/dovecot", "-F", "-c", dd + "/dovecot.conf"});
        if (!dovecot.WaitForPort(dovePort))
            dovecot.Stop(true);
    }

    std::vector<Cell> smtpCells, popCells;
    for (bool perMail : {false, true}) {
        if (!(perMail ? only.perMail : only.perConnection))
            continue;
        for (int clients : {1, 4, 8}) {
            if (only.smtp)
                smtpCells.push_back({"SMTP", perMail, clients, {}, {}});
            if (only.pop3)
                popCells.push_back({"POP3", perMail, clients, {}, {}});
        }
    }
    // Per repetition: our time per mail with one client and one connection,
    // and the time of the two syncs of a mail, measured mail by mail in turn.
    std::vector<double> oursMs, syncsMs, noopMs;

    for (int r = 0; r < repeat && only.smtp; ++r) {
        const bool oursFirst = r % 2 == 0;
        for (Cell& cell : smtpCells)
            for (int turn = 0; turn < 2; ++turn) {
                if ((turn == 0) == oursFirst) {
                    cell.ours.push_back(SmtpRate(ourSmtp, cell.clients, cell.perMail));
                    ClearMail();
                } else if (aio.pid > 0) {
                    cell.peer.push_back(SmtpRate(aioPort, cell.clients, cell.perMail));
                    ClearFolder(aioFolder);
                }
            }
        const MailTimes times = MailAgainstSyncs(ourSmtp, home + "/syncs", 200);
        ClearMail();
        if (times.mail > 0 && times.syncs > 0) {
            oursMs.push_back(times.mail);
            syncsMs.push_back(times.syncs);
            noopMs.push_back(times.noop);
        }
        std::fprintf(stderr, "SMTP repetition %d of %d done\n", r + 1, repeat);
    }
    for (int u = 0; u < kUsers; ++u)
        WritePopMailbox(d + "/user" + std::to_string(u), u, false);
    for (int r = 0; r < repeat && only.pop3; ++r) {
        const bool oursFirst = r % 2 == 0;
        for (Cell& cell : popCells)
            for (int turn = 0; turn < 2; ++turn) {
                if ((turn == 0) == oursFirst)
                    cell.ours.push_back(PopRate(ourPop, cell.clients, cell.perMail));
                else if (dovecot.pid > 0)
                    cell.peer.push_back(PopRate(dovePort, cell.clients, cell.perMail));
            }
        std::fprintf(stderr, "POP3 repetition %d of %d done\n", r + 1, repeat);
    }

    std::printf("msgs/s: median [lowest-highest] of %d repetitions\n", repeat);
    std::printf("%-8s %-22s %7s %20s %20s %8s\n", "service", "load", "clients", "ours", "peer", "ratio");
    for (const std::vector<Cell>* cells : {&smtpCells, &popCells})
        for (const Cell& cell : *cells)
            std::printf("%-8s %-22s %7d %20s %20s %8s\n", cell.service, LoadName(cell.perMail), cell.clients,
                        Spread(cell.ours).c_str(), Spread(cell.peer).c_str(),
                        Ratio(Median(cell.ours), Median(cell.peer)).c_str());
    if (only.smtp)
        std::printf("SMTP peer: %s\n",
                    aio.pid > 0 ? "aiosmtpd (syncs in worker threads)" : "none (python3-aiosmtpd missing)");
    if (only.pop3)
        std::printf("POP3 peer: %s\n", dovecot.pid > 0 ? "dovecot" : "none (dovecot-pop3d missing)");
    if (!syncsMs.empty() && Median(syncsMs) > 0) {
        std::vector<double> ratios;
        for (size_t i = 0; i < oursMs.size(); ++i)
            if (syncsMs[i] > 0)
                ratios.push_back(oursMs[i] / syncsMs[i]);
        std::printf("one client, each mail followed by two syncs alone: %.2f ms per mail, %.2f ms per two syncs "
                    "(medians); per mail / two syncs: median %.2fx [%.2f-%.2f]\n",
                    Median(oursMs), Median(syncsMs), Median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                    *std::max_element(ratios.begin(), ratios.end()));
        std::printf("a command's round trip (NOOP) %.3f ms (median); a mail takes four\n", Median(noopMs));
    }
    std::fflush(stdout);

    // Memory: connections come and go; the pool keeps the threads.
    if (only.smtp) {
        Connections(ourSmtp, 100);
        const long after100 = StatusKb("VmRSS:");
        Connections(ourSmtp, 9900);
        std::printf("our RSS after 100 connections: %ld KB; after 10,000: %ld KB (peak %ld KB)\n", after100,
                    StatusKb("VmRSS:"), StatusKb("VmHWM:"));
        std::fflush(stdout);
    }

    aio.Stop(false);
    dovecot.Stop(true);
    smtp.reset();
    pop3.reset();
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    // The folder of the run: under $TMPDIR when set (a file system of its
    // own shows the servers without the noise of a shared disk).
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/pelmo-bench-XXXXXX";
    std::vector<char> tmpl(pattern.begin(), pattern.end());
    tmpl.push_back('\0');
    const char* home = ::mkdtemp(tmpl.data());
    if (!home)
        return 1;
    ::setenv("HOME", home, 1);
    wxInitializer init;
    wxTheApp->SetAppName("Dunvay");
    wxTheApp->SetVendorName("Orbitane");
    g_context.data = std::string(home) + "/data.d";
    SetAppContext(&g_context);

    const std::string d = g_context.data;
    std::string users = "[User]\nCount=" + std::to_string(kUsers) + "\n";
    std::string passwords = "[Passwords]\n";
    for (int u = 0; u < kUsers; ++u) {
        users += "User" + std::to_string(u) + "=user" + std::to_string(u) + "\n";
        passwords += "user" + std::to_string(u) + "=pw\n";
    }
    Write(d + "/Pelmo.Ini",
          "[All]\nMailPath=" + d +
              "/\nDomain0=ship.example\nUsers=users.ini\n"
              "InboxName=OutBox\nTmpDir=tmp\n[POP3]\nPasswords=passwords.ini\n"
              "PopLog=pop3.log\n[SMTP]\nSMTPLog=smtp.log\n");
    Write(d + "/users.ini", users);
    Write(d + "/passwords.ini", passwords);
    fs::create_directories(d + "/OutBox");
    fs::create_directories(d + "/tmp");
    GetRegistry().Assign(GetRegistry().smtpport, FreePort());
    GetRegistry().Assign(GetRegistry().pop3port, FreePort());

    int status = 0;
    if (argc > 1 && std::strcmp(argv[1], "--side-by-side") == 0) {
        int repeat = 5;
        Selection only;
        for (int i = 2; i < argc; i += 2) {
            const std::string option = argv[i];
            const std::string value = i + 1 < argc ? argv[i + 1] : "";
            if (option == "--repeat" && !value.empty()) {
                repeat = std::max(1, std::atoi(value.c_str()));
            } else if (option == "--service" && (value == "smtp" || value == "pop3")) {
                only.smtp = value == "smtp";
                only.pop3 = value == "pop3";
            } else if (option == "--load" && (value == "connection" || value == "mail")) {
                only.perConnection = value == "connection";
                only.perMail = value == "mail";
            } else {
                std::fprintf(stderr, "usage: %s --side-by-side [--repeat N] [--service smtp|pop3] "
                             "[--load connection|mail]\n", argv[0]);
                status = 2;
                break;
            }
        }
        if (status == 0)
            SideBySide(home, repeat, only);
    } else {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    SetAppContext(nullptr);
    std::error_code ec;
    fs::remove_all(home, ec);
    return status;
}
