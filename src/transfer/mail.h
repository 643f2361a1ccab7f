// One mail transaction over the server link: the main identity's login and
// status line, the upload of the outbox, then for every local identity a
// login, the connection-table update and the download and delivery of its
// waiting mail, with the usage and connection logs. The wire exchange of
// the upload and the download belongs to the generation (CMailRegular,
// CMailPro).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>
#include <wx/datetime.h>
#include <wx/string.h>

#include "mailservice/subaccounts.h"
#include "transfer/ipglue.h"

// A login refused by the server; already logged when thrown.
struct LoginRefused {};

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
    ~CMail() override;

    // --- phases
    void SendPhase();
    void ReceivePhase();
    void Reconnect() { ReopenServerSocket(); }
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
    static bool FoldedSum16(const wxString& path, uint32_t& sum, int64_t& size);
    static bool FoldedSum16(const wxString& path, uint32_t& sum);
    // Size in bytes, -1 when missing or unreadable.
    static int64_t FileSize(const wxString& path);
    int ListOutbox();
    // Writes the file from `offset` on the link; aborts the link when it
    // cannot send exactly the rest of the file.
    void SendMail(const wxString& path, int64_t offset, int64_t announced = -1);
    // Appends exactly `count` bytes from the link to the file.
    bool GetFile(const wxString& path, int64_t count);
    bool UpdateNetIni();
    int MailBotHook(const wxString& file);
    // The question the plans of transfer/resume.h put before an interrupted
    // upload (true) or download goes on; Mail/autorestart answers yes.
    bool ConfirmResume(bool isSend);
    // The main window's purge: after the user's yes, empties the outbox and
    // the transfer's restart files (mail still waiting for delivery stays).
    static void PurgeRestartFiles();
    void PostSendProgress(int percent);
    void PostRecvProgress(int percent);
    void ReportInvalidLogin();

    // --- delivery
    bool Deliver(const wxString& file, const wxString& identity, const wxString& mailName, int identityOnly);
    // Recipients of the identity: local part (lower case) -> domain; the key
    // of the message. False when the file cannot be read.
    static bool ParseRecipients(const wxString& file, const wxString& identity, std::map<std::string, std::string>& map,
                                std::string& key);
    // With a record key (the message key), the recipient served is noted in
    // the delivery record beside the file.
    bool DeliverTo(const wxString& file, const wxString& recipient, const wxString& mailName,
                   const std::string& recordKey = {});
    wxString MailboxFolder(const wxString& recipient);
    // Delivers what an earlier receive of the identity left undelivered.
    void DeliverLeftovers();
    // Removes a received file that is delivered (or consumed), then its
    // delivery record.
    static void FinishDelivered(const wxString& file);

    // --- usage and connection logs
    static void LogUsage(bool received, const std::string& local, const std::string& remote, int64_t size,
                         const std::string& subject);
    void LogReceived(const wxString& recipient, const wxString& deliveredFile);
    void LogSent(const wxString& outboxFile);
    void LogConnection();
    static std::string FormatTimestamp();
    static wxString UsageLogPath();
    static wxString ConnectionLogPath();
    static void TrimCsvLog(const wxString& path, bool usage);
    static constexpr int64_t kCsvLimit = 10485760;
    static constexpr int64_t kCsvDrop = 5242880;

    // The folder of the transfer's own files inside the temporary folder.
    const wxString& TransferDir() const { return m_transferDir; }
    // The private folder of the identity being received.
    wxString IdentityDir() const;
    const std::vector<wxString>& SendList() const { return m_sendList; }
    const wxString& CurrentUser() const { return m_user; }

    // True when the server did not acknowledge the upload; the attempt
    // fails once the receive phase is over.
    bool UploadFailed() const { return m_uploadFailed; }

protected:
    // Settles what a download broken off at a bad moment left behind, before
    // the leftovers of the identity are delivered.
    virtual void RecoverDownload() {}
    // A test hook: called with a step name at the points where a crash
    // matters (no effect unless set).
    void Step(const char* name);

    std::set<std::string> m_delivered;
    wxString m_tmpDir, m_outBoxDir, m_transferDir;
    wxString m_user;
    std::vector<ReceiveEntry> m_receiveList;
    std::vector<wxString> m_sendList;
    CSubAccounts m_subAccounts;
    wxDateTime m_startTime;
    bool m_uploadFailed = false;
};

// Called at the named steps of a transfer; tests set it to stop a run at a
// chosen point.
using TransferStepHook = void (*)(const char* step);
void SetTransferStepHook(TransferStepHook hook);
