// Delivery of received mail into the local mailboxes, with no link in
// sight: who a message is for among the identity's addresses and the key
// that tells it from other messages, the mail robot's verdict, one copy per
// recipient in the recipient's mailbox folder (a hard link to the received
// file, a copy where the folder takes no link, never replacing a file), the
// attachments of mail for a file-transfer account, and the delivery records
// (".<name>.delivered" beside a received file) that let a delivery broken off
// go on where it stopped. Received mail waits for delivery in the identity's
// private folder inside the temporary folder; the notices of kept content
// written here wait in a folder of their own beside it, which no name the
// server lists can reach.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <wx/string.h>

#include "mailservice/subaccounts.h"
#include "transfer/usagelog.h"

class CDelivery {
public:
    using LogSink = std::function<void(const wxString&)>;
    // Called with a step name where a crash matters (tests stop a run there).
    using StepSink = std::function<void(const char*)>;

    // `tmpDir` holds the identities' private folders.
    CDelivery(const wxString& tmpDir, LogSink log, StepSink step = {});

    // The private folder of `identity`'s received mail (created 0700).
    // Outside the restart files: a purge keeps mail that still waits for
    // delivery.
    wxString IdentityDir(const wxString& identity) const;
    // The name of that folder in the temporary folder's "received" (made
    // by nothing here).
    static std::string FolderName(const wxString& identity);

    // Forgets the messages delivered so far: a message is delivered at most
    // once until the next call.
    void ForgetDelivered() { m_delivered.clear(); }

    // A file just received for `identity` into its private folder: the mail
    // robot's verdict, then the delivery; the file goes once it is delivered
    // or the robot has consumed it, and otherwise stays for a later receive.
    // True when it went.
    bool DeliverReceived(const wxString& file, const wxString& identity, const wxString& mailName);
    // Delivers what an earlier receive of `identity` left undelivered: the
    // mail in its private folder as received mail (the mail robot's verdict
    // first), whatever its name, and the notices in its notice folder as
    // notices. "" when both folders could be listed, else the line that
    // names the one that could not and why.
    wxString DeliverLeftovers(const wxString& identity);
    // Writes a notice of kept content for `identity` into its notice folder,
    // complete and synced, under a new mail-file name (the time, a seed and
    // a counter), which is also its name in the mailbox: a notice never
    // takes the name of an earlier one, so a mail program that fetches only
    // new mail sees each. The path, or "" when it could not be written.
    std::string WriteNotice(const wxString& identity, std::string_view text);
    // A notice written by WriteNotice: to the identity alone, recorded as
    // local mail, with a delivery record like received mail, so that a
    // delivery broken off is not made twice.
    bool DeliverNotice(const wxString& file, const wxString& identity);

    // One copy of the message for each of its recipients among the
    // identity's addresses (only the identity with `identityOnly` set, or
    // when none is named). True when every copy was written or the message
    // was delivered already (the copy is then dropped, and the log names
    // it); false when a copy failed or the file cannot be read.
    bool Deliver(const wxString& file, const wxString& identity, const wxString& mailName, int identityOnly);
    // Recipients of the identity: local part (lower case) -> domain; the key
    // of the message (the MD5 of its whole header block and its body). False
    // when the file cannot be read.
    static bool ParseRecipients(const wxString& file, const wxString& identity, std::map<std::string, std::string>& map,
                                std::string& key);
    // With a record key (the message key), the recipient served is noted in
    // the delivery record beside the file. `direction` is the copy's usage
    // line: mail from the server, or mail written here.
    bool DeliverTo(const wxString& file, const wxString& recipient, const wxString& mailName,
                   const std::string& recordKey = {}, usagelog::Direction direction = usagelog::Direction::kRecv);
    // The mailbox folder of a recipient (a sub-account's folder while the
    // store lists it at this moment, else the folder of the name before its
    // "+"), created when missing; "" for one that cannot be used (a symbolic
    // link, a file, a store that cannot be read), and `why` then says which
    // and why.
    wxString MailboxFolder(const wxString& recipient, wxString* why = nullptr) const;
    // Removes a received file that is delivered (or consumed), then its
    // delivery record.
    static void FinishDelivered(const wxString& file);
    // How many received mails and notices of `identity` wait for their
    // delivery in its private and notice folders (what DeliverLeftovers
    // would deliver).
    long Waiting(const wxString& identity) const;

private:
    void Log(const wxString& text) const;
    // A received message after the mail robot's verdict on it: consumed, or
    // delivered as the verdict says (Deliver). The verdict is noted in the
    // delivery record once the message's large-message notices are in the
    // saved list and before the robot acts on a command, and a record that
    // holds one stands for the robot: it lists a notice once and acts once
    // on a message. False, and the message waits, also when the list cannot
    // be saved. True when it went.
    bool DeliverScanned(const wxString& file, const wxString& identity, const wxString& mailName);
    // Deliver, with the message read and its record's served recipients.
    bool DeliverRead(const wxString& file, const wxString& identity, const wxString& mailName, int identityOnly,
                     const std::map<std::string, std::string>& map, const std::string& key,
                     const std::set<std::string>& served);
    // The folder of the notices written for `identity` (not created).
    std::string NoticeFolder(const wxString& identity) const;
    // Delivers each mail waiting in `dir` (a name `isMail` accepts) with
    // `deliver`; removes, and logs, what is left of an unfinished write (a
    // name with a leading dot, which no received mail has, or one `isMail`
    // refuses) and each delivery record whose mail is gone. "" when `dir`
    // could be listed (or is not there), else the line that says why not.
    wxString DeliverLeftoversIn(const std::string& dir, const std::function<bool(const std::string& name)>& isMail,
                                const std::function<bool(const wxString& file, const wxString& name)>& deliver);
    // The recipients and the key of a message (ParseRecipients); logs an
    // unreadable file as a failed delivery.
    bool ReadMessage(const wxString& file, const wxString& identity, std::map<std::string, std::string>& map,
                     std::string& key) const;
    void Step(const char* name) const;
    // The folder of the receive account a recipient names ("" for none).
    static wxString InboundFolder(const wxString& recipient);
    // The staging folder's name of the attachments of the message
    // `recordKey` for `recipient` ("" without a key).
    static std::string StagingFor(const std::string& recordKey, const wxString& recipient);
    // Removes what a kill after the note left staged for a recipient.
    static void ForgetStagedAttachments(const std::string& recordKey, const wxString& recipient);
    // Decodes the attachments of `file` into `folder` (staged under
    // `staging` when given); true when something was placed.
    bool DecodedForFileTransfer(const wxString& file, const wxString& folder, const std::string& staging);

    wxString m_tmpDir;
    LogSink m_log;
    StepSink m_step;
    std::set<std::string> m_delivered;
};
