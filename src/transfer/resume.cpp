#include "transfer/resume.h"

#include <algorithm>
#include <limits>

#include "base/textutil.h"

namespace resume {

namespace {

void SkipSpace(std::string_view& s)
{
    while (!s.empty() && textutil::IsSpace(s.front()))
        s.remove_prefix(1);
}

// A signed decimal after optional white space, as the C library's scanners
// read one; a number past the range of 64 bits stops at its end. False
// (and nothing consumed) when there is no digit.
bool ScanNumber(std::string_view& s, long long& value)
{
    std::string_view rest = s;
    SkipSpace(rest);
    bool negative = false;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    if (rest.empty() || rest.front() < '0' || rest.front() > '9')
        return false;
    constexpr long long kMax = std::numeric_limits<long long>::max();
    long long v = 0;
    while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') {
        const int d = rest.front() - '0';
        v = v > (kMax - d) / 10 ? kMax : v * 10 + d;
        rest.remove_prefix(1);
    }
    value = negative ? -v : v;
    s = rest;
    return true;
}

// A word: the bytes up to the next white space, after optional white space.
std::string ScanWord(std::string_view& s)
{
    SkipSpace(s);
    size_t n = 0;
    while (n < s.size() && !textutil::IsSpace(s[n]))
        ++n;
    std::string word(s.substr(0, n));
    s.remove_prefix(n);
    return word;
}

} // namespace

StatusLine ParseStatusLine(std::string_view reply)
{
    StatusLine status;
    if (!reply.starts_with("chk"))
        return status;
    reply.remove_prefix(3);
    for (int* field : {&status.pendingDownload, &status.uploadRestartOffset, &status.messagesWaiting,
                       &status.lastUploadChecksum, &status.netIniChecksum}) {
        long long value = 0;
        if (!ScanNumber(reply, value) || value < std::numeric_limits<int>::min() ||
            value > std::numeric_limits<int>::max())
            break;
        *field = static_cast<int>(value);
    }
    return status;
}

UploadPlan PlanUpload(const UploadFacts& facts, const Confirm& confirm)
{
    UploadPlan plan;
    const bool serverHoldsThisBatch = facts.serverOffset == 0 && facts.serverSum != 0 && facts.compressedSum &&
        static_cast<int>(*facts.compressedSum) == facts.serverSum;
    if (serverHoldsThisBatch) {
        if (facts.acknowledgedSum == facts.serverSum)
            plan.earlier = EarlierBatch::kSendAgain;
        else if (facts.batchFilesPresent && facts.mapReadable)
            plan.earlier = EarlierBatch::kAcknowledge;
        else
            plan.earlier = EarlierBatch::kUnreadable;
    }
    // The server holds the first serverOffset bytes of the batch still here.
    if (facts.serverOffset != 0 && facts.compressedSize >= facts.serverOffset && confirm()) {
        plan.goOn = true;
        plan.offset = facts.serverOffset;
    }
    return plan;
}

DownloadPlan PlanDownload(const DownloadFacts& facts, const Confirm& confirm)
{
    DownloadPlan plan;
    if (facts.pendingDownload == 0)
        return plan;
    if (!facts.partialPresent || facts.partialSize <= 0) {
        // Nothing arrived of the batch the server holds (an empty partial
        // file is none), or all of it did and its "ACK" was lost: the saved
        // sum tells the server which.
        plan.start = DownloadStart::kAfterXack;
        plan.xackSum = facts.savedSum;
    } else if (confirm()) {
        plan.start = DownloadStart::kGoOn;
        plan.offset = std::max<int64_t>(0, facts.partialSize);
    } else {
        plan.start = DownloadStart::kAfterServerReset;
    }
    return plan;
}

XgetReply ParseXgetReply(std::string_view line)
{
    XgetReply reply;
    reply.name = ScanWord(line);
    if (ScanNumber(line, reply.size))
        ScanNumber(line, reply.count);
    return reply;
}

bool AcceptsXgetReply(const XgetReply& reply, const DownloadPlan& plan, int messagesWaiting, long long maxSize)
{
    // Fewer messages than announced only after an "xack", which may have
    // let the server drop a batch the client already holds.
    const bool countFits = reply.count == -1 || messagesWaiting == 0 || reply.count >= messagesWaiting ||
        plan.start == DownloadStart::kAfterXack;
    return countFits && reply.name == "server.x.bz2" && reply.size >= 0 && reply.size <= maxSize;
}

RecoveryPlan PlanDownloadRecovery(const RecoveryFacts& facts)
{
    RecoveryPlan plan;
    const std::optional<long> compressed =
        facts.compressedSum ? std::optional<long>(static_cast<long>(*facts.compressedSum)) : std::nullopt;
    if (facts.committedPresent && facts.committedSum) {
        // The extraction names its batch: it is never taken for another,
        // and a compressed batch beside it that is another stays.
        plan.saveSum = facts.committedSum;
        plan.dropBatch = !compressed || *compressed == *facts.committedSum || *compressed == facts.savedSum;
        plan.settleCommitted = true;
    } else if (facts.committedPresent) {
        plan.saveSum = compressed;
        plan.dropBatch = true;
        plan.settleCommitted = true;
    } else if (facts.compressedSum && static_cast<long>(*facts.compressedSum) == facts.savedSum) {
        // Received whole and saved before: a leftover, never to be sent on.
        plan.dropBatch = true;
    }
    return plan;
}

} // namespace resume
