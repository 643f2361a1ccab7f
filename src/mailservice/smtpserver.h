// The local SMTP service: the user's mail program hands its mail over here.
// Every message becomes a mail file in the outbox (with a "Forward-Path: "
// first line naming the remote recipients) and a copy in the mailbox
// folder of every local recipient; mail for local recipients only never
// reaches the outbox.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>
#include <wx/string.h>

#include "mailservice/localserver.h"
#include "mailservice/rfc822parser.h"
#include "settings/inibase.h"

class CLineReader;

// The configuration of the service, read completely when it is built from
// the path of "Pelmo.Ini". Never shared between threads.
class CSMTPConfig {
public:
    explicit CSMTPConfig(const wxString& iniPath);
    virtual ~CSMTPConfig();

    void Load(const wxString& iniPath);

    wxString mailPath;   // with a trailing separator
    wxString outboxPath; // the outbox folder
    wxString logPath;
    wxString domain; // the local domain
    std::unique_ptr<CIniBase> main, users, aliases, mailingLists;
    bool verbose = false;
};

class CSMTPServer : public CLocalServer {
public:
    // Records the path of "Pelmo.Ini" for the sessions and the mail-file
    // lookups, and starts listening on the port of the "smtpport" setting.
    explicit CSMTPServer(const wxString& iniPath);
    ~CSMTPServer() override;

protected:
    void RunSession(int sock, const std::shared_ptr<CServiceLog>& log, const std::atomic<bool>& stop) override;
};

// One SMTP connection, served on a thread of its server.
class CSpawnSMTPThread : public CServiceSession {
public:
    CSpawnSMTPThread(int sock, const wxString& iniPath, std::shared_ptr<CServiceLog> log,
                     const std::atomic<bool>& stop);
    virtual ~CSpawnSMTPThread();

    // Runs the session until QUIT, a failure, an idle time-out or a stop
    // request; the socket is closed afterwards.
    void Serve();

    // True when the peer may greet under the relay rule; `peer` receives its
    // dotted address.
    bool IsRelayAllowed(std::string& peer);
    // True when the address belongs to this site: a user or sub-account at
    // the local domain, or an alias or mailing list of the local domain.
    bool IsLocal(const CRFC822Address& address);

private:
    struct Recipient {
        std::string local;
        std::string domain;
    };
    enum class MailResult { kStored, kFailed, kBroken };

    void HandleRecipient(const std::string& line);
    MailResult ReceiveMail(CLineReader& reader);
    bool Distribute(const std::string& staged, std::string& outboxFile);
    bool PublishToOutbox(const std::string& staged, const std::string& forwardPath, std::string& outboxFile);
    bool IsLocalSender();

    CSpawnSMTPThread(int sock, std::unique_ptr<CSMTPConfig> config, std::shared_ptr<CServiceLog> log,
                     const std::atomic<bool>& stop);

    std::unique_ptr<CSMTPConfig> m_config;

    int m_state = 1;
    int m_relay = 0;
    std::string m_helo;
    std::string m_sender;
    std::vector<Recipient> m_recipients;
};
