// The mail service's own configuration: "Pelmo.Ini" in the data folder with
// the users file and the passwords file it names. Built on the stack for
// one use; "Pelmo.Ini" is written back when the object goes and was changed.
#pragma once

#include <map>
#include <optional>
#include <vector>
#include <wx/string.h>

#include "settings/dialchat.h"
#include "settings/inibase.h"
#include "settings/inireaders.h"
#include "settings/records.h"

class wxItemContainer;

// What the connection table's chats and dial-up logins take for their "$"
// words: the login account for "$identity" and "$password", the user's own
// number for "$dialno" when it overrides the type's.
struct DialSubstitutions {
    wxString loginUser;
    wxString loginPassword;
    bool useOwnNumber = false;
    wxString ownNumber;
};
// The substitutions as the settings hold them now (the login account with
// the control port's override, if one is set).
DialSubstitutions CurrentDialSubstitutions();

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
    // The transfer's restart and window files: a subfolder of the temporary
    // folder of their own.
    wxString GetTransferDir();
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
    // Appends every user of GetUserList to a choice or list box (never
    // clears it). Built into the GUI library only.
    void FillUserChoice(wxItemContainer* control);
    // The user's password; nothing when the user has no entry.
    std::optional<wxString> GetPassword(const wxString& user);
    // Both refuse (false, nothing written) a user name that cannot be stored
    // and a password holding a line break.
    bool SetPassword(const wxString& user, const wxString& password);
    bool AddUser(const wxString& user, const wxString& password);
    void RemoveUser(const wxString& user);
    void ResetUserList();
    void WriteUserCount(int count);
    void WriteUserEntry(int index, const wxString& name);
    void WriteUserList(const std::vector<wxString>& users);

    // Writes a request mail into the outbox: the text and one line feed.
    // Priority 1 also sets the high-priority flag of the settings, which
    // has the next transfer begin a new upload with the request in it. False
    // (after telling the user) when the file cannot be created.
    bool CreateMailFile(const std::string& text, int priority);
    // The full path of the last file CreateMailFile wrote.
    const wxString& GetLastMailFile() const { return m_lastMailFile; }
    void ClearOutBox();
    // The file in the transfer folder that names mail the server took but
    // the program could not remove.
    static constexpr const char* kSentRecordName = "sent.dat";
    bool HasRestartFiles();

    // A user name that can be stored as a key of the users and passwords
    // files (not empty, no separators, brackets, "=" or control characters).
    static bool IsStorableUserName(const wxString& user);

    // Connection table "Net.Ini". Every call reads the file afresh; nothing
    // writes it. The current connection type is Connection/type of the
    // settings.
    //
    // Fills name-to-id and id-to-name from [ISPS] (both emptied first);
    // true when at least one type was read.
    bool ReadConnectionTypes(std::map<wxString, int>& nameToId, std::map<int, wxString>& idToName);
    // The type's name; empty when the table does not list it.
    wxString GetConnectionTypeName(int type);
    // The type's dial-up user name, password and number ("$identity" and
    // "$password" replaced by the login account); a missing key leaves the
    // caller's value. `overrideAllowed` is false when the type says "no". False,
    // with nothing touched, when the type has no name.
    bool GetDialLogin(int type, wxString& user, wxString& password, wxString& dialNumber, bool& overrideAllowed);
    // The same with the values a transfer attempt took for the "$" words.
    bool GetDialLogin(int type, const DialSubstitutions& with, wxString& user, wxString& password, wxString& dialNumber,
                      bool& overrideAllowed);
    // The type's connect and transfer timeouts in seconds, -1 where the
    // table gives none. False, with nothing touched, when the type has no
    // name.
    bool GetIpTimeouts(int type, int& connectTimeout, int& transferTimeout);
    // The socket send-buffer size of the current type (1024 by default).
    int GetIpBufferSize();
    DialerKind GetDialerKind(int type);
    // The type's "ipproto" word: the name of the device dialer that dials
    // it, when one is registered under that word. Empty when the type has
    // no name or no word.
    wxString GetIpProto(int type);
    bool IsNetworkType(int type);
    // The lowest type id of that kind, or -1.
    int FindConnectionTypeByKind(DialerKind kind);
    // The dial and hang-up chats, address and port of the type's dialling
    // device; the dial chat is cut into its pairs and gets "$identity",
    // "$password", "$dialno" (the number as it is dialled) and "$localip"
    // replaced inside them (MakeDialChat). False when the type has no
    // device address.
    bool GetIpDialSettings(int type, DialChat& dialChat, wxString& hangupChat, wxString& address, int& port);
    // The same with the values a transfer attempt took for the "$" words.
    bool GetIpDialSettings(int type, const DialSubstitutions& with, DialChat& dialChat, wxString& hangupChat,
                           wxString& address, int& port);
    bool HasIpDial(int type);
    bool CurrentTypeHasIpDial();
    // Host of a gateway server name (the name itself when the table does
    // not list it, the default gateway host when its value is empty).
    wxString GetHost(const wxString& name);
    // Host of a compressing web proxy name, likewise.
    wxString GetLumoHost(const wxString& name);
    // Key names of [HOSTS], [LUMO] and [PORTS] in file order.
    std::vector<wxString> GetHostNames();
    std::vector<wxString> GetLumoNames();
    std::vector<wxString> GetPortNames();
    // NameN and NumN of [ISP] for the type; empty when missing.
    wxString GetIspName(int type);
    wxString GetIspNumber(int type);

private:
    wxString m_dataDir, m_iniFile, m_netIniFile, m_usersFile, m_passwordsFile;
    wxString m_lastMailFile;
};
