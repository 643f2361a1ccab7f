// The decisions about an unfinished transfer, without a socket: each row
// the facts (what the server reported, what lies on disk) and the plan.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "transfer/resume.h"

using namespace resume;

namespace {

// A question that records whether it was put.
struct Answer {
    // Each row builds its Answer with only `yes` from the row's expected reply, so `asked` starts
    // false for every row.
    bool yes = true;
    bool asked = false;
    // The returned Confirm captures `this`, so the Answer must outlive every call; in the loops
    // below it lives for the whole iteration that calls the planner.
    Confirm Callback()
    {
        return [this] {
            // Set on each call, so a row can check whether the planner put the question at all,
            // apart from what it decided.
            asked = true;
            return yes;
        };
    }
};

// Each row gives the facts, the reply the user would give, and the expected handling of the
// earlier batch, whether the upload goes on, from which offset, and whether the user was asked.
TEST(Resume, UploadPlan)
{
    struct Case {
        std::string name;
        UploadFacts facts;
        bool answer;
        EarlierBatch earlier;
        bool goOn;
        int64_t offset;
        bool asked;
    };
    // The restart files of a batch whose compressed file sums to 4711 and
    // is 9000 bytes long.
    UploadFacts onDisk;
    // The base facts most rows start from: every restart file present, a readable map, and a
    // compressed batch of 9000 bytes summing to 4711.
    onDisk.batchFilesPresent = true;
    onDisk.compressedSum = 4711u;
    onDisk.mapReadable = true;
    onDisk.compressedSize = 9000;
    // `f` is taken by value, so `change` edits a copy and `onDisk` stays the same for every later
    // row.
    auto with = [](UploadFacts f, auto change) {
        change(f);
        return f;
    };
    // Default facts with no batch on disk; rows built from them expect a fresh start with no
    // question.
    const UploadFacts none;
    // On size, the rows expect an offset of 5000 or 9000 against the 9000-byte batch to be asked
    // about and resumed, while 9001, being past the end, starts afresh without asking.
    const std::vector<Case> cases = {
        {"fresh start: nothing on disk, nothing on the server", none, true, EarlierBatch::kNone, false, 0, false},
        {"server holds nothing of the batch on disk", onDisk, true, EarlierBatch::kNone, false, 0, false},
        {"partial upload goes on at the server's offset", with(onDisk, [](UploadFacts& f) { f.serverOffset = 5000; }),
         true, EarlierBatch::kNone, true, 5000, true},
        {"partial upload, user wants a fresh start", with(onDisk, [](UploadFacts& f) { f.serverOffset = 5000; }), false,
         EarlierBatch::kNone, false, 0, true},
        {"offset at the very end of the batch", with(onDisk, [](UploadFacts& f) { f.serverOffset = 9000; }), true,
         EarlierBatch::kNone, true, 9000, true},
        {"offset past the batch on disk: afresh, nobody asked",
         with(onDisk, [](UploadFacts& f) { f.serverOffset = 9001; }), true, EarlierBatch::kNone, false, 0, false},
        {"offset but the compressed batch is gone", with(none, [](UploadFacts& f) { f.serverOffset = 5000; }), true,
         EarlierBatch::kNone, false, 0, false},
        {"sent whole, acknowledgement lost", with(onDisk, [](UploadFacts& f) { f.serverSum = 4711; }), true,
         EarlierBatch::kAcknowledge, false, 0, false},
        {"sums disagree", with(onDisk, [](UploadFacts& f) { f.serverSum = 4712; }), true, EarlierBatch::kNone, false, 0,
         false},
        {"sum of the batch acknowledged last time",
         with(onDisk,
              [](UploadFacts& f) {
                  // When the server's sum equals both the batch on disk and the sum acknowledged
                  // last time, the earlier batch is sent again instead of acknowledged.
                  f.serverSum = 4711;
                  f.acknowledgedSum = 4711;
              }),
         true, EarlierBatch::kSendAgain, false, 0, false},
        {"an older acknowledged sum does not matter",
         with(onDisk,
              [](UploadFacts& f) {
                  // With the acknowledged sum 815 differing from 4711, the matching server sum
                  // alone leads to kAcknowledge.
                  f.serverSum = 4711;
                  f.acknowledgedSum = 815;
              }),
         true, EarlierBatch::kAcknowledge, false, 0, false},
        {"map unreadable: held, neither acknowledged nor sent again",
         with(onDisk,
              [](UploadFacts& f) {
                  f.serverSum = 4711;
                  // A matching server sum with an unreadable map is expected to give kUnreadable,
                  // not kAcknowledge.
                  f.mapReadable = false;
              }),
         true, EarlierBatch::kUnreadable, false, 0, false},
        {"a restart file missing beside the batch the server holds: held",
         with(onDisk,
              [](UploadFacts& f) {
                  f.serverSum = 4711;
                  // A missing restart file only leads to kUnreadable when the server sum matches;
                  // the next row, with 4712, expects kNone.
                  f.batchFilesPresent = false;
              }),
         true, EarlierBatch::kUnreadable, false, 0, false},
        {"a restart file missing, the server holds another batch",
         with(onDisk,
              [](UploadFacts& f) {
                  f.serverSum = 4712;
                  f.batchFilesPresent = false;
              }),
         true, EarlierBatch::kNone, false, 0, false},
        {"compressed batch unreadable",
         with(onDisk,
              [](UploadFacts& f) {
                  f.serverSum = 4711;
                  // With no compressed sum the server's 4711 has nothing to match, so kNone.
                  f.compressedSum.reset();
              }),
         true, EarlierBatch::kNone, false, 0, false},
        {"matching sum with an offset is a partial upload",
         with(onDisk,
              [](UploadFacts& f) {
                  // An offset wins over a matching sum: the plan resumes at 100 and asks.
                  f.serverSum = 4711;
                  f.serverOffset = 100;
              }),
         true, EarlierBatch::kNone, true, 100, true},
        {"server sum 0 never matches an empty batch", with(onDisk, [](UploadFacts& f) { f.compressedSum = 0u; }), true,
         EarlierBatch::kNone, false, 0, false},
    };
    for (const Case& c : cases) {
        // Tags any failing expectation with the row name, since all rows share one test.
        SCOPED_TRACE(c.name);
        Answer answer{c.answer};
        const UploadPlan plan = PlanUpload(c.facts, answer.Callback());
        EXPECT_EQ(plan.earlier, c.earlier);
        EXPECT_EQ(plan.goOn, c.goOn);
        EXPECT_EQ(plan.offset, c.offset);
        EXPECT_EQ(answer.asked, c.asked);
    }
}

// The facts are braced positionally in DownloadFacts' declaration order; the rows expect a zero
// first fact to give kFresh whatever lies on disk, and a nonzero one, even -3, to count as
// pending.
TEST(Resume, DownloadPlan)
{
    struct Case {
        std::string name;
        DownloadFacts facts;
        bool answer;
        DownloadStart start;
        int64_t offset;
        long xackSum;
        bool asked;
    };
    // The rows treat a partial size of 0 or -1 as no partial file: no question, kAfterXack with
    // the saved sum; only a positive size, such as 12000, asks and resumes there or, on "no",
    // resets the server.
    const std::vector<Case> cases = {
        {"fresh start", {0, false, -1, 1234}, true, DownloadStart::kFresh, 0, kNoSavedSum, false},
        {"nothing pending: a partial batch is dropped",
         {0, true, 12000, 1234},
         true,
         DownloadStart::kFresh,
         0,
         kNoSavedSum,
         false},
        {"pending, nothing here: the saved sum goes first",
         {1, false, -1, 1234},
         true,
         DownloadStart::kAfterXack,
         0,
         1234,
         false},
        {"pending, never a batch received",
         {1, false, -1, kNoSavedSum},
         true,
         DownloadStart::kAfterXack,
         0,
         kNoSavedSum,
         false},
        {"partial piece present: the tail only",
         {1, true, 12000, 1234},
         true,
         DownloadStart::kGoOn,
         12000,
         kNoSavedSum,
         true},
        {"partial piece, fresh start wanted: server reset",
         {1, true, 12000, 1234},
         false,
         DownloadStart::kAfterServerReset,
         0,
         kNoSavedSum,
         true},
        // A download cut before its first byte leaves an empty file: no
        // partial, so the server is never asked for the batch from 0 while
        // it holds one without learning first what the client holds.
        {"an empty partial file is none", {1, true, 0, 1234}, true, DownloadStart::kAfterXack, 0, 1234, false},
        {"a partial file that cannot be read is none",
         {1, true, -1, 1234},
         true,
         DownloadStart::kAfterXack,
         0,
         1234,
         false},
        {"any nonzero pending counts", {-3, true, 7, 1234}, true, DownloadStart::kGoOn, 7, kNoSavedSum, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Answer answer{c.answer};
        const DownloadPlan plan = PlanDownload(c.facts, answer.Callback());
        EXPECT_EQ(plan.start, c.start);
        EXPECT_EQ(plan.offset, c.offset);
        // The saved sum is compared only for kAfterXack, so rows with other starts hold
        // kNoSavedSum there without it being checked.
        if (plan.start == DownloadStart::kAfterXack) {
            EXPECT_EQ(plan.xackSum, c.xackSum);
        }
        EXPECT_EQ(answer.asked, c.asked);
    }
}

// Each row gives the recovery facts and expects which sum to save, whether the compressed batch is
// dropped and whether a committed extraction is settled.
TEST(Resume, DownloadRecovery)
{
    struct Case {
        std::string name;
        RecoveryFacts facts;
        std::optional<long> saveSum;
        bool dropBatch;
        bool settle;
    };
    // Traced from the rows: a batch whose sum equals the third fact is dropped (4711 against
    // 4711); with a fourth fact 4711 and a batch of 5000 the batch stays, the noted 4711 is saved
    // and the extraction settled.
    const std::vector<Case> cases = {
        {"nothing left", {false, std::nullopt, 1234, std::nullopt}, std::nullopt, false, false},
        // One an earlier version committed names no sum: the compressed
        // batch beside it is its own.
        {"committed with its batch: the sum is saved", {true, 4711u, 1234, std::nullopt}, 4711, true, true},
        {"committed, batch already gone", {true, std::nullopt, 1234, std::nullopt}, std::nullopt, true, true},
        {"batch received whole before: dropped", {false, 4711u, 4711, std::nullopt}, std::nullopt, true, false},
        {"partial batch kept for the next download", {false, 4711u, 1234, std::nullopt}, std::nullopt, false, false},
        // A committed extraction that notes its batch's sum is known by it.
        {"committed with its noted batch", {true, 4711u, 1234, 4711}, 4711, true, true},
        {"committed, its noted batch already gone", {true, std::nullopt, 1234, 4711}, 4711, true, true},
        {"committed beside another batch: that batch stays", {true, 5000u, 1234, 4711}, 4711, false, true},
        {"committed beside a batch received whole before", {true, 1234u, 1234, 4711}, 4711, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RecoveryPlan plan = PlanDownloadRecovery(c.facts);
        EXPECT_EQ(plan.saveSum, c.saveSum);
        EXPECT_EQ(plan.dropBatch, c.dropBatch);
        EXPECT_EQ(plan.settleCommitted, c.settle);
    }
}

// Each reply is parsed into five ints, compared against the expected ones in order.
TEST(Resume, StatusLine)
{
    struct Case {
        std::string reply;
        std::vector<int> fields;
    };
    // The rows expect "chk" at the very start, fields split by spaces or tabs, optional signs, and
    // a trailing CR ignored; a field that is not a number or exceeds int, such as 4294967297,
    // zeroes it and all after it, while 2147483647 still fits.
    const std::vector<Case> cases = {
        {"chk 1 5000 3 4711 815", {1, 5000, 3, 4711, 815}},
        {"chk 1 2 3 4 5\r", {1, 2, 3, 4, 5}},
        {"chk 0 0 3", {0, 0, 3, 0, 0}},
        {"chk 1 x 3 4 5", {1, 0, 0, 0, 0}},
        {"chk\t-1  +2 3 4 5", {-1, 2, 3, 4, 5}},
        {"chk 2147483647 1 1 1 1", {2147483647, 1, 1, 1, 1}},
        {"chk 1 4294967297 1 1 1", {1, 0, 0, 0, 0}}, // out of range: not a number
        {"OK", {0, 0, 0, 0, 0}},
        {" chk 1 2 3 4 5", {0, 0, 0, 0, 0}},
        {"", {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        const StatusLine s = ParseStatusLine(c.reply);
        // Compares all five fields as one vector, so a failure prints the whole parsed row.
        EXPECT_EQ((std::vector<int>{s.pendingDownload, s.uploadRestartOffset, s.messagesWaiting, s.lastUploadChecksum,
                                    s.netIniChecksum}),
                  c.fields);
    }
}

TEST(Resume, XgetReply)
{
    // `fresh` keeps DownloadPlan's default start; the other two change only `start`.
    DownloadPlan fresh, afterXack, goOn;
    afterXack.start = DownloadStart::kAfterXack;
    goOn.start = DownloadStart::kGoOn;
    struct Case {
        std::string line;
        const DownloadPlan* plan;
        int waiting;
        std::string name;
        long long size, count;
        bool accepted;
    };
    // The largest size accepted, 2^31-1; the row with 2147483648, one past it, is rejected.
    const long long kMax = 0x7FFFFFFF;
    // Traced from the rows: for a fresh plan a count below the waiting messages (2 against 3) is
    // rejected but 3 or 4 pass, while after XACK 2 passes; goOn accepts a count of -1; a name
    // other than server.x.bz2, or a negative size, is rejected.
    const std::vector<Case> cases = {
        {"server.x.bz2 5000 3\r\n", &fresh, 3, "server.x.bz2", 5000, 3, true},
        {"server.x.bz2 5000 4\n", &fresh, 3, "server.x.bz2", 5000, 4, true},
        {"server.x.bz2 5000 2\n", &fresh, 3, "server.x.bz2", 5000, 2, false},
        {"server.x.bz2 5000 2\n", &afterXack, 3, "server.x.bz2", 5000, 2, true},
        {"server.x.bz2 700 -1\n", &goOn, 3, "server.x.bz2", 700, -1, true},
        {"server.x.bz2 0 0\n", &fresh, 0, "server.x.bz2", 0, 0, true},
        {"server.x.bz2 0\n", &fresh, 0, "server.x.bz2", 0, 0, true}, // no count: 0
        {"client.x.bz2 5000 3\n", &fresh, 3, "client.x.bz2", 5000, 3, false},
        {"server.x.bz2 -5 3\n", &fresh, 3, "server.x.bz2", -5, 3, false},
        {"server.x.bz2 2147483648 3\n", &fresh, 3, "server.x.bz2", 2147483648LL, 3, false},
        {"server.x.bz2 x 3\n", &fresh, 0, "server.x.bz2", 0, 0, true}, // size unread: nothing follows
        {"  server.x.bz2\t12 1\n", &fresh, 1, "server.x.bz2", 12, 1, true},
        {"\n", &fresh, 0, "", 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Leading blanks are skipped and an unreadable size leaves size and count 0 with the name
        // kept, which the fresh plan then accepts.
        const XgetReply r = ParseXgetReply(c.line);
        EXPECT_EQ(r.name, c.name);
        EXPECT_EQ(r.size, c.size);
        EXPECT_EQ(r.count, c.count);
        // Acceptance takes the parsed reply, the plan it answers, the waiting count from the
        // status line, and the size ceiling.
        EXPECT_EQ(AcceptsXgetReply(r, *c.plan, c.waiting, kMax), c.accepted);
    }
}

} // namespace
