// The local POP3 service: the user's mail program collects the mail files
// of a mailbox folder here. The maildrop taken at login is also kept in a
// small state file per user and client address in the temporary folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <wx/string.h>

#include "mailservice/localserver.h"
#include "settings/inibase.h"

// The configuration of the service, read completely when it is built from
// the path of "Pelmo.Ini". Never shared between threads.
class CPop3Config {
public:
    explicit CPop3Config(const wxString& iniPath);
    virtual ~CPop3Config();

    void Load(const wxString& iniPath);

    wxString mailPath; // with a trailing separator
    wxString domain;
    wxString logPath;
    wxString tmpDir; // with a trailing separator
    std::unique_ptr<CIniBase> main, users, passwords;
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

class CPop3Server : public CLocalServer {
public:
    // Records the path of "Pelmo.Ini" for the sessions and starts listening
    // on the port of the "pop3port" setting.
    explicit CPop3Server(const wxString& iniPath);
    ~CPop3Server() override;

protected:
    void RunSession(int sock, const std::shared_ptr<CServiceLog>& log, const std::atomic<bool>& stop) override;
};

// One POP3 connection, served on a thread of its server.
class CSpawnPop3Thread : public CServiceSession {
public:
    CSpawnPop3Thread(int sock, const wxString& iniPath, std::shared_ptr<CServiceLog> log,
                     const std::atomic<bool>& stop);
    virtual ~CSpawnPop3Thread();

    void Serve();

    // True when the name (as received after the command word) is a local
    // user or a sub-account; sets the user name.
    bool CheckUser(const std::string& text, std::string& user);
    // True when the password is the user's own.
    bool CheckPassword(const std::string& user, const std::string& text);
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

private:
    bool Authorization(const std::string& line);
    bool Transaction(const std::string& line);
    void Quit();
    int SendMessage(const std::string& name, bool whole, long lines);
    std::string MailDir();
    std::string StateFile();

    CSpawnPop3Thread(int sock, std::unique_ptr<CPop3Config> config, std::shared_ptr<CServiceLog> log,
                     const std::atomic<bool>& stop);

    std::unique_ptr<CPop3Config> m_config;

    int m_state = 1;
    std::string m_user;
    bool m_subAccount = false;
    std::vector<MaildropEntry> m_maildrop;
    int m_count = 0;
};
