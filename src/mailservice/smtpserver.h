// The local SMTP service: the user's mail program hands its mail over here.
// Every message becomes a mail file in the outbox (with a "Forward-Path: "
// first line naming the remote recipients) and a copy in the mailbox
// folder of every local recipient; mail for local recipients only never
// reaches the outbox.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include <wx/string.h>

#include "mailservice/localserver.h"
#include "mailservice/mailconfig.h"
#include "mailservice/rfc822parser.h"

class CLineReader;

// The configuration of one session (or of the server): the shared snapshot
// of the mail-service configuration and the values of this service.
class CSMTPConfig {
public:
    // Reads the configuration of `iniPath` as it is now.
    explicit CSMTPConfig(const wxString& iniPath);
    explicit CSMTPConfig(std::shared_ptr<const CMailConfig> mail);
    virtual ~CSMTPConfig();

    std::shared_ptr<const CMailConfig> mail;
    wxString mailPath;   // with a trailing separator
    wxString outboxPath; // the outbox folder
    wxString logPath;
    wxString domain; // the local domain
    bool verbose = false;
    // The data folder was away before or after the reading (a stick
    // pulled): what was read may hold nothing of its files (no domain, no
    // users), and no answer is given from it.
    bool readWhileAway = false;

private:
    void Take(std::shared_ptr<const CMailConfig> config);
};

class CSMTPServer final {
public:
    // Records the path of "Pelmo.Ini" for the sessions and the mail-file
    // lookups, and starts listening on the port of the "smtpport" setting.
    explicit CSMTPServer(const wxString& iniPath);
    ~CSMTPServer();

    CSMTPServer(const CSMTPServer&) = delete;
    CSMTPServer& operator=(const CSMTPServer&) = delete;

    // Ends the listener and every session, and waits until they have.
    void Stop();
    bool IsRunning() const;
    // Its log, port and why it does not run.
    const CLocalService& Service() const { return *m_service; }

    // Serves one whole session on a connected stream socket (one end of a
    // socket pair will do) with the configuration of `iniPath` and no log;
    // returns when the session has ended and closed the socket.
    static void ServeConnection(int sock, const wxString& iniPath);

    // The largest mail taken, in bytes as the client sends it (each line
    // ending in CR LF, the leading dots added for the transfer not
    // counted), which is also how a declared size (SIZE=) counts it: one
    // bound, announced in the reply to EHLO (SIZE) and refused above it
    // with 552, at MAIL FROM where the client declares a larger size, else
    // once its text has passed it (the rest read and dropped, nothing of it
    // kept). Mail between the crew's computers may carry photos and
    // documents; this is also the largest message the transfer takes from
    // the provider's server (transferlimits::kMaxMessageBytes): the text as
    // stored, its lines ending in a line feed alone, is never larger than
    // as sent, so nothing the gateway would refuse on the way in is taken
    // here.
    static constexpr uint64_t kMaxMailBytes = 100ull * 1024 * 1024;
    // The refusal for now while the data folder is away.
    static constexpr const char* kAwayReply =
        "451 Requested action aborted: the mail folders are away (their disk is out), try again later\r\n";
    // The bound in force: kMaxMailBytes, unless a test set another
    // (SetMaxMailBytes; 0 gives kMaxMailBytes back).
    static uint64_t MaxMailBytes();
    static void SetMaxMailBytes(uint64_t bytes);

private:
    const wxString m_iniPath;
    std::unique_ptr<CLocalService> m_service; // last: stopped before the rest goes
};

// One SMTP connection, served on a thread of its server.
class CSpawnSMTPThread final : public CServiceSession {
public:
    CSpawnSMTPThread(int sock, std::unique_ptr<CSMTPConfig> config, std::shared_ptr<CServiceLog> log,
                     const std::atomic<bool>& stop);
    ~CSpawnSMTPThread() override;

    // Runs the session until QUIT, a failure, an idle time-out or a stop
    // request; the socket is closed afterwards.
    void Serve();

    // True when the peer may greet under the relay rule; `peer` receives its
    // dotted address.
    bool IsRelayAllowed(std::string& peer);
    // What the relay rule lets the peer send under the settings `read`
    // (StoresRead) holds: any address (relay by address, its address
    // admitted), nothing (relay by address, its address not admitted: it
    // could not greet now), or what relay by domain lets through. While
    // "Pelmo.Ini" could not be read, the session's own settings serve.
    // `peer` receives its dotted address when it was looked at.
    enum class Relay { kAny, kDenied, kByDomain };
    Relay RelayNow(const CMailConfig& read, std::string& peer);
    // True when the address belongs to this site under the stores `mail`
    // holds: a user or sub-account at the local domain, or an alias or
    // mailing list of the local domain. False with `unknown` set ("path:
    // why") when a file the lookups read exists and could not be read: the
    // address may be this site's.
    bool IsLocal(const CMailConfig& mail, const CRFC822Address& address, std::string& unknown);
    // Why a recipient of the local domain is refused for good although its
    // name is listed: an alias whose target is no local user or
    // sub-account. Empty for every other address.
    std::string AliasRefusal(const CMailConfig& mail, const CRFC822Address& address) const;
    // The stores of `read` (StoresRead), as a connection that starts now
    // reads them: a user, sub-account or alias deleted since the greeting
    // is none for this connection either. While one of them could not be
    // read, the session's own configuration serves.
    std::shared_ptr<const CMailConfig> StoresNow(const std::shared_ptr<const CMailConfig>& read) const;
    // The settings and stores as they read now, also where one of them
    // cannot be read (the lookups then say so): what a local sender's right
    // to relay is judged by, never the session's own configuration. A
    // command reads them once and judges and routes by that one reading: a
    // name deleted in between is never taken as local and then routed out.
    std::shared_ptr<const CMailConfig> StoresRead() const;

    // The session states; the number is the one in the log lines.
    enum class State { kGreeting = 1, kReady = 2, kSender = 3, kRecipients = 4 };

private:
    struct Recipient {
        std::string local;
        std::string domain;
    };
    enum class MailResult { kStored, kFailed, kAway, kTooLarge, kBroken };
    // IsRelayAllowed under the given settings.
    bool IsRelayAllowed(const CMailConfig& mail, std::string& peer);
    // A command handler: false ends the session.
    using Handler = bool (CSpawnSMTPThread::*)(const std::string& line);

    bool OnQuit(const std::string& line);
    bool OnNoop(const std::string& line);
    bool OnRset(const std::string& line);
    bool OnHelo(const std::string& line);
    bool OnMail(const std::string& line);
    bool OnRcpt(const std::string& line);
    bool OnData(const std::string& line);
    bool OnOther(const std::string& line);
    // The configuration of a session that began while the data folder was
    // away, read again once the folder is back. False while it still reads
    // as read while away: nothing may be answered from it yet.
    bool ReadAgainAfterAway();
    // Answers "451": the mail or the recipient is refused for now; the
    // session ends after the last refusal for now (CountRefusalForNow).
    bool RefuseForNow(const std::string& reply = kLocalErrorReply);
    static constexpr const char* kLocalErrorReply = "451 Requested action aborted: local error in processing\r\n";


    // Where a message goes: the mailbox folder of each local recipient,
    // every folder once, and, for the recipients left to the provider's
    // server, the outbox with their Forward-Path line.
    struct Mailbox {
        std::string name;   // the local name whose folder it is
        std::string folder; // ending with a separator
    };
    struct Destinations {
        std::vector<Mailbox> mailboxes;
        std::string forwardPath; // empty when nothing goes to the outbox
        std::string outbox;      // the outbox folder as this mail reaches it
    };

    int StateNumber() const { return static_cast<int>(m_state); }
    MailResult ReceiveMail(CLineReader& reader, const std::shared_ptr<const CMailConfig>& read);
    // Where the mail goes under the stores of `read`. False when a local
    // mailbox folder cannot be used, or where a local name goes cannot be
    // told; `unusable` then says which and why.
    bool PlanDelivery(Destinations& destinations, std::string& unusable,
                      const std::shared_ptr<const CMailConfig>& read);
    // These give false with the system's error number in m_error, taken
    // right after the call that failed.
    bool Distribute(const Destinations& destinations, const std::string& first, std::vector<std::string>& published,
                    std::string& failedFile);
    bool Publish(const std::string& temp, std::string& final);
    bool PublishCopy(const std::string& source, const std::string& folder, const std::string& head,
                     bool dropForwardPath, std::string& final);
    bool Failed();
    // The same, where the call that failed gave a mail its name.
    bool NamingFailed();
    // Which destination folder of the mail could not take it, and why.
    std::string CannotUse(const Destinations& destinations, const std::string& folder, int error) const;
    // Says, whatever the log's detail, that the mail is not taken and why.
    void LogNotTaken(const std::string& why);
    std::string NewMailName(const std::string& folder);
    bool IsLocalSender(const CMailConfig& mail, std::string& unknown);
    // The first recipient taken before that would not be taken under
    // `read` (StoresRead), as "<address>" ("" when each would): a local
    // name deleted since from a peer that may not relay, or every one once
    // its right to relay is withdrawn. `unknown` says ("path: why") when it was taken for a local
    // sender that cannot be checked now (a store that cannot be read): it
    // is refused for now, not for good.
    std::string NoLongerTaken(const std::shared_ptr<const CMailConfig>& read, std::string& unknown);

    std::unique_ptr<CSMTPConfig> m_config;
    std::string m_domain;
    CLineReader* m_reader = nullptr;

    State m_state = State::kGreeting;
    std::string m_helo;
    std::string m_sender;
    std::vector<Recipient> m_recipients;
    int m_error = 0;
    bool m_namingFailed = false; // m_error is that of the naming of a mail
};
