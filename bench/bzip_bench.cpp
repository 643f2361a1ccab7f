// Compression of realistic mail through CBZip and through the bzip2 program,
// side by side: each mail file on its own (as the outbox is compressed) and
// all of them as one batch file (as the upload batch is).
//
//   bzip_bench [--corpus_count=3000] [--corpus_seed=1] [benchmark flags]
//
// The corpus is written once by the corpus script into a temporary folder.
#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/init.h>
#include <wx/log.h>

#include "base/bzipstream.h"

namespace fs = std::filesystem;

namespace {

// Shared by every row and filled once by MakeCorpus before any row runs; bytes is the total size
// of the uncompressed mails, the base of every throughput and ratio figure.
struct Corpus {
    fs::path root;               // temporary folder of the whole run
    std::vector<fs::path> mails; // the mail files
    fs::path batch;              // all mails in one file
    uint64_t bytes = 0;
};

Corpus g_corpus;

// The rows treat any nonzero result of the shell as a failed round.
int Shell(const std::string& command) { return std::system(command.c_str()); }

// Single quotes keep a path with spaces as one shell argument.
std::string Q(const fs::path& p) { return "'" + p.string() + "'"; }

// Runs the corpus script with the build's Python, its output discarded.
bool RunCorpusScript(const fs::path& mails, int count, int seed)
{
    // posix_spawn, unlike posix_spawnp, does not search PATH, so argv[0] must be a path to the
    // interpreter itself.
    std::vector<std::string> args = {PELMO_PYTHON,        PELMO_CORPUS_SCRIPT,   mails.string(),
                                     "--count",           std::to_string(count), "--seed",
                                     std::to_string(seed)};
    // posix_spawn takes char pointers, here into the strings of args, which must stay alive until
    // the spawn; the null entry ends the list.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is discarded; the script's standard error still reaches the terminal.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int err = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // err reports only a failure to start; a script that starts and then fails shows in its exit
    // status.
    if (err != 0)
        return false;
    int status = 0;
    // A wait interrupted by a signal is retried.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // Only a normal exit with code 0 counts; a child ended by a signal fails.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Steps run in order: check the script, make the temporary folder, let the script fill mails/,
// list and sort the files, then concatenate them into the batch. The cbzip and program folders
// keep the two sides' batch outputs apart.
bool MakeCorpus(int count, int seed)
{
    if (!fs::exists(PELMO_CORPUS_SCRIPT)) {
        std::fprintf(stderr,
                     "The mail corpus script %s is missing. Configure with -DPELMO_CORPUS_DIR=<folder holding "
                     "make_corpus.py>.\n",
                     PELMO_CORPUS_SCRIPT);
        return false;
    }
    // mkdtemp replaces the X's in place, so the template must be a writable array.
    char tmpl[] = "/tmp/pelmo-bzip-bench-XXXXXX";
    if (!::mkdtemp(tmpl))
        return false;
    g_corpus.root = tmpl;
    const fs::path mails = g_corpus.root / "mails";
    if (!RunCorpusScript(mails, count, seed))
        return false;
    for (auto& e : fs::directory_iterator(mails))
        if (e.is_regular_file())
            g_corpus.mails.push_back(e.path());
    // directory_iterator gives no fixed order; sorting fixes the order of the batch and of the
    // per-mail work.
    std::sort(g_corpus.mails.begin(), g_corpus.mails.end());

    g_corpus.batch = g_corpus.root / "client.x";
    std::ofstream batch(g_corpus.batch, std::ios::binary);
    for (auto& m : g_corpus.mails) {
        std::ifstream in(m, std::ios::binary);
        // Streams each whole mail into the batch; bytes sums the mail sizes, so it equals the
        // batch's size.
        batch << in.rdbuf();
        g_corpus.bytes += fs::file_size(m);
    }
    fs::create_directories(g_corpus.root / "cbzip");
    fs::create_directories(g_corpus.root / "program");
    return !g_corpus.mails.empty();
}

// Compressed copies of every mail, written by CBZip, for the decompression
// rows (both decompress the same files).
const std::vector<fs::path>& CompressedMails()
{
    // Built on the first call and kept for the process, before either decompression row's timed
    // loop, so neither row times this compression.
    static std::vector<fs::path> out;
    if (out.empty()) {
        CBZip zip;
        for (auto& m : g_corpus.mails) {
            // The same paths Mails_Compress_CBZip writes to.
            fs::path bz = g_corpus.root / "cbzip" / (m.filename().string() + ".bz2");
            zip.Compress(m.string(), bz.string());
            out.push_back(bz);
        }
    }
    return out;
}

const fs::path& CompressedBatch()
{
    // An empty path means not yet made; the file lies in the root, outside cbzip and program, so
    // the batch compression rows never overwrite it.
    static fs::path bz;
    if (bz.empty()) {
        bz = g_corpus.root / "client.x.bz2";
        CBZip().Compress(g_corpus.batch.string(), bz.string());
    }
    return bz;
}

uint64_t SizeOf(const std::vector<fs::path>& files)
{
    uint64_t n = 0;
    for (auto& f : files)
        n += fs::file_size(f);
    return n;
}

// Bytes processed is the uncompressed corpus per iteration for every row, so rates compare across
// rows; ratio is original over compressed, e.g. 30 MB packed into 6 MB gives 5.0, and a compressed
// size of zero gives 0 instead of a division.
void Report(benchmark::State& state, uint64_t compressed)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_corpus.bytes));
    state.counters["files"] = static_cast<double>(g_corpus.mails.size());
    state.counters["ratio"] = compressed ? static_cast<double>(g_corpus.bytes) / compressed : 0.0;
}

// --- each mail on its own ---------------------------------------------------

void Mails_Compress_CBZip(benchmark::State& state)
{
    // Output paths are built before the timed loop, so only compression is timed.
    CBZip zip;
    std::vector<fs::path> outs;
    for (auto& m : g_corpus.mails)
        outs.push_back(g_corpus.root / "cbzip" / (m.filename().string() + ".bz2"));
    for (auto _ : state)
        for (size_t i = 0; i < g_corpus.mails.size(); ++i)
            if (!zip.Compress(g_corpus.mails[i].string(), outs[i].string()))
                state.SkipWithError("CBZip::Compress failed");
    // The sizes are those of the last round's outputs.
    Report(state, SizeOf(outs));
}

// One bzip2 process over all the mails (-k keeps them, -f overwrites the
// compressed copies of the previous round).
void Mails_Compress_Bzip2Program(benchmark::State& state)
{
    const fs::path mails = g_corpus.root / "mails";
    // The .bz2 files land next to the mails in mails/, which is where Report's sizes are taken.
    const std::string cmd = "cd " + Q(mails) + " && find . -name '*.Mail' -print0 | xargs -0 bzip2 -9 -k -f";
    for (auto _ : state)
        if (Shell(cmd) != 0)
            state.SkipWithError("bzip2 failed");
    std::vector<fs::path> outs;
    for (auto& m : g_corpus.mails)
        outs.push_back(m.string() + ".bz2");
    Report(state, SizeOf(outs));
}

void Mails_Decompress_CBZip(benchmark::State& state)
{
    const auto& in = CompressedMails();
    CBZip zip;
    // Like the program, each mail gets a file of its own next to its
    // compressed copy.
    std::vector<fs::path> outs;
    // Drops the .bz2 extension, e.g. cbzip/a.Mail.bz2 becomes cbzip/a.Mail.
    for (auto& bz : in)
        outs.push_back(fs::path(bz).replace_extension());
    for (auto _ : state)
        for (size_t i = 0; i < in.size(); ++i)
            if (!zip.Decompress(in[i].string(), outs[i].string()))
                state.SkipWithError("CBZip::Decompress failed");
    // The ratio divides the corpus size by the size of the compressed inputs.
    Report(state, SizeOf(in));
}

void Mails_Decompress_Bzip2Program(benchmark::State& state)
{
    const auto& in = CompressedMails();
    const fs::path dir = g_corpus.root / "cbzip";
    // Works in the same cbzip folder as the CBZip row; -f overwrites what either row left, and -k
    // keeps the inputs for the next round.
    const std::string cmd = "cd " + Q(dir) + " && find . -name '*.bz2' -print0 | xargs -0 bzip2 -d -k -f";
    for (auto _ : state)
        if (Shell(cmd) != 0)
            state.SkipWithError("bzip2 -d failed");
    Report(state, SizeOf(in));
}

// --- all mails as one batch file --------------------------------------------

void Batch_Compress_CBZip(benchmark::State& state)
{
    CBZip zip;
    const fs::path out = g_corpus.root / "cbzip" / "client.x.bz2";
    for (auto _ : state)
        if (!zip.Compress(g_corpus.batch.string(), out.string()))
            state.SkipWithError("CBZip::Compress failed");
    Report(state, fs::file_size(out));
}

void Batch_Compress_Bzip2Program(benchmark::State& state)
{
    const fs::path out = g_corpus.root / "program" / "client.x.bz2";
    // The shell does the redirect, so each timed round also includes starting a shell and bzip2.
    const std::string cmd = "bzip2 -9 -c " + Q(g_corpus.batch) + " > " + Q(out);
    for (auto _ : state)
        if (Shell(cmd) != 0)
            state.SkipWithError("bzip2 failed");
    Report(state, fs::file_size(out));
}

void Batch_Decompress_CBZip(benchmark::State& state)
{
    const fs::path& in = CompressedBatch();
    CBZip zip;
    // server.x is kept apart from the batch client.x, so decompression never overwrites its own
    // source.
    const fs::path out = g_corpus.root / "cbzip" / "server.x";
    for (auto _ : state)
        if (!zip.Decompress(in.string(), out.string()))
            state.SkipWithError("CBZip::Decompress failed");
    Report(state, fs::file_size(in));
}

void Batch_Decompress_Bzip2Program(benchmark::State& state)
{
    const fs::path& in = CompressedBatch();
    const fs::path out = g_corpus.root / "program" / "server.x";
    const std::string cmd = "bzip2 -d -c " + Q(in) + " > " + Q(out);
    for (auto _ : state)
        if (Shell(cmd) != 0)
            state.SkipWithError("bzip2 -d failed");
    Report(state, fs::file_size(in));
}

// Wall-clock time throughout: the program's work happens in a child
// process, which the benchmark's own CPU time would not see.
#define PELMO_ROW(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()
// Rows run in this order unless a filter flag picks some.
PELMO_ROW(Mails_Compress_CBZip);
PELMO_ROW(Mails_Compress_Bzip2Program);
PELMO_ROW(Mails_Decompress_CBZip);
PELMO_ROW(Mails_Decompress_Bzip2Program);
PELMO_ROW(Batch_Compress_CBZip);
PELMO_ROW(Batch_Compress_Bzip2Program);
PELMO_ROW(Batch_Decompress_CBZip);
PELMO_ROW(Batch_Decompress_Bzip2Program);

} // namespace

int main(int argc, char** argv)
{
    // wx is set up, and its log sent to stderr, before any corpus is made or row runs.
    wxInitializer init;
    if (!init.IsOk())
        return 1;
    wxLog::SetActiveTarget(new wxLogStderr());

    // Initialize takes out the flags it knows, so the loop below sees the remaining ones, among
    // them the two corpus flags.
    benchmark::Initialize(&argc, argv);
    int count = 3000, seed = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // rfind at position 0 tests for a prefix; 15 and 14 are the prefix lengths, so
        // --corpus_count=500 gives 500, and a value that is not a number gives 0.
        if (a.rfind("--corpus_count=", 0) == 0)
            count = std::atoi(a.c_str() + 15);
        else if (a.rfind("--corpus_seed=", 0) == 0)
            seed = std::atoi(a.c_str() + 14);
    }
    if (!MakeCorpus(count, seed)) {
        std::fprintf(stderr, "could not build the mail corpus\n");
        return 1;
    }
    std::fprintf(stderr, "corpus: %zu mails, %llu bytes in %s\n", g_corpus.mails.size(),
                 static_cast<unsigned long long>(g_corpus.bytes), g_corpus.root.c_str());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing at exit.
    fs::remove_all(g_corpus.root, ec);
    return 0;
}
