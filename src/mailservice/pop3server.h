// The local POP3 service: the user's mail program collects the mail files
// of a mailbox folder here. The maildrop taken at login is also kept in a
// small state file per user and client address in the temporary folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <wx/string.h>

#include "mailservice/localserver.h"
#include "mailservice/mailconfig.h"

// The configuration of one session (or of the server): the shared snapshot
// of the mail-service configuration and the values of this service.
class CPop3Config {
public:
    explicit CPop3Config(const wxString& iniPath);
    explicit CPop3Config(std::shared_ptr<const CMailConfig> mail);
    virtual ~CPop3Config();

    std::shared_ptr<const CMailConfig> mail;
    wxString mailPath; // with a trailing separator
    wxString domain;
    wxString logPath;
    wxString tmpDir; // with a trailing separator
    bool verbose = false;
};

// One message of a maildrop; also the 1036-byte record of the state file.
struct MaildropEntry {
    std::string name;    // file name, no folder
    int32_t size = 0;    // octets as the message is sent (lines ending in CRLF)
    int32_t deleted = 0; // 0 or 1
};

// The state file: a little-endian 32-bit count, then one record per entry
// (2 reserved bytes, the name NUL-padded to 1024 bytes, 2 reserved bytes,
// the size and the deleted mark as little-endian 32-bit integers).
std::string EncodeStateFile(const std::vector<MaildropEntry>& entries);
// Nothing when the data is not a well-formed state file: a count that does
// not match the length, a name that is not a plain file name.
std::optional<std::vector<MaildropEntry>> DecodeStateFile(const std::string& data);

class CPop3Server final {
public:
    // Starts listening on the port of the "pop3port" setting.
    explicit CPop3Server(const wxString& iniPath);
    ~CPop3Server();

    CPop3Server(const CPop3Server&) = delete;
    CPop3Server& operator=(const CPop3Server&) = delete;

    // Ends the listener and every session, and waits until they have.
    void Stop();
    bool IsRunning() const;
    // Its log, port and why it does not run.
    const CLocalService& Service() const { return *m_service; }

    // Serves one whole session on a connected stream socket (one end of a
    // socket pair will do) with the configuration of `iniPath` and no log;
    // returns when the session has ended and closed the socket.
    static void ServeConnection(int sock, const wxString& iniPath);
    // The refusal for now while the data folder is away. It goes to any
    // computer on the network: the log names the folder, the reply does not.
    static constexpr const char* kAwayReply =
        "-ERR [SYS/TEMP] The mail folders are away (their disk is out); try again later.\r\n";

private:
    const wxString m_iniPath;
    std::unique_ptr<CLocalService> m_service; // last: stopped before the rest goes
};

// The message number of a POP3 command: a decimal integer after leading
// blanks; 0 when there is none. `end` receives the offset after it.
long ParseMessageNumber(std::string_view text, size_t* end = nullptr);

// One POP3 connection, served on a thread of its server.
class CSpawnPop3Thread final : public CServiceSession {
public:
    CSpawnPop3Thread(int sock, std::unique_ptr<CPop3Config> config, std::shared_ptr<CServiceLog> log,
                     const std::atomic<bool>& stop);
    ~CSpawnPop3Thread() override;

    void Serve();

    // True when the name (as received after the command word) is a local
    // user or a sub-account; sets the user name. False with `unknown` set
    // ("path: why") when a file the check reads exists and could not be
    // read: the name may be a user's.
    bool CheckUser(const std::string& text, std::string& user, std::string& unknown);
    // True when the password is the user's own; never for a user whose
    // stored password is empty. False with `unknown` set when the file that
    // holds it exists and could not be read.
    bool CheckPassword(const std::string& user, const std::string& text, std::string& unknown);
    // The users and passwords as the files hold them now, not as the
    // session began: a login is checked against these.
    std::shared_ptr<const CMailConfig> MailConfigNow() const;
    // The maildrop of the user: kept while it holds messages; taken afresh
    // (state file removed first) with `fresh`. Returns the message count.
    int LoadMaildrop(bool fresh);
    // Fills the maildrop with the "*.Mail" files of the folder.
    int ListMailFiles(const std::string& folder);
    // Sends one whole message; 0, a send error, or 1 when the file is gone
    // (then nothing was sent).
    int Retr(const std::string& name, long number);
    // Sends the header and the first `lines` lines of the body (all of it
    // when negative); results as Retr.
    int Top(const std::string& name, long number, long lines);

    // The session states; the number is the one in the log lines.
    enum class State { kAuthorization = 1, kTransaction = 2, kUpdate = 3 };

private:
    class MaildropLock;
    using Handler = bool (CSpawnPop3Thread::*)(const std::string& line);

    bool OnQuit(const std::string& line);
    bool OnNoop(const std::string& line);
    bool OnUser(const std::string& line);
    bool OnPass(const std::string& line);
    bool OnStat(const std::string& line);
    bool OnList(const std::string& line);
    bool OnRetr(const std::string& line);
    bool OnDele(const std::string& line);
    bool OnRset(const std::string& line);
    bool OnOther(const std::string& line);

    // Answers a refused login (an unknown user name, a wrong password);
    // false when the session ends after it (CountFailedLogin). A PASS
    // without a user name is out of sequence and no login.
    bool RefuseLogin(const std::string& reply);
    // Answers a refusal for now ("try again later"): no refused login, but
    // the session ends after its last (CountRefusalForNow).
    bool RefuseForNow(const std::string& reply);

    // The user's mailbox folder, ending with a separator; empty when it
    // cannot be made, is no real folder or cannot be listed, and `why` then
    // says which and why.
    std::string MaildropFolder(std::string& why);

    int StateNumber() const { return static_cast<int>(m_state); }
    void LogGot(const std::string& line);
    bool Result(const char* what, const std::string& reply);
    MaildropEntry* Entry(long number);
    int SendMessage(const std::string& name, bool whole, long lines);
    std::string MailDir();
    std::string StateFile();

    std::unique_ptr<CPop3Config> m_config;
    std::string m_domain;

    State m_state = State::kAuthorization;
    std::string m_user;
    bool m_subAccount = false;
    std::unique_ptr<MaildropLock> m_lock;
    std::vector<MaildropEntry> m_maildrop;
    int m_count = 0;
    // The login could not delete the state file of an earlier session: it
    // is never read in this session.
    bool m_staleStateFile = false;
};
