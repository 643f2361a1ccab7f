// The outbox listing (COutbox::List, run at every transfer, by the mail
// list and by the outbox monitor) with 1,000, 10,000 and 30,000 mails in
// the outbox, and a record of sent mail ("sent.dat") of 10,000 lines, none
// of them of a file in the outbox: none (record:0), 10,000 files that went
// from elsewhere known by their paths alone (record:1), or 5,000 such files
// each also known by what it is, two lines each (record:2). The record is
// read once per listing, and every listed mail is looked up in it by its
// path and, where the record knows files by what they are, by its disk and
// number as the read of its folder saw them; its identity is asked only
// where those are an entry's.
//
// Side by side with the listing as it was before it settled what a kill
// left and knew files by what they are ("before"), and with it once it did
// so by a sweep of each folder at every listing and a look at each mail's
// identity and its disk ("sweep"), on one loaded machine (RelWithDebInfo,
// ext4), each listing measured once, medians of 12 (4 at 30,000 mails),
// in ms:
//
//   mails   record   before   sweep   now
//   1,000     0        49       38     39
//   1,000     1        67       63     55
//   1,000     2        59       50     46
//   10,000    0       456      437    367
//   10,000    1       461      436    378
//   10,000    2       392      450    384
//   30,000    0      1398     1263   1049
//   30,000    1      1281     1228   1052
//   30,000    2      1137     1427   1062
//
// The machine's load moves single figures by a third; what does not move:
// instructions of the listing (callgrind, millions) before / sweep / now,
// 1,000 mails: 43 / 58 / 41, 113 / 132 / 94, 113 / 138 / 108; 10,000 mails:
// 387 / 545 / 370, 472 / 633 / 431, 471 / 636 / 446; and the calls into
// the system for 1,000 mails with identities, 13,126 / 15,153 / 13,128:
// per mail an open, read and close for each of the filter's three looks at
// it and two looks at its size, and now no more (the sweep's three extra
// reads of the folder, and each mail's statx and statfs, are gone).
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
            text +=
                digest + noted + " #identity 2049:" + std::to_string(900000000 + i) + ":1700000000.5 " + path + "\n";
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
