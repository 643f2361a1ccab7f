// The outbox listing (COutbox::List, run at every transfer, by the mail
// list and by the outbox monitor) with 1,000 and 10,000 mails in the outbox
// and a record of sent mail ("sent.dat") of 10,000 lines: 5,000 files that
// went from elsewhere, each also known by what it is (two lines each), none
// of them in the outbox. Every listed mail is looked up in the record by
// its path and by what it is; the record is read once per listing.
//
// Measured one after the other on the same loaded machine (RelWithDebInfo,
// ext4), the median wall time of a listing:
//
//   mails    no record   10,000 lines, each entry     10,000 lines, through
//                        looked through in turn       the record's index
//   1,000    36-44 ms    110 ms                       74 ms
//   10,000   0.40 s      1.01 s                       0.49 s
//
// Through the index a mail costs a few microseconds more than without a
// record (its identity is asked, since it may be one that went, renamed),
// whatever the record holds; reading the record is some 30 ms whatever the
// outbox holds. Looked through in turn, each mail cost some 60 microseconds
// more for these 5,000 entries.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "base/fileutil.h"
#include "support/tools.h"
#include "transfer/outbox.h"
#include "benchmain.h"
#include "transferrun.h"

namespace fs = std::filesystem;
using namespace transferbench;

namespace {

std::string g_data;

// The record of 10,000 lines, of files elsewhere with numbers no file of
// the outbox has: `identities` false, 10,000 entries by path alone;
// true, 5,000 entries each also known by what it is (two lines each).
std::string Record(bool identities)
{
    const std::string digest = "0123456789abcdef0123456789abcdef";
    const std::string noted = "@" + std::to_string(static_cast<long>(::time(nullptr)));
    std::string text;
    for (int i = 0; i < (identities ? 5000 : 10000); ++i) {
        const std::string path = "/media/stick/gone/f" + std::to_string(i) + ".Mail";
        text += digest + noted + " " + path + "\n";
        if (identities)
            text += digest + noted + " #identity 2049:" + std::to_string(900000000 + i) + ":1700000000.5 " + path +
                "\n";
    }
    return text;
}

// Arguments: the mails in the outbox, and the record (0: none, 1: 10,000
// lines of paths alone, 2: 10,000 lines with identities).
void OutboxListing(benchmark::State& state)
{
    PrepareDataFolder(g_data);
    const std::string outbox = g_data + "/OutBox", transfer = g_data + "/tmp/transfer";
    fs::create_directories(outbox);
    fs::create_directories(transfer);
    const int mails = static_cast<int>(state.range(0));
    for (int i = 0; i < mails; ++i)
        testenv::WriteText(outbox + "/m" + std::to_string(i) + ".Mail",
                           "From: anna@ship.example\nTo: far@far.example\nSubject: m" + std::to_string(i) +
                               "\n\nBody\n");
    std::error_code ec;
    fs::remove(transfer + "/sent.dat", ec);
    if (state.range(1) > 0)
        testenv::WriteText(transfer + "/sent.dat", Record(state.range(1) == 2));
    const COutbox::Voice quiet{[](const wxString&) {}, [](const wxString&) {}};
    size_t listed = 0;
    for (auto _ : state) {
        COutbox box(fileutil::FromUtf8(outbox), fileutil::FromUtf8(transfer), quiet);
        listed = box.List().size();
    }
    state.counters["listed"] = static_cast<double>(listed);
}

BENCHMARK(OutboxListing)
    ->ArgsProduct({{1000, 10000, 30000}, {0, 1, 2}})
    ->ArgNames({"mails", "record"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) { return transferbench::RunInBenchHome("pelmo-outbox-bench", g_data, argc, argv); }
