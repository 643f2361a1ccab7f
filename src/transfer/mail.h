// One mail transaction over the server link: the main identity's login and
// status line, the upload of the outbox, then for every local identity a
// login, the connection-table update and the download of its waiting mail,
// which CDelivery (delivery.h) puts into the mailboxes. The usage and
// connection logs are usagelog's (usagelog.h). The wire exchange of the
// upload and the download belongs to the generation (CMailRegular,
// CMailPro).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>
#include <wx/datetime.h>
#include <wx/string.h>

#include "transfer/delivery.h"
#include "transfer/ipglue.h"
#include "transfer/outbox.h"
#include "transfer/receipt.h"
#include "transfer/refused.h"
#include "transfer/resume.h"
#include "transfer/transferfiles.h"
#include "transfer/usagelog.h"

namespace batchfile {
struct Record;
}

// A login refused by the server; already logged when thrown.
struct LoginRefused {};

// A step on the program's own files failed and the exchange cannot go on
// past it (nothing may be acknowledged); already logged through
// CMail::FailLocally when thrown.
struct LocalFailure {};

struct ReceiveEntry {
    std::string name; // as the server listed it
    int64_t size = 0;
};

class CMail : public CIPGlue {
public:
    // Largest file the transfer moves (sizes travel as 32-bit numbers).
    static constexpr int64_t kMaxFileSize = 0x7FFFFFFF;
    static constexpr int kPieceSize = 256;

    CMail(wxEvtHandler* eventSink, bool firstTransaction);
    CMail(wxEvtHandler* eventSink, bool firstTransaction, const TransferSettings& settings);
    ~CMail() override;

    // --- phases
    void SendPhase();
    void ReceivePhase();
    void Reconnect() { ReopenServerSocket(); }
    // Says goodbye; the server's reply also shows that it read every "ACK"
    // sent before it.
    void Logout();
    virtual void Send() = 0;
    virtual void List() = 0;
    virtual void Receive() = 0;

    // --- status line "chk %d %d %d %d %d" (read by resume::ParseStatusLine)
    void ParseStatusLine();
    int pendingDownload = 0;
    int uploadRestartOffset = 0;
    int messagesWaiting = 0;
    int lastUploadChecksum = 0;
    int netIniChecksum = 0;

    // --- files
    int ListOutbox();
    // Writes the file from `offset` on the link; aborts the link when it
    // cannot send exactly the rest of the file.
    void SendMail(const wxString& path, int64_t offset, int64_t announced = -1);
    // Appends exactly `count` bytes from the link to the file. A disk that
    // fills meanwhile gives the link up (diskroom::Shortfall's text); what
    // came stays in the file, as after a cut.
    bool GetFile(const wxString& path, int64_t count);
    bool UpdateNetIni();
    // The question the plans of transfer/resume.h put before an interrupted
    // upload (true) or download goes on; Mail/autorestart answers yes.
    // Otherwise the user is asked while the transfer waits up to its
    // transfer timeout: no answer by then is a yes (and logged as such); a
    // stop while asking aborts the link with the cancel text and leaves
    // the restart files for the next transfer.
    bool ConfirmResume(bool isSend);
    // The main window's purge, while no transfer runs: after the user's
    // yes, empties the outbox and drops what the transfer may drop
    // (CTransferFiles::Purge); what the server took or may hold and
    // received mail not yet placed stay, and a kept upload is settled and
    // then begun afresh at the next transfer.
    static void PurgeRestartFiles();
    void PostSendProgress(int percent);
    void PostRecvProgress(int percent);
    void ReportInvalidLogin();

    // The connection log line of this attempt.
    void LogConnection() { usagelog::LogConnection(m_startTime); }

    // The folder of the transfer's own files inside the temporary folder.
    const wxString& TransferDir() const { return m_transferDir; }

    // --- the block upload batch (mail_upload.cpp)
    // The file each record of the batch was copied from, in the batch's
    // order: {record name, source path}. Two files may go under one name
    // (from two folders, or where blanks became "_"): each is an entry of
    // its own.
    using BatchMap = std::vector<std::pair<std::string, std::string>>;
    // What each file sent was as it was read for sending (by its path):
    // renamed or moved since, it is found by that after the "ACK".
    using Identities = std::map<std::string, CSentRecord::Identity>;
    // The map holds `identities` after the records (a reader of the records
    // alone stops before them).
    static bool WriteBatchMap(const BatchMap& map, const wxString& mapPath, const Identities& identities = {});
    // False when the file is missing or does not read whole; `identities`
    // gets what the map holds of them (none from a map without).
    static bool ReadBatchMap(BatchMap& map, const wxString& mapPath, Identities* identities = nullptr);
    wxString BatchPath() const { return m_files.UploadBatch(); }
    // The server took `batch`: the source of each of its records is freed
    // (COutbox::Taken) when it still holds the bytes of its record,
    // whatever its time says; one whose content changed since stays. False
    // when the batch cannot be read through (named; the attempt fails
    // locally): its files stay, so that the next transfer settles them once
    // they read.
    bool AcknowledgeBatch(const wxString& batch, const BatchMap& map);
    const std::vector<wxString>& SendList() const { return m_sendList; }
    const wxString& CurrentUser() const { return m_user; }

    // True when the server did not acknowledge the upload; the attempt
    // fails once the receive phase is over.
    bool UploadFailed() const { return m_uploadFailed; }
    // True once the receive phase has received every identity's mail.
    bool ReceiveDone() const { return m_receiveDone; }
    // What of the outbox waits for the next transfer, in words: the mail
    // still to send, what could not be listed, the mail sent already that
    // could not be removed; "" when nothing does.
    wxString OutboxWaiting();
    // Per message, the line that says how many files wait in the
    // file-transfer folders (they go only with block restart); "" for block
    // restart or when none wait.
    wxString FileTransferWaiting() const;
    // The received mail this transaction left waiting for its delivery
    // (named, the attempt failing locally, as the receive phase met it).
    long Undelivered() const { return m_undelivered.load(); }

    // A step on the program's own files failed: a folder or mail it could
    // not list, read, write, move or remove (another user's folder, a full
    // disk, a read-only file). `line`, which names what and why, is logged;
    // what it concerns waits for the next transfer. The attempt ends as a
    // failure that is not tried again: another attempt would meet the same
    // cause and spend the link's time on it. Where the exchange cannot go
    // on past the failure, the caller throws LocalFailure after it.
    void FailLocally(const wxString& line);
    bool FailedLocally() const { return m_failedLocally.load(); }
    // FailLocally, then gives the connection up (nothing more crosses, so
    // nothing is acknowledged) and throws LocalFailure.
    [[noreturn]] void AbortLocally(const wxString& line);
    // The line of received mail that could not be put into the identity's
    // folder (`why`) and waits in `held` for the next transfer.
    wxString NotPlacedLine(const std::string& why, const std::string& held) const;
    // The line of an identity whose received mail waits to be settled by
    // the generation other than `mine` (one attempt settles one generation,
    // and the identities need not agree: one removed meanwhile and added
    // again), or "": its mail stays on the server for the next transfer,
    // which settles the other generation's first.
    wxString OtherGenerationWaits(receipt::Generation mine) const;
    // The sum of the identity's block batch received whole last
    // (MailPro/xack_<user>, resume.h).
    long SavedDownloadSum() const;

protected:
    // Puts the received mail into the mailboxes (the generations' receive).
    CDelivery& Delivery() { return *m_delivery; }
    const CDelivery& Delivery() const { return *m_delivery; }
    // Settles what a download broken off at a bad moment left behind, before
    // the leftovers of the identity are delivered: "" when it is settled,
    // else the line that names what is held and why (nothing has crossed
    // the link for the identity then, so the others' mail can still come).
    virtual wxString RecoverDownload() { return {}; }
    // The received side's files of the identity being received.
    receipt::Files ReceivedFiles() const;
    // Mail of the generation `g` (its note lines `keys`) acknowledged with
    // "ACK" just now. "ACK" has no reply: once a reply to something sent
    // after it comes (AcknowledgementsArrived), the server read it, and the
    // mail is forgotten from the note of unacknowledged mail; until then it
    // is noted, as the server may send it again.
    void Acknowledged(receipt::Generation g, std::set<std::string> keys);
    void AcknowledgementsArrived();
    // The notice of content kept aside (refused.h), written before the
    // content is acknowledged into the identity's notice folder
    // (CDelivery::WriteNotice), where it waits for its delivery; its path,
    // or "" when it could not be written (logged). `bound`: the most the
    // program takes in of such content uncompressed, which the notice's
    // command writes at most.
    std::string WriteRefusalNotice(const std::string& what, const std::string& why, const std::string& kept,
                                   const std::optional<refusal::Contents>& contents, uint64_t bound);
    // Delivers a notice into the identity's own mailbox, and nowhere else:
    // it is never sent.
    void DeliverRefusalNotice(const std::string& path);
    // A test hook: called with a step name at the points where a crash
    // matters (no effect unless set).
    void Step(const char* name);
    // Called where a received mail of the identity's folder, placed there
    // by this receive, is gone or was not delivered, with `left` the mails
    // of this receive not delivered yet, that one included. True when the
    // data folder is away (a stick pulled): nothing more is delivered or
    // received; the line says that this mail waits for the folder, naming
    // it, and is delivered once it is back, and the attempt fails locally.
    bool DeliveryWaitsForDataFolder(long left);
    // True once DeliveryWaitsForDataFolder found the data folder away.
    bool DataFolderLeftDelivery() const { return m_awayInDelivery; }
    // --- files to send
    // Whether a file to send can be read. One that is there but cannot be
    // read is named with the reason and fails the attempt locally; it stays
    // where it is for the next transfer. One that is gone is left out
    // without a word; a symbolic link is named and left alone (it is never
    // read through), and no regular file is read either.
    bool Readable(const wxString& path);
    // The outbox and its record of what left it (outbox.h), speaking
    // through this attempt's log.
    COutbox Outbox();
    // A file that is gone, or cannot go, is left to the caller's next look.
    static void Remove(const wxString& path);
    static bool Exists(const wxString& path);
    // --- what earlier uploads left (mail_upload.cpp)
    // Settles, before anything is sent, what an earlier upload of either
    // generation left: a per-message window the server took (sent.window)
    // and a block batch the server holds whole. The plan for the block
    // batch: going on with it, where it could, is asked of `goOn` (`map`
    // filled by then when its files are all there); otherwise its files
    // go, so that a new upload begins afresh. Nothing (named, the attempt
    // failing locally) when a file of an upload the server took or may
    // hold is there but cannot be read: the upload waits for it.
    std::optional<resume::UploadPlan> SettleEarlierUploads(const resume::Confirm& goOn, BatchMap& map);
    // Deletes the outbox files of a per-message upload window the server
    // took (as noted in sent.window) and forgets them.
    void SettleSentWindow();
    void DeleteUploadFiles();
    void RememberAcknowledgedUpload(long sum);

    wxString m_tmpDir, m_outBoxDir, m_transferDir;
    // What each file of the transfer folder holds (transferfiles.h).
    CTransferFiles m_files;
    wxString m_user;
    std::vector<ReceiveEntry> m_receiveList;
    std::vector<wxString> m_sendList;
    // What each file sent was as it was read for sending.
    Identities m_identities;
    // Notes in m_identities what `path` is as it is read for sending.
    void NoteIdentity(const std::string& path);
    // What `path` was as it was read for sending, where known.
    std::optional<CSentRecord::Identity> IdentityOf(const std::string& path) const;
    std::unique_ptr<CDelivery> m_delivery;
    wxDateTime m_startTime;
    bool m_uploadFailed = false;
    std::atomic<bool> m_failedLocally{false};
    std::atomic<bool> m_receiveDone{false};
    std::atomic<long> m_undelivered{0};
    bool m_awayInDelivery = false;

private:
    struct SentAck {
        receipt::Files files;
        receipt::Generation generation;
        std::set<std::string> keys;
    };
    // "ACK"s sent on this connection that no reply has followed yet.
    std::vector<SentAck> m_sentAcks;
    // The disk may fill while a download into `path` runs (another program
    // takes the room): short of room for the `need` bytes still to come,
    // the link is given up as a cut gives it up, and what came stays,
    // synced, for a later attempt to go on from.
    void EndShortOfRoom(int fd, const wxString& path, int64_t need);
    // Before anything of the identity's mail comes down: what an earlier
    // receive left is settled and delivered, and the identity's folder can
    // take mail. "" when so, else the line that says what is held and why.
    wxString SettleEarlierReceipt();
    void LogInToReceive(const wxString& user, const wxString& password, int type);
    // The received mail of the identity being received that still waits
    // for its delivery: counted and named, the attempt failing locally.
    void SayUndelivered();
    // The identities whose mail to receive; nothing (named, the attempt
    // failing locally) when the files that name them could not be read.
    std::optional<std::vector<wxString>> ReceivingIdentities();
    // The steps of SettleEarlierUploads for the block batch: what the
    // status line and its files say (`map` filled when they are all there),
    // and the batch the server holds acknowledged or sent again. False when
    // it could not be acknowledged.
    resume::UploadFacts ReadUploadFacts(BatchMap& map);
    bool SettleEarlierBatch(resume::EarlierBatch earlier, const BatchMap& map);
    // A batch the server holds whole that cannot be settled (its batch or
    // map gone) holds every upload back, named with what the user can do,
    // until the purge asked for a fresh upload: then it goes (true).
    bool LetUnsettledBatchGo();
    // Frees the source of an acknowledged record that went with the MD5
    // `went`: of the entries of its name still waiting in `sources` (batch
    // order), the one that holds those bytes.
    void FreeAcknowledged(const batchfile::Record& record, const std::string& went, std::deque<std::string>& sources);
    // The sum of the last upload batch the server acknowledged (kept across
    // runs), or -1.
    long AcknowledgedUploadSum();

    // The send phase's closing line when it did not send what it listed:
    // it failed, and what waits.
    void LogSendFailed();
};

// Called at the named steps of a transfer; tests set it to stop a run at a
// chosen point.
using TransferStepHook = void (*)(const char* step);
void SetTransferStepHook(TransferStepHook hook);
