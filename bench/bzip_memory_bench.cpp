// Memory of compression and decompression: a 40 MB file (mail-like text with
// a quarter of incompressible pieces) goes through CBZip both ways, and the
// growth of the process's peak memory is reported. Both directions stream,
// so the growth stays near bzip2's own working memory (about 8 MB to
// compress at -9, 4 MB to decompress), far below the file's size. The round
// trip must give the file back byte for byte.
//
//   bzip_memory_bench [--size_mb=40] [benchmark flags]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <wx/init.h>
#include <wx/log.h>

#include "base/bzipstream.h"
#include "support/tools.h"

namespace fs = std::filesystem;

namespace {

int g_sizeMb = 40;
fs::path g_root;

bool SameFiles(const fs::path& a, const fs::path& b)
{
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    char ba[65536], bb[65536];
    for (;;) {
        fa.read(ba, sizeof ba);
        fb.read(bb, sizeof bb);
        if (fa.gcount() != fb.gcount() || std::string_view(ba, fa.gcount()) != std::string_view(bb, fb.gcount()))
            return false;
        if (fa.gcount() == 0)
            return true;
    }
}

void LargeFile_RoundTrip_PeakMemory(benchmark::State& state)
{
    const fs::path src = g_root / "large.txt";
    {
        std::ofstream out(src, std::ios::binary);
        const size_t chunk = 1 << 20;
        for (int i = 0; i < g_sizeMb; ++i) {
            const std::string piece =
                (i % 4 == 3) ? testenv::RandomBytes(chunk, 100 + i) : testenv::MailText(chunk, 100 + i);
            out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        }
    }
    const fs::path bz = g_root / "large.txt.bz2";
    const fs::path back = g_root / "large.back";
    long grownKiB = 0;
    for (auto _ : state) {
        const long before = testenv::MaxRssKiB();
        CBZip zip;
        if (!zip.Compress(wxString::FromUTF8(src.string()), wxString::FromUTF8(bz.string())) ||
            !zip.Decompress(wxString::FromUTF8(bz.string()), wxString::FromUTF8(back.string()))) {
            state.SkipWithError("CBZip failed");
            return;
        }
        grownKiB = std::max(grownKiB, testenv::MaxRssKiB() - before);
    }
    if (!SameFiles(src, back))
        state.SkipWithError("the round trip changed the file");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(src)));
    state.counters["file_MiB"] = g_sizeMb;
    state.counters["peak_growth_KiB"] = static_cast<double>(grownKiB);
}

BENCHMARK(LargeFile_RoundTrip_PeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    wxInitializer init;
    if (!init.IsOk())
        return 1;
    wxLog::SetActiveTarget(new wxLogStderr());
    benchmark::Initialize(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--size_mb=", 0) == 0)
            g_sizeMb = std::max(1, std::atoi(a.c_str() + 10));
    }
    char tmpl[] = "/tmp/pelmo-bzip-memory-XXXXXX";
    if (!::mkdtemp(tmpl))
        return 1;
    g_root = tmpl;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(g_root, ec);
    return 0;
}
