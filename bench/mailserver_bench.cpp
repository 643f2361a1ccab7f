// Messages per second accepted by the local SMTP server and retrieved from
// the local POP3 server, with several parallel clients on loopback.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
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

// A message of about 2 KB.
std::string MessageText(int client, int i)
{
    std::string text = "From: user0@ship.example\r\nTo: user" + std::to_string(client % kUsers) +
        "@ship.example\r\nSubject: bench " + std::to_string(client) + "-" + std::to_string(i) + "\r\n\r\n";
    for (int l = 0; l < 30; ++l)
        text += "The quick brown fox jumps over the lazy dog, line " + std::to_string(l) + ".\r\n";
    return text;
}

using Client = testenv::LineClient;
using testenv::FreePort;
using testenv::WriteText;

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
            WriteText(g_context.data + "/user" + std::to_string(u) + name, stored);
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
                    while (cl.Connected() && cl.Line() != ".\r\n") {}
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

} // namespace

int main(int argc, char** argv)
{
    char tmpl[] = "/tmp/pelmo-bench-XXXXXX";
    const char* home = ::mkdtemp(tmpl);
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
    WriteText(d + "/Pelmo.Ini",
              "[All]\nMailPath=" + d +
                  "/\nDomain0=ship.example\nUsers=users.ini\n"
                  "InboxName=OutBox\nTmpDir=tmp\n[POP3]\nPasswords=passwords.ini\n"
                  "PopLog=pop3.log\n[SMTP]\nSMTPLog=smtp.log\n");
    WriteText(d + "/users.ini", users);
    WriteText(d + "/passwords.ini", passwords);
    fs::create_directories(d + "/OutBox");
    fs::create_directories(d + "/tmp");
    GetRegistry().Assign(GetRegistry().smtpport, FreePort());
    GetRegistry().Assign(GetRegistry().pop3port, FreePort());

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    SetAppContext(nullptr);
    std::error_code ec;
    fs::remove_all(home, ec);
    return 0;
}
