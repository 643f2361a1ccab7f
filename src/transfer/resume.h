// Picking up a transfer that an earlier one left unfinished: what the server
// reported at login and what lies on disk decide whether the old batch is
// acknowledged, whether an upload or a download goes on from an offset, or
// whether it starts afresh. Everything here is a pure function of the facts
// it is given; the one question to the user is a callback, asked only when
// going on is possible.
//
// Where each plan is carried out:
// - ParseStatusLine: CMail::ParseStatusLine after every login (mail.cpp).
// - PlanUpload: CMail::SettleEarlierUploads (mail_upload.cpp), at the start
//   of the upload of either generation; the facts come from the restart
//   files client.x, client.x.bz2, client.x.map and client.x.acked in the
//   transfer folder (CTransferFiles). A batch the server holds whole is
//   acknowledged by CMail::AcknowledgeBatch; going on (CMailPro::Send
//   alone, and not after a request or the purge asked for a fresh batch)
//   sends the rest of client.x.bz2 with "xsend ... 1"; afresh builds a new
//   batch (CMailPro::BuildUploadBatch) or sends the mail per message.
// - PlanDownload and AcceptsXgetReply: CMailPro::List; the facts are the
//   identity's partial compressed batch and the sum in MailPro/xack_<user>.
//   It sends "xack" or "xsvrrst" as planned, then "xget" with the offset.
// - PlanDownloadRecovery: CMailPro::RecoverDownload, before any new download
//   of the identity: settles a batch extracted and committed (the ".ready"
//   folder, which notes the sum of its batch) and drops a batch the client
//   already holds whole. The committed mail must be in the identity's folder
//   before anything new is downloaded or acknowledged.
// - CMail::ConfirmResume is the question put to the user (or answered by
//   Mail/autorestart); the per-message generation (CMailRegular) starts
//   every transfer afresh once the block batch is settled.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace resume {

// The server's status line after a login: "chk %d %d %d %d %d". Fields
// that do not read as numbers (and every field after them) stay 0, so a
// reply that is no status line gives all zeros.
struct StatusLine {
    int pendingDownload = 0;     // the server still holds an unfinished or unacknowledged download
    int uploadRestartOffset = 0; // bytes of the current upload batch the server holds
    int messagesWaiting = 0;
    int lastUploadChecksum = 0; // FoldedSum16 of the last upload batch the server received whole
    int netIniChecksum = 0;
};
StatusLine ParseStatusLine(std::string_view reply);

// Asks whether an interrupted transfer is to go on; called only when it can.
using Confirm = std::function<bool()>;

// --- upload

struct UploadFacts {
    int serverOffset = 0; // uploadRestartOffset
    int serverSum = 0;    // lastUploadChecksum
    // client.x, client.x.bz2 and client.x.map all present.
    bool batchFilesPresent = false;
    std::optional<uint32_t> compressedSum; // FoldedSum16 of client.x.bz2, when it reads
    bool mapReadable = false;
    long acknowledgedSum = -1;   // the sum in client.x.acked: the batch acknowledged last, -1 for none
    int64_t compressedSize = -1; // of client.x.bz2, -1 when missing
};

enum class EarlierBatch {
    kNone,
    // The server holds this batch whole but its "ACK" was lost: the batch
    // is acknowledged here, then a new one is built.
    kAcknowledge,
    // The sum the server names is the one of the batch acknowledged last
    // time: this batch has not arrived and goes again.
    kSendAgain,
    // The server holds this batch whole, but the batch or its map is
    // missing or does not read whole: it cannot be settled, and nothing
    // may go (a new batch would send its mail again).
    kUnreadable,
};

struct UploadPlan {
    EarlierBatch earlier = EarlierBatch::kNone;
    bool goOn = false;  // send client.x.bz2 from `offset`; otherwise build a new batch
    int64_t offset = 0; // where the bytes sent start
};

UploadPlan PlanUpload(const UploadFacts& facts, const Confirm& confirm);

// --- download

inline constexpr long kNoSavedSum = 99999; // MailPro/xack_<user> before any batch arrived whole

struct DownloadFacts {
    int pendingDownload = 0;
    bool partialPresent = false; // the identity's compressed batch
    int64_t partialSize = -1;    // its size, -1 when it cannot be read
    long savedSum = kNoSavedSum; // MailPro/xack_<user>
};

enum class DownloadStart {
    kFresh,            // "xget 0"; a partial batch is deleted
    kAfterXack,        // "xack <savedSum>" first: the server learns which batch the client holds
    kGoOn,             // "xget <partial size>": the missing tail only
    kAfterServerReset, // "xsvrrst" first (going on refused), then as fresh
};

struct DownloadPlan {
    DownloadStart start = DownloadStart::kFresh;
    int64_t offset = 0;
    long xackSum = kNoSavedSum; // with kAfterXack
};

DownloadPlan PlanDownload(const DownloadFacts& facts, const Confirm& confirm);

// The first reply line to "xget": "server.x.bz2 <size> <count>", count -1
// when the bytes continue an earlier download, 0 when there is no mail.
struct XgetReply {
    std::string name;
    long long size = 0;
    long long count = 0;
};
XgetReply ParseXgetReply(std::string_view line);
// Whether the reply fits the plan and the messages the status line
// announced; `maxSize` is the largest batch the transfer takes.
bool AcceptsXgetReply(const XgetReply& reply, const DownloadPlan& plan, int messagesWaiting, long long maxSize);

struct RecoveryFacts {
    bool committedPresent = false;         // an extraction committed (".ready") but maybe not settled
    std::optional<uint32_t> compressedSum; // FoldedSum16 of the compressed batch, when it reads
    long savedSum = kNoSavedSum;
    // The sum of the batch the committed extraction came from, as noted in
    // it; none in one that an earlier version committed, where the
    // compressed batch beside it is its own.
    std::optional<long> committedSum;
};

struct RecoveryPlan {
    std::optional<long> saveSum;  // into MailPro/xack_<user>
    bool dropBatch = false;       // delete the compressed and the decompressed batch
    bool settleCommitted = false; // move the committed messages into the identity's folder
};

RecoveryPlan PlanDownloadRecovery(const RecoveryFacts& facts);

} // namespace resume
