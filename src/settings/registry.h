// The one settings object of the process: every group of the settings file
// held in public members named after their keys, the group savers, and the
// values derived from the settings and the connection table.
//
// Threads: Load assigns the members under SettingsLock() and every saver
// writes and flushes under it. A thread other than the GUI thread reads a
// text member (or a whole record) as a copy taken under the lock, with
// CopyOf(), and changes a member with Assign() before calling the saver.
#pragma once

#include <mutex>
#include <variant>
#include <vector>
#include <wx/string.h>

#include "settings/records.h"
#include "settings/registrybase.h"

class CRegistry : public CRegistryBase {
public:
    CRegistry();
    ~CRegistry() override;

    // Copies the stored values into the members (each missing key takes its
    // default), then fills in the mail domain, the gateway host and the
    // version stamp, saving the groups it filled.
    void Load();
    // Stores every group but SocialMedia, in a fixed order, then flushes.
    void SaveAll();
    // Factory reset: every group goes except the agent record.
    void ResetToDefaults();

    // Each saves every group first (SaveAll), then as CRegistryBase.
    wxString Import(const wxString& path, const EntryFilter& taken = {}) override;
    // The Gateway group as the settings file holds it (after an import, the
    // imported account and server), read under the settings lock; the
    // running values are not changed.
    t_GatewayInfo StoredGateway();
    wxString Export(const wxString& path) override;

    // Group savers: each writes all keys of its group from the members and
    // flushes, under the settings lock.
    void SaveAgent();
    void SaveConnection();
    void SaveMailFilter();
    void SaveGateway();
    void SaveGPSRepeater();
    void SaveMail();
    void SaveMisc();
    void SaveSailblogs();
    void SaveSat(); // the restart keys of Mail, then Sat
    void SaveTracking();
    void SaveWxObs();
    void SaveSimpleMailer();
    void SaveColumnSize();
    void SaveSubAccounts();
    void SaveMailPro();
    void SaveFrame();
    void SaveFileTransfer();
    void SaveLumo();
    void SaveIriWifi();
    void SaveZIB();
    void SaveSocialMedia();

    // The "a high-priority request waits in the outbox" flag, kept in the
    // file at once so that it survives a restart.
    void SetHiPriorityMsg();
    void ClearHiPriorityMsg();

    // Connect and transfer timeouts in seconds: the Gateway values, or the
    // connection table's values for the connection type in use.
    void GetTimeouts(int& connectTimeout, int& transferTimeout);
    int GetConnectTimeout();
    int GetTransferTimeout();
    // The account of the next server login: the one-shot override of the
    // control port while it is set and not empty, else the Gateway account.
    wxString GetLoginUser();
    wxString GetLoginPassword();
    // True when the connection in use needs no dialling.
    bool IsNetworkConnection();
    wxString GetAppName();
    wxString GetFleetName();
    wxString GetFleetPassword();
    // The key of the password scrambler (never empty).
    wxString GetScrambleKey();

    // The login override of the control port ("login" command): never
    // stored. The flag serves one server login.
    void SetLoginOverride(const wxString& user, const wxString& password);
    void ClearLoginOverride();
    bool IsLoginOverride();
    wxString GetOverrideUser();
    wxString GetOverridePassword();

    // A copy of a member taken under the settings lock.
    template <class T> T CopyOf(const T& member) const
    {
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        return member;
    }
    // Assigns a member under the settings lock.
    template <class T, class V> void Assign(T& member, V&& value)
    {
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        member = std::forward<V>(value);
    }

    // Gateway and Connection
    t_GatewayInfo m_GatewayInfo;
    t_DUNInfo m_DUNInfo;

    // Mail (the defaults are set by Load)
    wxString mailapp;
    bool concurrency = false, poplog = false, smtplog = false;
    int runapptype = 0, toolbarmailapp = 0;
    bool hidewhendone = false;
    int pop3port = 0, smtpport = 0;
    bool transwrite = false, transread = false, transsilent = false;
    bool blockrestart = false, autorestart = false;
    int readpipe = 0, writepipe = 0;

    // Sat
    wxString MailRelayAddr;
    bool relayflag = false;
    wxString domain;

    t_FilterInfo m_FilterInfo;
    t_GPSInfo m_GPSInfo;
    t_Tracking m_Tracking;
    t_Agent m_Agent;
    t_Sailblogs m_Sailblogs;

    // simplemailer
    wxString eaddr;

    // WxObs
    int TempUnit = 0, HeightUnit = 0, PresUnit = 0;

    // ColumnSize (-1 leaves the width to the list control)
    int mm_Splitter = 0;
    int cv_From = 0, cv_To = 0, cv_Subject = 0, cv_Size = 0, cv_Date = 0, cv_Path = 0;
    int bm_Size = 0, bm_To = 0, bm_From = 0, bm_Date = 0, bm_Subject = 0;
    int xf_Account = 0, xf_Enabled = 0, xf_Direction = 0, xf_XFerImmediately = 0, xf_Folder = 0, xf_Mask = 0,
        xf_RemoteEmail = 0, xf_Subject = 0, xf_Archive = 0, xf_ArchivePath = 0;
    int fm_Enabled = 0, fm_LocalUser = 0, fm_ServerType = 0, fm_Server = 0, fm_TCPPort = 0, fm_SSL = 0, fm_Username = 0,
        fm_Password = 0;

    // SubAccounts
    wxString welcome;

    // MailPro
    int xack = 0;

    // Frame
    int x = 0, y = 0, height = 0, width = 0;

    // FileTransfer
    bool bEnable = false;

    // Lumo
    int browser = 0;
    bool lumoonly = false;
    int compression = 0;
    bool persist = false;
    wxString proxy;
    bool images = false;

    // IriWifi
    int reconnect = 0, idle = 0, firewall = 0;
    bool login = false, signal = false;

    t_ZIB m_ZIB;
    t_SocialMedia m_SocialMedia;

private:
    // Run-time login override, never stored.
    bool m_bLoginOverride = false;
    wxString m_overrideUser;
    wxString m_overridePassword;

public:
    // Misc
    bool hiprioritymsg = false;
    bool usewhitelistonsend = false, allowplusbigmailonsend = false, exitsilently = false, minimal = false;
    int bigmailnotifyenum = 0;
    wxString version;
    // Key of the password scrambler; read from the file, written by no saver.
    wxString scramblekey;

    // One key of a group: where it lives in memory and its default.
    struct Field {
        const char* key;
        std::variant<wxString*, int*, bool*> member;
        std::variant<wxString, int, bool> def;
    };

private:
    void ReadFields(const char* group, const std::vector<Field>& fields);
    void WriteFields(const char* group, const std::vector<Field>& fields);
    void SaveGroup(const char* group, const std::vector<Field>& fields);
    int GetInt(const wxString& group, const wxString& key, int def);

    std::vector<Field> AgentFields(t_Agent& r);
    std::vector<Field> ConnectionFields(t_DUNInfo& r);
    std::vector<Field> MailFields();
    std::vector<Field> MailRestartFields();
    std::vector<Field> SatFields();
    std::vector<Field> GatewayFields(t_GatewayInfo& r);
    std::vector<Field> MailFilterFields(t_FilterInfo& r);
    std::vector<Field> MiscFields();
    std::vector<Field> GPSRepeaterFields(t_GPSInfo& r);
    std::vector<Field> TrackingFields(t_Tracking& r);
    std::vector<Field> WxObsFields();
    std::vector<Field> ColumnSizeFields();
    std::vector<Field> FrameFields();
    std::vector<Field> LumoFields();
    std::vector<Field> IriWifiFields();
    std::vector<Field> ZIBFields(t_ZIB& r);
    std::vector<Field> SocialMediaFields(t_SocialMedia& r);
    std::vector<Field> SailblogsFields(t_Sailblogs& r);
};

// The agent record as it stands when neither the mail-server configuration
// nor the settings file gives one.
t_Agent DefaultAgent();

// The settings object, built on first use.
CRegistry& GetRegistry();
