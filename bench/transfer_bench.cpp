// The block-restart transfer against the gateway-server simulator, with the
// shared mail corpus as the outbox and as the waiting mail:
//   - bytes on the wire each way per transfer, beside bzip2 -9 of the batch;
//   - requests (round trips) per transfer for 10, 100 and 1,000 messages;
//   - bytes sent again after a cut at 25/50/75 %, up and down;
//   - the whole time through the simulator's shaper (2,400 bit/s, 1.5 s
//     round trip, 20 messages) when PELMO_BENCH_SHAPED=1 (it takes minutes);
//   - the transfer program's peak memory for 10 MB and 100 MB outboxes;
//   - a download of 2,000 and 20,000 messages that all have the same name
//     (the time grows in step with the count);
//   - the peak memory of a transfer whose download batch is hostile: a 48 KB
//     bomb of 1 GB, and an index of 20 million entries.
// Each figure is one run of the real transfer program (tests/transfer_run)
// in a temporary HOME; the figures are the counters of each benchmark.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "settings/registry.h"
#include "support/tools.h"
#include "transferrun.h"

namespace fs = std::filesystem;

using namespace transferbench;

namespace {

std::string g_data, g_corpus;

int64_t Shell(const std::string& command)
{
    FILE* p = ::popen(command.c_str(), "r");
    if (!p)
        return -1;
    char buf[256] = {};
    std::string out;
    while (std::fgets(buf, sizeof buf, p))
        out += buf;
    ::pclose(p);
    return std::atoll(out.c_str());
}

// The simulator in the data folder, the settings pointed at it for the
// block-restart transfer.
struct Sim : GatewaySim {
    explicit Sim(const std::vector<std::string>& switches) : GatewaySim(fs::path(g_data) / "sim", switches)
    {
        CRegistry& r = UseGateway(*this, 600);
        r.blockrestart = true;
        r.autorestart = true;
        r.SaveGateway();
        r.SaveSat();
    }
    int64_t Bytes(const char* direction) const
    {
        int64_t n = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder / "transcript", ec))
            if (e.path().extension() == direction)
                n += static_cast<int64_t>(e.file_size());
        return n;
    }
    // Command lines the client sent (each one waits for the server).
    int Requests() const
    {
        int n = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder / "transcript", ec)) {
            if (e.path().extension() != ".up")
                continue;
            const std::string up = testenv::ReadText(e.path());
            for (const char* cmd : {"login ", "xsend ", "xget ", "xack ", "ACK\r\n", "BYE\r\n", "xini\r\n"})
                for (size_t p = up.find(cmd); p != std::string::npos; p = up.find(cmd, p + 1))
                    if (p == 0 || up[p - 1] == '\n')
                        ++n;
        }
        return n;
    }
};

// A fresh data folder with one user and `count` corpus mails in the outbox
// (and, when `download`, waiting for anna on the server side).
void Prepare(int count, bool upload, bool download, int repeat = 1)
{
    PrepareDataFolder(g_data);
    fs::create_directories(fs::path(g_data) / "OutBox");
    std::vector<fs::path> mails;
    for (const auto& e : fs::directory_iterator(g_corpus))
        mails.push_back(e.path());
    std::sort(mails.begin(), mails.end());
    int made = 0;
    for (int r = 0; r < repeat; ++r)
        for (int i = 0; i < count && i < static_cast<int>(mails.size()); ++i, ++made) {
            const std::string text = testenv::ReadText(mails[static_cast<size_t>(i)]);
            const std::string name = "m" + std::to_string(made) + ".Mail";
            if (upload)
                testenv::WriteText(fs::path(g_data) / "OutBox" / name, "Forward-Path: <far@far.example>\n" + text);
            if (download)
                testenv::WriteText(fs::path(g_data) / "sim" / "mail" / "anna" / name, text);
        }
}

void WireBytes(benchmark::State& state)
{
    for (auto _ : state) {
        Prepare(200, true, true);
        Sim sim({});
        RunTransfer();
        state.counters["up_bytes"] = static_cast<double>(sim.Bytes(".up"));
        state.counters["down_bytes"] = static_cast<double>(sim.Bytes(".down"));
        // bzip2 -9 of the same "client.x" (the batch the server stored).
        const std::string stored = (sim.folder / "batches/anna/001/client.x.bz2").string();
        state.counters["up_bzip2_9"] = static_cast<double>(Shell("bzip2 -dc '" + stored + "' | bzip2 -9 -c | wc -c"));
        state.counters["up_batch_bz2"] = static_cast<double>(fs::file_size(stored));
    }
}

void RoundTrips(benchmark::State& state)
{
    for (auto _ : state) {
        Prepare(static_cast<int>(state.range(0)), true, true);
        Sim sim({});
        RunTransfer();
        state.counters["requests"] = sim.Requests();
    }
}

void CutResend(benchmark::State& state)
{
    const bool up = state.range(1) == 0;
    for (auto _ : state) {
        Prepare(100, up, !up);
        int64_t total = 0;
        {
            Sim probe({up ? "--cut-upload-at" : "--cut-download-at", "0"});
            RunTransfer();
            total = up ? static_cast<int64_t>(fs::file_size(fs::path(g_data) / "tmp/transfer/client.x.bz2"))
                       : Shell("grep -ao 'server.x.bz2 [0-9]*' '" + (probe.folder / "transcript/001.down").string() +
                               "' | head -1 | cut -d' ' -f2");
        }
        std::error_code ec;
        fs::remove_all(fs::path(g_data) / "sim/state", ec);
        fs::remove_all(fs::path(g_data) / "sim/transcript", ec);
        fs::remove(fs::path(g_data) / "tmp/transfer/anna.server.x.bz2", ec);
        const int64_t cut = total * state.range(0) / 100;
        int64_t wire = 0;
        {
            Sim first({up ? "--cut-upload-at" : "--cut-download-at", std::to_string(cut)});
            RunTransfer();
            wire += first.Bytes(up ? ".up" : ".down");
        }
        fs::remove_all(fs::path(g_data) / "sim/transcript", ec);
        Sim second({});
        RunTransfer();
        wire += second.Bytes(up ? ".up" : ".down");
        state.counters["batch_bytes"] = static_cast<double>(total);
        state.counters["wire_bytes_both_runs"] = static_cast<double>(wire);
        state.counters["resent_bytes_over_batch"] = static_cast<double>(wire - total);
    }
}

void Shaped(benchmark::State& state)
{
    for (auto _ : state) {
        Prepare(20, true, true);
        Sim sim({"--rate", "2400", "--rtt", "1.5"});
        const auto t0 = std::chrono::steady_clock::now();
        RunTransfer();
        state.counters["seconds"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.counters["up_bytes"] = static_cast<double>(sim.Bytes(".up"));
        state.counters["down_bytes"] = static_cast<double>(sim.Bytes(".down"));
    }
}

void PeakMemory(benchmark::State& state)
{
    for (auto _ : state) {
        // The whole corpus repeated until the outbox reaches the size.
        int64_t corpusBytes = 0;
        int count = 0;
        for (const auto& e : fs::directory_iterator(g_corpus)) {
            corpusBytes += static_cast<int64_t>(e.file_size());
            ++count;
        }
        const int repeat = static_cast<int>(state.range(0) * 1000000 / std::max<int64_t>(1, corpusBytes)) + 1;
        Prepare(count, true, false, repeat);
        Sim sim({});
        long peak = 0;
        RunTransfer(&peak);
        state.counters["outbox_mb"] = static_cast<double>(state.range(0));
        state.counters["peak_kb"] = static_cast<double>(peak);
    }
}

void EqualNames(benchmark::State& state)
{
    for (auto _ : state) {
        const int count = static_cast<int>(state.range(0));
        Prepare(0, false, false);
        std::string names;
        for (int i = 0; i < count; ++i) {
            testenv::WriteText(fs::path(g_data) / "sim" / "mail" / "anna" / ("m" + std::to_string(i)),
                               "From: far@far.example\nTo: anna@ship.example\nSubject: same name " + std::to_string(i) +
                                   "\n\nx\n");
            names += (i ? ",a" : "a");
        }
        Sim sim({"--index-names", names});
        const auto start = std::chrono::steady_clock::now();
        long peak = 0;
        const int status = RunTransfer(&peak);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        int delivered = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(fs::path(g_data) / "anna", ec))
            delivered += e.is_regular_file() ? 1 : 0;
        state.counters["seconds"] = seconds;
        state.counters["delivered"] = delivered;
        state.counters["status"] = status;
        state.counters["peak_kb"] = static_cast<double>(peak);
    }
}

void HostileBatchMemory(benchmark::State& state)
{
    const char* files[] = {"download-batch-bomb-1GB.bz2", "download-index-same-names-20M.bz2"};
    const std::string batch = std::string(PELMO_SOURCE_DIR) + "/tests/transfer/data/" + files[state.range(0)];
    state.SetLabel(files[state.range(0)]);
    for (auto _ : state) {
        Prepare(0, false, false);
        testenv::WriteText(fs::path(g_data) / "sim" / "mail" / "anna" / "waiting", "Subject: waiting\n\nx\n");
        Sim sim({"--download-batch", batch});
        long peak = 0;
        const int status = RunTransfer(&peak);
        state.counters["status"] = status;
        state.counters["peak_kb"] = static_cast<double>(peak);
    }
}

BENCHMARK(WireBytes)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(RoundTrips)->Arg(10)->Arg(100)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(CutResend)
    ->ArgsProduct({{25, 50, 75}, {0, 1}})
    ->ArgNames({"cut_pct", "down"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(PeakMemory)->Arg(10)->Arg(100)->ArgName("outbox_mb")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(EqualNames)->Arg(2000)->Arg(20000)->ArgName("messages")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(HostileBatchMemory)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    BenchHome home("pelmo-transfer-bench");
    if (!home.Ok())
        return 1;
    g_data = home.DataDir();
    g_corpus = home.Path() + "/corpus";
    if (!fs::exists(PELMO_CORPUS_SCRIPT)) {
        std::fprintf(stderr, "corpus script missing: %s\n", PELMO_CORPUS_SCRIPT);
        return 1;
    }
    if (std::system((std::string(PELMO_PYTHON) + " '" + PELMO_CORPUS_SCRIPT + "' '" + g_corpus +
                     "' --count 1000 --seed 1 >/dev/null")
                        .c_str()) != 0)
        return 1;
    if (const char* shaped = std::getenv("PELMO_BENCH_SHAPED"); shaped && std::string(shaped) == "1")
        benchmark::RegisterBenchmark("Shaped2400", Shaped)->Iterations(1)->Unit(benchmark::kSecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
