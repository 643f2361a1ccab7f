// The block-restart generation of the mail transaction: the outbox, the
// outbound file-transfer folders and the remote-fetch order go up as one
// bzip2 batch ("client.x") that a later transfer can send on from the byte
// the server holds; each identity's mail comes down as one batch the same
// way. What an unfinished transfer leaves is judged in transfer/resume.h;
// the batches' record lines are read and written by transfer/batchfile.h.
#pragma once

#include <map>
#include <set>
#include <string>

#include "transfer/mail.h"
#include "transfer/receipt.h"
#include "transfer/refused.h"
#include "transfer/resume.h"

namespace batchfile {
class Writer;
struct Record;
struct Index;
enum class Error;
} // namespace batchfile
class CFileTransferAccounts;
struct t_CFileTransferInfo;

class CMailPro : public CMail {
public:
    using CMail::CMail;
    ~CMailPro() override;

    void Send() override;
    void List() override;
    void Receive() override;

    bool BuildUploadBatch(const wxString& batch, const wxString& compressed, const wxString& mapPath);

    // The download files of the current identity.
    wxString DownloadPath() const;

protected:
    wxString RecoverDownload() override;

private:
    // --- upload: the steps of BuildUploadBatch
    // Names a file of a sending folder that lies below a link put in the
    // place of a folder after the listing.
    void LogBelowLink(const std::string& file);
    // A record from a file (inside `folder`, when given: read through no
    // link), logged; false when it is not in the batch.
    bool AddRecord(batchfile::Writer& writer, const std::string& line, const std::string& source, int64_t size,
                   const std::string& folder = {});
    void AddOutboxRecords(batchfile::Writer& writer, BatchMap& map);
    void AddFileTransferRecords(batchfile::Writer& writer, BatchMap& map);
    // Leaves out what `sent` holds: sent already.
    void AddAccountRecords(batchfile::Writer& writer, const CFileTransferAccounts& accounts,
                           const std::map<long, t_CFileTransferInfo>& outbound, const t_CFileTransferInfo& info,
                           BatchMap& map, CSentRecord& sent);
    // The archive copy of an account's file (`made`: the copy made now);
    // false, the file named with why, when it cannot be kept.
    bool KeepArchiveCopy(const std::string& file, const wxString& folder, const std::string& sending,
                         std::string& made);
    // False, the account and its `files` named, when the account keeps its
    // archive in the folder it sends from, or in one of the `outbound`
    // accounts' folders, or in a folder inside one.
    bool ArchiveApart(const t_CFileTransferInfo& info, const std::map<long, t_CFileTransferInfo>& outbound,
                      size_t files);
    // False, the accounts and `files` named, when a receiving account of
    // `accounts` has its folder in the one `info` sends from, or that very
    // folder: what it received would be mailed out and removed.
    bool ReceivingApart(const t_CFileTransferInfo& info, const CFileTransferAccounts& accounts, size_t files);
    // False, the account and `files` named, when the folder `info` sends
    // from is the outbox, lies inside it or holds it, or holds the data
    // folder: each mail would go twice (as mail and as a file), and the
    // program's own files would be mailed out and removed.
    bool OutboxApart(const t_CFileTransferInfo& info, size_t files);
    // False when fetching is off; `written` tells whether the order went in.
    bool AddFetchOrder(batchfile::Writer& writer, bool& written);
    // A write of the batch's files (`file`) that failed with `error`: the
    // staged files go, the attempt fails, and a full disk is named with the
    // room the batch needs. False.
    bool StagingFailed(const wxString& file, int error);
    // About what the batch of this transfer takes on the disk.
    int64_t StagingNeed();
    // Writes the map and compresses the batch.
    bool SealUploadBatch(const wxString& batch, const wxString& compressed, const wxString& mapPath,
                         const BatchMap& map);
    // --- upload: the steps of Send
    // Whether the batch of `map` carries every mail of the outbox: a
    // request written after it was built does not.
    bool CarriesOutbox(const BatchMap& map) const;
    void SendBatch(int64_t offset, bool goOn, const BatchMap& map);

    // --- download: the steps of List and Receive
    // Sends what the plan asks before "xget", then "xget" itself.
    resume::DownloadPlan StartDownload(const wxString& comp);
    // The reply to "xget", checked and logged; aborts when it does not fit.
    resume::XgetReply ReadXgetReply(const resume::DownloadPlan& plan);
    // Reads the index and decompresses the batch within what it declares.
    void UnpackDownload(const wxString& comp, const wxString& dec);
    // The steps of UnpackDownload. Each ends the attempt through
    // FailDownload (nothing noted, nothing acknowledged) where the fault is
    // this machine's: a file that could not be read or written is a local
    // failure (CMail::AbortLocally); a disk without room for the batch ends
    // it on the link as before.
    enum class Cause { kFiles, kRoom };
    [[noreturn]] void FailDownload(const wxString& comp, const wxString& dec, const std::string& why,
                                   Cause cause = Cause::kFiles);
    // Reads the index (and m_indexLines); its error, kNone when it read.
    batchfile::Error ReadBatchIndex(const wxString& comp, const wxString& dec, batchfile::Index& index);
    // Why the batch is refused, "" when it is not; `damaged` when a bzip2
    // check failed.
    std::string JudgeBatch(const wxString& comp, const wxString& dec, const batchfile::Index& index,
                           batchfile::Error indexError, bool& damaged);
    // What the refused batch is known by: its index lines, or its bytes.
    refusal::Content RefusedBatch(const wxString& comp, const wxString& dec, batchfile::Error indexError,
                                  const batchfile::Record& refusedLine, bool damaged);
    // Refuses the batch (not acknowledged) the first time; the same content
    // refused again is kept aside and acknowledged (refused.h).
    void RefuseBatch(const wxString& comp, const wxString& dec, const std::string& why,
                     const refusal::Content& content);
    // Extracts the messages of the batch into `stage`, with the note of the
    // batch's sum and the note of what it holds; a message placed before
    // whose acknowledgement the server may not have had (a batch it built
    // anew after a lost "ACK" holds it again) is left out. False with `why`
    // (what failed and why) when it could not, or nothing said on a cancel.
    bool ExtractMessages(const std::string& stage, std::string& why);
    // The note of unacknowledged mail of the identity (receipt.h), without
    // what the batch received now no longer holds; false with `why` when
    // it could not be read or kept.
    bool UnackedInBatch(std::set<std::string>& unacked, std::string& why);
    // Notes what `ready` holds as unacknowledged, then places it.
    receipt::Placed PlaceReady(const std::string& ready);
    void SaveDownloadSum(long sum);

    int64_t m_payloadOffset = -1;          // where the messages start in the batch
    std::vector<std::string> m_indexLines; // of the batch received, as written
    long m_downloadSum = 0;
    // The note lines of every message of the batch extracted last.
    std::set<std::string> m_batchKeys;
};
