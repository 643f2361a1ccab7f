// The mail service's own configuration: "Pelmo.Ini" in the data folder with
// the users file and the passwords file it names. Built on the stack for
// one use; "Pelmo.Ini" is written back when the object goes and was changed.
#pragma once

#include <optional>
#include <vector>
#include <wx/string.h>

#include "settings/inibase.h"
#include "settings/records.h"

class CInit : public CIniBase {
public:
    CInit();
    ~CInit() override;

    // Folders and files (no trailing separator).
    wxString GetMailPath() const { return m_dataDir; }
    wxString GetDataSubDir(const wxString& section, const wxString& key, const wxString& def);
    wxString GetDataFile(const wxString& section, const wxString& key, const wxString& def);
    wxString GetOutBoxDir();
    wxString GetTmpDir();
    wxString GetAppLogFile();
    wxString GetPop3LogFile();
    wxString GetSmtpLogFile();
    wxString GetVspLogFile();
    const wxString& GetNetIniFile() const { return m_netIniFile; }
    const wxString& GetUsersFile() const { return m_usersFile; }
    const wxString& GetPasswordsFile() const { return m_passwordsFile; }

    // Values of "Pelmo.Ini".
    void SetMailPath();
    wxString GetDomain();
    void SetDomain(const wxString& domain);
    void SetRelay(bool relay);
    void SetRelayNetAddr(const wxString& addr);
    void SetPop3Port(int port);
    void SetSmtpPort(int port);
    t_Agent GetAgent();

    // Local users. Missing entries are no users, "Postmaster" is left out.
    std::vector<wxString> GetUserList();
    // The user's password; nothing when the user has no entry.
    std::optional<wxString> GetPassword(const wxString& user);
    bool SetPassword(const wxString& user, const wxString& password);
    bool AddUser(const wxString& user, const wxString& password);
    void RemoveUser(const wxString& user);
    void ResetUserList();
    void WriteUserCount(int count);
    void WriteUserEntry(int index, const wxString& name);
    void WriteUserList(const std::vector<wxString>& users);

    // Writes a request mail into the outbox: the text and one line feed.
    // Priority 1 also clears the restart files of an interrupted transfer
    // and sets the high-priority flag of the settings. False (after telling
    // the user) when the file cannot be created.
    bool CreateMailFile(const std::string& text, int priority);
    // The full path of the last file CreateMailFile wrote.
    const wxString& GetLastMailFile() const { return m_lastMailFile; }
    void ClearRestartFiles();
    void ClearOutBox();
    bool HasRestartFiles();

    // A user name that can be stored as a key of the users and passwords
    // files (not empty, no separators, brackets, "=" or control characters).
    static bool IsStorableUserName(const wxString& user);

private:
    wxString m_dataDir, m_iniFile, m_netIniFile, m_usersFile, m_passwordsFile;
    wxString m_lastMailFile;
};
