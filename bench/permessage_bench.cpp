// The per-message transfer against a hostile gateway-server simulator: the
// transfer program's peak memory when the server sends one file of 401
// bytes that decompresses to 500 MB, and when its listing never ends, beside
// an ordinary download of three messages. Each figure is one run of the real
// transfer program (tests/transfer_run) in a temporary HOME.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "settings/registry.h"
#include "support/tools.h"
#include "benchmain.h"
#include "transferrun.h"

namespace fs = std::filesystem;
using namespace transferbench;

namespace {

std::string g_data;

// Case 0: an ordinary download; 1: the message bomb; 2: the endless listing.
void HostilePeakMemory(benchmark::State& state)
{
    for (auto _ : state) {
        PrepareDataFolder(g_data);
        const fs::path folder = fs::path(g_data) / "sim";
        for (int i = 0; i < 3; ++i)
            testenv::WriteText(folder / "mail" / "anna" / ("m" + std::to_string(i)),
                               "From: far@far.example\nTo: anna@ship.example\nSubject: m" + std::to_string(i) +
                                   "\n\nBody\n");
        std::vector<std::string> switches;
        if (state.range(0) == 1)
            switches = {"--bomb-file", "2"};
        if (state.range(0) == 2)
            switches = {"--endless-listing"};
        GatewaySim sim(folder, switches);
        CRegistry& r = UseGateway(sim, 60);
        r.blockrestart = false;
        r.readpipe = 0;
        r.SaveGateway();
        r.SaveMail();
        r.SaveSat();

        long peak = 0;
        const int status = RunTransfer(&peak);
        state.counters["peak_kb"] = static_cast<double>(peak);
        state.counters["succeeded"] = status == 0 ? 1 : 0;
    }
}

BENCHMARK(HostilePeakMemory)->Arg(0)->Arg(1)->Arg(2)->ArgName("hostile")->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) { return transferbench::RunInBenchHome("pelmo-permessage-bench", g_data, argc, argv); }
