/*
 * Keeps the program's settings in memory as plain members and records, and moves them to and from
 * the settings store one group at a time. Each group is described by a list of Field entries, each
 * a key, a pointer to its member and a default; the list is built fresh on each call. ReadFields
 * and WriteFields walk such a list, so a key added to a list is both loaded and saved. Load runs
 * from the constructor and again from ResetToDefaults: it reads the groups, fills an empty domain
 * and gateway host, stamps the version, and saves only the groups it changed. Members are shared
 * between threads under the recursive SettingsLock, which nested calls take again, and the derived
 * getters combine members with fallbacks and, for timeouts and the connection type, the Net.Ini
 * table.
 */
#include "settings/registry.h"

#include <atomic>

#include <climits>

#include "platform/appcontext.h"
#include "platform/deployment.h"
#include "settings/inireaders.h"
#include "settings/scramblekey.h"

namespace {

// The version stamp every load leaves in the file.
const char* const kSettingsVersion = "4.09";

// Each helper pairs a key with a pointer to the member and a default of the same type, so for
// fields built through these helpers the variant alternatives of member and def match, and
// ReadFields' std::get on def finds the type it asks for.
CRegistry::Field Str(const char* key, wxString& member, const wxString& def) { return {key, &member, def}; }

CRegistry::Field Int(const char* key, int& member, int def) { return {key, &member, def}; }

CRegistry::Field Bool(const char* key, bool& member, bool def) { return {key, &member, def}; }

} // namespace

// The built-in dealer block that AgentFields uses as its defaults; the support fax, telephone and
// web address repeat the registration ones.
t_Agent DefaultAgent()
{
    t_Agent a;
    a.Agent = "Qov";
    a.Tier1Dealer = "Qov";
    a.AppName = "Pelmo";
    a.CompanyName = "Qov, LLC";
    a.Domain = deploy::kMakerDomain;
    a.RegEmail = deploy::kRegistrationEmail;
    a.RegFax = deploy::kFax;
    a.RegTel = deploy::kTelephone;
    a.RegUrl = deploy::kWebsite;
    a.SupEmail = deploy::kSupportEmail;
    a.SupFax = a.RegFax;
    a.SupTel = a.RegTel;
    a.SupUrl = a.RegUrl;
    return a;
}

CRegistry::CRegistry() { Load(); }

CRegistry::~CRegistry() = default;

// ---------------------------------------------------------------------------
// The keys of each group, in the order its saver writes them, with defaults.

std::vector<CRegistry::Field> CRegistry::AgentFields(t_Agent& r)
{
    // The defaults come from DefaultAgent, which is built again on each call.
    const t_Agent d = DefaultAgent();
    return {Str("Agent", r.Agent, d.Agent),       Str("Tier1Dealer", r.Tier1Dealer, d.Tier1Dealer),
            Str("AppName", r.AppName, d.AppName), Str("CompanyName", r.CompanyName, d.CompanyName),
            Str("Domain", r.Domain, d.Domain),    Str("RegEmail", r.RegEmail, d.RegEmail),
            Str("RegFax", r.RegFax, d.RegFax),    Str("RegTel", r.RegTel, d.RegTel),
            Str("RegUrl", r.RegUrl, d.RegUrl),    Str("SupEmail", r.SupEmail, d.SupEmail),
            Str("SupFax", r.SupFax, d.SupFax),    Str("SupTel", r.SupTel, d.SupTel),
            Str("SupUrl", r.SupUrl, d.SupUrl)};
}

std::vector<CRegistry::Field> CRegistry::ConnectionFields(t_DUNInfo& r)
{
    // The defaults come from a default-constructed record, so a member initializer in records.h is
    // also the default used here; the fields point into r, so the list must not outlive it.
    const t_DUNInfo d;
    return {Str("profile", r.name, d.name),
            Str("username", r.username, d.username),
            Str("password", r.password, d.password),
            Str("connection", r.connection, d.connection),
            Int("type", r.type, d.type),
            Bool("persist", r.persist, d.persist),
            Int("attempts", r.attempts, d.attempts),
            Int("secs", r.secs, d.secs),
            Bool("useifopen", r.useifopen, d.useifopen),
            Bool("leaveopen", r.leaveopen, d.leaveopen),
            Bool("dialoveride", r.dialoveride, d.dialoveride),
            Str("phonenum", r.phonenum, d.phonenum),
            Int("comtimeout", r.comtimeout, d.comtimeout),
            Str("ipdialaddr", r.ipdialaddr, d.ipdialaddr),
            Int("ipdialport", r.ipdialport, d.ipdialport),
            Bool("ipdialoverride", r.ipdialoverride, d.ipdialoverride),
            Str("ipdevpassword", r.ipdevpassword, d.ipdevpassword)};
}

std::vector<CRegistry::Field> CRegistry::MailFields()
{
    // These fields point at members of this object, and the list is built again for each read or
    // save.
    return {Str("mailapp", mailapp, ""),
            Bool("concurrency", concurrency, false),
            Bool("poplog", poplog, false),
            Bool("smtplog", smtplog, false),
            Int("runapptype", runapptype, 0),
            Int("toolbarmailapp", toolbarmailapp, 0),
            Bool("hidewhendone", hidewhendone, false),
            Int("pop3port", pop3port, 1100),
            Int("smtpport", smtpport, 2500),
            Bool("transwrite", transwrite, false),
            Bool("transread", transread, false),
            Bool("transsilent", transsilent, false)};
}

std::vector<CRegistry::Field> CRegistry::MailRestartFields()
{
    return {Bool("blockrestart", blockrestart, true), Bool("autorestart", autorestart, true),
            Int("readpipe", readpipe, 1), Int("writepipe", writepipe, 1)};
}

std::vector<CRegistry::Field> CRegistry::SatFields()
{
    // The domain read here feeds the eaddr default in Load, and Load fills it from the agent or
    // the mail-server configuration when it is empty.
    return {Str("MailRelayAddr", MailRelayAddr, "0.0.0.0"), Str("domain", domain, ""),
            Bool("relayflag", relayflag, false)};
}

std::vector<CRegistry::Field> CRegistry::GatewayFields(t_GatewayInfo& r)
{
    const t_GatewayInfo d;
    return {Str("realname", r.realname, d.realname),
            Str("username", r.username, d.username),
            Str("password", r.password, d.password),
            Str("gateway", r.gateway, d.gateway),
            Int("xport", r.xport, d.xport),
            Int("connection_timeout", r.connection_timeout, d.connection_timeout),
            Int("xfer_timeout", r.xfer_timeout, d.xfer_timeout),
            Bool("is_password", r.is_password, d.is_password),
            Bool("is_password_spool", r.is_password_spool, d.is_password_spool),
            Bool("is_password_accounts", r.is_password_accounts, d.is_password_accounts),
            Str("set_password", r.set_password, d.set_password),
            Bool("bTimeOutOverride", r.bTimeOutOverride, d.bTimeOutOverride)};
}

std::vector<CRegistry::Field> CRegistry::MailFilterFields(t_FilterInfo& r)
{
    const t_FilterInfo d;
    return {Str("outcutoffsize", r.outcutoffsize, d.outcutoffsize), Str("cutoffsize", r.cutoffsize, d.cutoffsize),
            Int("smssattype", r.smssattype, d.smssattype), Str("smssatnum", r.smssatnum, d.smssatnum)};
}

// The keys SaveMisc writes; hiprioritymsg has savers of its own.
std::vector<CRegistry::Field> CRegistry::MiscFields()
{
    // The "UNDEFINED" default never equals the version stamp, so Load stamps and saves a file that
    // has no version.
    return {Bool("usewhitelistonsend", usewhitelistonsend, false),
            Bool("allowplusbigmailonsend", allowplusbigmailonsend, true),
            Int("bigmailnotifyenum", bigmailnotifyenum, 0),
            Bool("exitsilently", exitsilently, false),
            Bool("minimal", minimal, false),
            Str("version", version, "UNDEFINED")};
}

std::vector<CRegistry::Field> CRegistry::GPSRepeaterFields(t_GPSInfo& r)
{
    const t_GPSInfo d;
    return {Bool("GPSOnTCPPort", r.GPSOnTCPPort, d.GPSOnTCPPort),
            Int("GPSTCPPort", r.GPSTCPPort, d.GPSTCPPort),
            Str("GPSTCPHost", r.GPSTCPHost, d.GPSTCPHost),
            Bool("EnableGPS", r.EnableGPS, d.EnableGPS),
            Str("GPSComIn", r.GPSComIn, d.GPSComIn),
            Str("GSPBaud", r.GSPBaud, d.GSPBaud),
            Bool("EnableGPSRepeaterComA", r.EnableGPSRepeaterComA, d.EnableGPSRepeaterComA),
            Str("GPSComAOut", r.GPSComAOut, d.GPSComAOut),
            Bool("EnableGPSRepeaterComB", r.EnableGPSRepeaterComB, d.EnableGPSRepeaterComB),
            Str("GPSComBOut", r.GPSComBOut, d.GPSComBOut),
            Bool("EnableNetRepeater", r.EnableNetRepeater, d.EnableNetRepeater),
            Int("NetPort", r.NetPort, d.NetPort),
            Bool("NMEADebug", r.NMEADebug, d.NMEADebug),
            Bool("LogVsp", r.LogVsp, d.LogVsp)};
}

std::vector<CRegistry::Field> CRegistry::TrackingFields(t_Tracking& r)
{
    const t_Tracking d;
    return {Bool("EnableTracking", r.EnableTracking, d.EnableTracking),
            Bool("StampOutGoingMail", r.StampOutGoingMail, d.StampOutGoingMail),
            Bool("AutomaticUpdates", r.AutomaticUpdates, d.AutomaticUpdates),
            Bool("PauseAutomaticUpdates", r.PauseAutomaticUpdates, d.PauseAutomaticUpdates),
            Int("UpdateInterval", r.UpdateInterval, d.UpdateInterval),
            Str("FleetName", r.FleetName, d.FleetName),
            Str("FleetPassword", r.FleetPassword, d.FleetPassword),
            Int("RunTrack", r.RunTrack, d.RunTrack),
            Str("TrackAppPath", r.TrackAppPath, d.TrackAppPath),
            Int("StaleCutOff", r.StaleCutOff, d.StaleCutOff),
            Bool("PauseKeepAlive", r.PauseKeepAlive, d.PauseKeepAlive),
            Int("PauseKeepAliaveInterval", r.PauseKeepAliaveInterval, d.PauseKeepAliaveInterval),
            Bool("PauseTerminate", r.PauseTerminate, d.PauseTerminate),
            Int("PauseTerminateInterval", r.PauseTerminateInterval, d.PauseTerminateInterval),
            Str("ZIBinterval", r.ZIBinterval, d.ZIBinterval),
            Bool("ZIBfbb", r.ZIBfbb, d.ZIBfbb),
            Bool("ZIBiop", r.ZIBiop, d.ZIBiop),
            Bool("ZIBisat", r.ZIBisat, d.ZIBisat)};
}

std::vector<CRegistry::Field> CRegistry::WxObsFields()
{
    return {Int("TempUnit", TempUnit, 0), Int("HeightUnit", HeightUnit, 0), Int("PresUnit", PresUnit, 0)};
}

std::vector<CRegistry::Field> CRegistry::ColumnSizeFields()
{
    return {Int("mm_Splitter", mm_Splitter, 50),
            Int("cv_From", cv_From, 100),
            Int("cv_To", cv_To, 100),
            Int("cv_Subject", cv_Subject, 200),
            Int("cv_Size", cv_Size, 72),
            Int("cv_Date", cv_Date, 200),
            Int("cv_Path", cv_Path, 400),
            Int("bm_Size", bm_Size, 60),
            Int("bm_To", bm_To, 60),
            Int("bm_From", bm_From, 200),
            Int("bm_Date", bm_Date, 200),
            Int("bm_Subject", bm_Subject, 200),
            Int("xf_Account", xf_Account, -1),
            Int("xf_Enabled", xf_Enabled, -1),
            Int("xf_Direction", xf_Direction, -1),
            Int("xf_XFerImmediately", xf_XFerImmediately, -1),
            Int("xf_Folder", xf_Folder, -1),
            Int("xf_Mask", xf_Mask, -1),
            Int("xf_RemoteEmail", xf_RemoteEmail, -1),
            Int("xf_Subject", xf_Subject, -1),
            Int("xf_Archive", xf_Archive, -1),
            Int("xf_ArchivePath", xf_ArchivePath, -1),
            Int("fm_Enabled", fm_Enabled, -1),
            Int("fm_LocalUser", fm_LocalUser, -1),
            Int("fm_ServerType", fm_ServerType, -1),
            Int("fm_Server", fm_Server, -1),
            Int("fm_TCPPort", fm_TCPPort, -1),
            Int("fm_SSL", fm_SSL, -1),
            Int("fm_Username", fm_Username, -1),
            Int("fm_Password", fm_Password, -1)};
}

std::vector<CRegistry::Field> CRegistry::FrameFields()
{
    return {Int("x", x, 0), Int("y", y, 0), Int("width", width, 0), Int("height", height, 0)};
}

std::vector<CRegistry::Field> CRegistry::LumoFields()
{
    return {Int("browser", browser, 0),     Bool("lumoonly", lumoonly, false),       Int("compression", compression, 1),
            Bool("persist", persist, true), Str("proxy", proxy, deploy::kProxyHost), Bool("images", images, false)};
}

std::vector<CRegistry::Field> CRegistry::IriWifiFields()
{
    return {Int("reconnect", reconnect, 2), Int("idle", idle, 1), Int("firewall", firewall, 0),
            Bool("login", login, false), Bool("signal", signal, false)};
}

std::vector<CRegistry::Field> CRegistry::ZIBFields(t_ZIB& r)
{
    const t_ZIB d;
    return {
        Int("idle", r.idle, d.idle),        Int("signal", r.signal, d.signal), Int("firewall", r.firewall, d.firewall),
        Str("SSID", r.SSID, d.SSID),        Str("PSK", r.PSK, d.PSK),          Str("admin", r.admin, d.admin),
        Bool("remote", r.remote, d.remote), Str("md5sum", r.md5sum, d.md5sum), Bool("ipdial", r.ipdial, d.ipdial),
        Str("host", r.host, d.host),        Int("port", r.port, d.port)};
}

std::vector<CRegistry::Field> CRegistry::SocialMediaFields(t_SocialMedia& r)
{
    const t_SocialMedia d;
    return {Str("dbEmail", r.dbEmail, d.dbEmail),
            Str("linkedInToken", r.linkedInToken, d.linkedInToken),
            Str("linkedInSecret", r.linkedInSecret, d.linkedInSecret),
            Str("twitterToken", r.twitterToken, d.twitterToken),
            Str("twitterSecret", r.twitterSecret, d.twitterSecret),
            Int("ImageWidth", r.ImageWidth, d.ImageWidth),
            Int("ImageQuality", r.ImageQuality, d.ImageQuality),
            Int("ImageMax", r.ImageMax, d.ImageMax),
            Bool("bResample", r.bResample, d.bResample),
            Bool("bBypassBigMail", r.bBypassBigMail, d.bBypassBigMail)};
}

std::vector<CRegistry::Field> CRegistry::SailblogsFields(t_Sailblogs& r)
{
    const t_Sailblogs d;
    return {Str("Title", r.Title, d.Title),
            Str("Location", r.Location, d.Location),
            Str("Author", r.Author, d.Author),
            Str("Lat", r.Lat, d.Lat),
            Str("Lon", r.Lon, d.Lon),
            Bool("bPos", r.bPos, d.bPos),
            Bool("InfoDlg", r.InfoDlg, d.InfoDlg),
            Bool("bPro", r.bPro, d.bPro),
            Str("RemoteEmail", r.RemoteEmail, d.RemoteEmail),
            Str("Secret", r.Secret, d.Secret)};
}

// ---------------------------------------------------------------------------

int CRegistry::GetInt(const wxString& group, const wxString& key, int def)
{
    // A stored value that is not a 32-bit number yields the default.
    const long value = GetLong(group, key, def);
    // Example: where long is 64 bits, a stored 3000000000 exceeds INT_MAX and returns def instead
    // of a wrapped negative number.
    if (value < INT_MIN || value > INT_MAX)
        return def;
    return static_cast<int>(value);
}

void CRegistry::ReadFields(const char* group, const std::vector<Field>& fields)
{
    for (const Field& f : fields) {
        // Dispatches on the pointer type the variant holds and passes the field's default of the
        // same type to the getter, so each listed member is assigned.
        if (auto* s = std::get_if<wxString*>(&f.member))
            **s = GetString(group, f.key, std::get<wxString>(f.def));
        else if (auto* i = std::get_if<int*>(&f.member))
            **i = GetInt(group, f.key, std::get<int>(f.def));
        else if (auto* b = std::get_if<bool*>(&f.member))
            **b = GetBool(group, f.key, std::get<bool>(f.def));
    }
}

void CRegistry::WriteFields(const char* group, const std::vector<Field>& fields)
{
    for (const Field& f : fields) {
        // The defaults are not used when writing, so each listed key is written, even when it
        // equals its default; ints go through WriteLong.
        if (auto* s = std::get_if<wxString*>(&f.member))
            WriteString(group, f.key, **s);
        else if (auto* i = std::get_if<int*>(&f.member))
            WriteLong(group, f.key, **i);
        else if (auto* b = std::get_if<bool*>(&f.member))
            WriteBool(group, f.key, **b);
    }
}

void CRegistry::SaveGroup(const char* group, const std::vector<Field>& fields)
{
    // The lock is held across the writes and the Flush, so no other holder of the settings lock
    // can change members halfway through a group.
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    WriteFields(group, fields);
    Flush();
}

void CRegistry::Load()
{
    // Each fill decision is made under the lock and its save runs after the block; the Save
    // methods take the lock themselves.
    bool domainWasEmpty = false;
    {
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        ReadFields("Connection", ConnectionFields(m_DUNInfo));
        ReadFields("Mail", MailFields());

        // The dealer block follows the mail-server configuration whenever
        // that names an agent; otherwise the settings file's Agent group.
        t_Agent agent;
        {
            // The mail-server configuration is open only for this read and is closed at the end of
            // the block.
            CIniBase pelmoIni(GetAppContext().IniFile(), CIniBase::ExpandEnvVars);
            agent = inireaders::ReadAgent(pelmoIni);
        }
        // Example: when the configuration names no agent, the whole Agent group is read with the
        // DefaultAgent values as defaults; when it names one, the stored Agent group is used only
        // for Tier1Dealer below.
        if (agent.Agent.empty())
            ReadFields("Agent", AgentFields(agent));
        // Empty here when the configuration names an agent without a dealer, or when the stored
        // Tier1Dealer is empty; a direct read of Agent/Tier1Dealer is then tried.
        if (agent.Tier1Dealer.empty())
            agent.Tier1Dealer = GetString("Agent", "Tier1Dealer", "Qov");
        m_Agent = agent;

        // These keys share the Mail group with MailFields, but SaveSat writes them, not SaveMail.
        ReadFields("Mail", MailRestartFields());
        ReadFields("Sat", SatFields());
        ReadFields("Gateway", GatewayFields(m_GatewayInfo));
        ReadFields("MailFilter", MailFilterFields(m_FilterInfo));
        ReadFields("Misc", MiscFields());
        // hiprioritymsg and scramblekey sit in Misc but outside MiscFields, so SaveMisc never
        // writes them.
        hiprioritymsg = GetBool("Misc", "hiprioritymsg", false);
        scramblekey = GetString("Misc", "scramblekey", kScrambleKey);
        ReadFields("GPSRepeater", GPSRepeaterFields(m_GPSInfo));
        ReadFields("Tracking", TrackingFields(m_Tracking));
        eaddr = GetString("simplemailer", "eaddr", m_GatewayInfo.username + "@" + domain);
        ReadFields("WxObs", WxObsFields());
        ReadFields("ColumnSize", ColumnSizeFields());
        welcome = GetString("SubAccounts", "welcome", "");
        xack = GetInt("MailPro", "xack", 99999);
        ReadFields("Frame", FrameFields());
        bEnable = GetBool("FileTransfer", "bEnable", true);
        ReadFields("Lumo", LumoFields());
        ReadFields("IriWifi", IriWifiFields());
        ReadFields("zib", ZIBFields(m_ZIB));
        ReadFields("SocialMedia", SocialMediaFields(m_SocialMedia));
        ReadFields("Sailblogs", SailblogsFields(m_Sailblogs));

        // Fill steps: the mail domain, the gateway host and the version
        // stamp, each saved only when it had to be filled.
        domainWasEmpty = domain.empty();
        // Example: an empty stored domain takes m_Agent.Domain; if the agent has none either, the
        // domain named in the mail-server configuration is used, and SaveSat writes the result.
        if (domainWasEmpty) {
            domain = m_Agent.Domain;
            if (domain.empty()) {
                CIniBase pelmoIni(GetAppContext().IniFile(), CIniBase::ExpandEnvVars);
                domain = inireaders::ReadDomain(pelmoIni);
            }
        }
    }
    if (domainWasEmpty)
        SaveSat();

    bool gatewayFilled = false;
    {
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        // An empty gateway host is replaced with the deployment's host and written back at once.
        if (m_GatewayInfo.gateway.empty()) {
            m_GatewayInfo.gateway = deploy::kGatewayHost;
            gatewayFilled = true;
        }
    }
    if (gatewayFilled)
        SaveGateway();

    bool versionChanged = false;
    {
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        // Any other stamp, including the "UNDEFINED" default, is replaced, and SaveMisc writes it
        // along with the other Misc fields.
        if (version != kSettingsVersion) {
            version = kSettingsVersion;
            versionChanged = true;
        }
    }
    if (versionChanged)
        SaveMisc();
}

t_GatewayInfo CRegistry::StoredGateway()
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    // The copy is overwritten field by field, and GatewayFields lists every member of
    // t_GatewayInfo, so the result holds only stored values or defaults, and m_GatewayInfo stays
    // untouched.
    t_GatewayInfo stored = m_GatewayInfo;
    ReadFields("Gateway", GatewayFields(stored));
    return stored;
}

// Each saver writes its group from the same Field list that Load reads, so a key cannot be saved
// under a name that differs from the one it is loaded from.
void CRegistry::SaveAgent() { SaveGroup("Agent", AgentFields(m_Agent)); }
void CRegistry::SaveConnection() { SaveGroup("Connection", ConnectionFields(m_DUNInfo)); }
void CRegistry::SaveMailFilter() { SaveGroup("MailFilter", MailFilterFields(m_FilterInfo)); }
void CRegistry::SaveGateway() { SaveGroup("Gateway", GatewayFields(m_GatewayInfo)); }
void CRegistry::SaveGPSRepeater() { SaveGroup("GPSRepeater", GPSRepeaterFields(m_GPSInfo)); }
void CRegistry::SaveMail() { SaveGroup("Mail", MailFields()); }
void CRegistry::SaveMisc() { SaveGroup("Misc", MiscFields()); }
void CRegistry::SaveSailblogs() { SaveGroup("Sailblogs", SailblogsFields(m_Sailblogs)); }
void CRegistry::SaveTracking() { SaveGroup("Tracking", TrackingFields(m_Tracking)); }
void CRegistry::SaveWxObs() { SaveGroup("WxObs", WxObsFields()); }
void CRegistry::SaveColumnSize() { SaveGroup("ColumnSize", ColumnSizeFields()); }
void CRegistry::SaveFrame() { SaveGroup("Frame", FrameFields()); }
void CRegistry::SaveLumo() { SaveGroup("Lumo", LumoFields()); }
void CRegistry::SaveIriWifi() { SaveGroup("IriWifi", IriWifiFields()); }
void CRegistry::SaveZIB() { SaveGroup("zib", ZIBFields(m_ZIB)); }
void CRegistry::SaveSocialMedia() { SaveGroup("SocialMedia", SocialMediaFields(m_SocialMedia)); }

void CRegistry::SaveSat()
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    // The only writer of blockrestart, autorestart, readpipe and writepipe, which sit in the Mail
    // group.
    WriteFields("Mail", MailRestartFields());
    WriteFields("Sat", SatFields());
    Flush();
}

// Single-key groups build their Field list inline; WriteFields ignores the defaults given here.
void CRegistry::SaveSimpleMailer() { SaveGroup("simplemailer", {Str("eaddr", eaddr, "")}); }
void CRegistry::SaveSubAccounts() { SaveGroup("SubAccounts", {Str("welcome", welcome, "")}); }
void CRegistry::SaveMailPro() { SaveGroup("MailPro", {Int("xack", xack, 99999)}); }
void CRegistry::SaveFileTransfer() { SaveGroup("FileTransfer", {Bool("bEnable", bEnable, true)}); }

// Each saver takes and releases the lock on its own, so without an outer lock other threads can
// change members between groups; Import and Export call this while holding the lock.
void CRegistry::SaveAll()
{
    SaveAgent();
    SaveConnection();
    SaveMailFilter();
    SaveGateway();
    SaveGPSRepeater();
    SaveMail();
    SaveMisc();
    SaveSailblogs();
    SaveSat();
    SaveTracking();
    SaveWxObs();
    SaveSimpleMailer();
    SaveColumnSize();
    SaveSubAccounts();
    SaveMailPro();
    SaveFrame();
    SaveFileTransfer();
    SaveLumo();
    SaveIriWifi();
    SaveZIB();
    Flush();
}

void CRegistry::ResetToDefaults()
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    // The agent is copied before DeleteAll and saved back before Load, so Load's read of the Agent
    // group, used when the configuration names no agent, finds the kept dealer block.
    const t_Agent agent = m_Agent;
    DeleteAll();
    m_Agent = agent;
    SaveAgent();
    // Rereads every group from the emptied store and refills the domain, gateway and version; the
    // recursive lock lets Load's own locks nest inside this one.
    Load();
    Flush();
}

wxString CRegistry::Import(const wxString& path, const EntryFilter& taken)
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    // Writes the in-memory values first, so the store matches them before the base class imports
    // into it.
    SaveAll();
    return CRegistryBase::Import(path, taken);
}

wxString CRegistry::Export(const wxString& path)
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    // Saves first, so the exported file includes changes not yet written.
    SaveAll();
    return CRegistryBase::Export(path);
}

void CRegistry::SetHiPriorityMsg()
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    hiprioritymsg = true;
    // Written and flushed at once, because SaveMisc does not cover this key.
    WriteBool("Misc", "hiprioritymsg", true);
    Flush();
}

void CRegistry::ClearHiPriorityMsg()
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    hiprioritymsg = false;
    WriteBool("Misc", "hiprioritymsg", false);
    Flush();
}

// ---------------------------------------------------------------------------
// Derived values

void CRegistry::GetTimeouts(int& connectTimeout, int& transferTimeout)
{
    // The gateway record and the connection type are copied under the lock, and Net.Ini is opened
    // and read after the lock is released.
    t_GatewayInfo gateway;
    int type = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        gateway = m_GatewayInfo;
        type = m_DUNInfo.type;
    }
    // With bTimeOutOverride set these stored values are the result; otherwise they are handed by
    // reference to ConnectionTimeouts along with the connection type.
    connectTimeout = gateway.connection_timeout;
    transferTimeout = gateway.xfer_timeout;
    if (gateway.bTimeOutOverride)
        return; // the table is not even read
    inireaders::ConnectionTimeouts(*inireaders::OpenNetIni(GetAppContext().NetIniFile()), gateway, type, connectTimeout,
                                   transferTimeout);
}

int CRegistry::GetConnectTimeout()
{
    int connect = 0, transfer = 0;
    // Each call reads the settings and, unless the timeouts are overridden, opens Net.Ini again; a
    // caller that needs both values can call GetTimeouts once.
    GetTimeouts(connect, transfer);
    return connect;
}

int CRegistry::GetTransferTimeout()
{
    int connect = 0, transfer = 0;
    GetTimeouts(connect, transfer);
    return transfer;
}

wxString CRegistry::GetLoginUser()
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    // An override with an empty user falls back to the stored gateway user; user and password fall
    // back each on its own, so an override with only a password still uses the stored user name.
    if (m_bLoginOverride && !m_overrideUser.empty())
        return m_overrideUser;
    return m_GatewayInfo.username;
}

wxString CRegistry::GetLoginPassword()
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    if (m_bLoginOverride && !m_overridePassword.empty())
        return m_overridePassword;
    return m_GatewayInfo.password;
}

bool CRegistry::IsNetworkConnection()
{
    // Type 0 counts as a network connection without opening Net.Ini; any other type is looked up
    // in that table.
    const int type = CopyOf(m_DUNInfo.type);
    if (type == 0)
        return true;
    return inireaders::IsNetworkConnectionType(*inireaders::OpenNetIni(GetAppContext().NetIniFile()), type);
}

wxString CRegistry::GetAppName()
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    // An empty stored name falls back to the built-in application name.
    return m_Agent.AppName.empty() ? wxString("Pelmo") : m_Agent.AppName;
}

wxString CRegistry::GetFleetName()
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    // An empty fleet name or password falls back to the gateway account's, each on its own.
    return m_Tracking.FleetName.empty() ? m_GatewayInfo.username : m_Tracking.FleetName;
}

wxString CRegistry::GetFleetPassword()
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    return m_Tracking.FleetPassword.empty() ? m_GatewayInfo.password : m_Tracking.FleetPassword;
}

wxString CRegistry::GetScrambleKey()
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    // An empty key would leave nothing to combine with; the built-in key
    // stands in for it.
    return scramblekey.empty() ? wxString(kScrambleKey) : scramblekey;
}

void CRegistry::SetLoginOverride(const wxString& user, const wxString& password)
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    m_overrideUser = user;
    m_overridePassword = password;
    // The override lives only in memory; nothing here writes it to the store.
    m_bLoginOverride = true;
}

void CRegistry::ClearLoginOverride()
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    // Only the flag is cleared; the user and password stay, and GetOverrideUser and
    // GetOverridePassword still return them.
    m_bLoginOverride = false;
}

bool CRegistry::IsLoginOverride()
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    return m_bLoginOverride;
}

wxString CRegistry::GetOverrideUser() { return CopyOf(m_overrideUser); }
wxString CRegistry::GetOverridePassword() { return CopyOf(m_overridePassword); }

CRegistry& GetRegistry()
{
    // The settings lock is taken before the one-time construction starts,
    // never inside it: a thread that holds the lock and asks for the object
    // first must not wait on another thread's construction.
    static std::atomic<CRegistry*> built{nullptr};
    // After the first construction this acquire load pairs with the release store below, so a
    // caller that sees the pointer also sees the fully loaded object without taking the lock.
    if (CRegistry* r = built.load(std::memory_order_acquire))
        return *r;
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    // Construction runs Load, whose locks nest in this one because the mutex is recursive; a
    // second thread that missed the fast path waits at the lock and then finds the object already
    // built.
    static CRegistry instance;
    built.store(&instance, std::memory_order_release);
    return instance;
}
