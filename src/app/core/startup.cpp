#include "app/core/startup.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/filename.h>
#include <wx/utils.h>

#include "base/copydir.h"
#include "base/fileutil.h"
#include "base/storeguard.h"
#include "dialers/dialerregistration.h"
#include "dialers/ppplogmonthread.h"
#include "integration/lumothread.h"
#include "integration/mailclientinit.h"
#include "mailservice/datafolders.h"
#include "mailservice/mailconfig.h"
#include "mailservice/mailfile.h"
#include "platform/appcontext.h"
#include "settings/inibase.h"
#include "settings/init.h"
#include "settings/machelper.h"
#include "settings/netini.h"
#include "settings/registry.h"
#include "transfer/ipglue.h"

namespace {

// True when the folder holds no entry at all, hidden ones included.
bool IsEmptyFolder(const wxString& folder)
{
    std::error_code ec;
    return std::filesystem::is_empty(fileutil::ToUtf8(folder), ec) && !ec;
}

// Adds to the settings file `target` every key of the seed's `seed` that
// it lacks, with the seed's value; what it holds stays as it is.
void FillInSettings(const wxString& seed, const wxString& target)
{
    CIniBase from(seed, CIniBase::NoExpansion);
    CIniBase to(target, CIniBase::NoExpansion, 0600);
    for (const wxString& section : from.GetSectionNames())
        for (const wxString& key : from.GetKeyNames(section))
            if (!to.HasKey(section, key))
                to.WriteIniString(section, key, from.ReadIniValue(section, key).value_or(wxString()));
}

// The transfer folder that holds the record of sent mail (tmp/transfer,
// the temporary folder as the settings `settings` name it).
std::string TransferDirOf(const wxString& dataDir, const wxString& settings)
{
    wxString tmp = "tmp";
    if (wxFileName::FileExists(settings) && !storeguard::WhyUnreadable(fileutil::ToUtf8(settings)))
        tmp = CIniBase(settings, CIniBase::ExpandEnvVars).ReadIniValue("All", "TmpDir").value_or(tmp);
    tmp.Truncate(255);
    return fileutil::ToUtf8((tmp.empty() ? dataDir : dataDir + "/" + tmp) + "/transfer");
}

} // namespace

std::string DataFolderAwayAtStart(const wxString& dataDir, const wxString& settingsFile)
{
    const std::string folder = fileutil::ToUtf8(dataDir);
    struct stat st {};
    const bool link = ::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    bool earlier = false;
    const std::string settings = fileutil::ToUtf8(settingsFile);
    if (!link && wxFileName::FileExists(settingsFile) && !storeguard::WhyUnreadable(settings))
        earlier = !CIniBase(settingsFile, CIniBase::NoExpansion).ReadIniValue("Misc", "version").value_or("").empty();
    return link || earlier ? HeldFolderAway(folder) : std::string();
}

wxString AwayAtStartText(const std::string& why, const wxString& settingsFile)
{
    return DataFolderAwayText(why) +
        wxString::Format("\n\nThe program has started with this folder before, so it is not made anew (an empty "
                         "folder at its place counts as its disk not mounted). This ends once the folder is there "
                         "again, now or at a later start: then the program goes on with it.\n\nIf the folder is "
                         "gone for good (deleted, or the settings file copied to another computer without it), "
                         "make the folder at its place with any file in it, or copy the folder there: the program "
                         "fills in what it lacks and goes on with it, keeping the settings. To begin again with a "
                         "new data folder and default settings instead, end the program and move the settings "
                         "file %s aside.",
                         settingsFile);
}

bool PrepareDataFolder(const wxString& dataDir, const wxString& resourcesDir)
{
    const wxString seed = resourcesDir + "/spool";
    const wxString settings = dataDir + "/Pelmo.Ini";
    // A folder of the seed that is missing while the record of sent mail
    // remembers a file in it (the outbox renamed aside, on a disk not
    // mounted) is away, not empty: it is left missing, and the transfer
    // names it.
    const std::string transferDir = TransferDirOf(dataDir, settings);
    const auto mayMake = [&](const wxString& folder) {
        return datafolders::MayMake(fileutil::ToUtf8(folder), transferDir);
    };
    if (!wxFileName::DirExists(dataDir)) {
        datafolders::Make(fileutil::ToUtf8(dataDir), transferDir);
        wxCopyDir(seed, dataDir, CopyExisting::kReplace, mayMake);
        return true;
    }
    // A folder that is there already (made by hand, restored from a
    // backup, left by a first start that ended early) gets what it lacks of
    // the seed around what it holds, settings included.
    const bool empty = IsEmptyFolder(dataDir);
    // One that cannot be read is left to the mail service's start, which
    // says so.
    if (wxFileName::FileExists(settings) && !storeguard::WhyUnreadable(fileutil::ToUtf8(settings)))
        FillInSettings(seed + "/Pelmo.Ini", settings);
    wxCopyDir(seed, dataDir, CopyExisting::kKeep, mayMake);
    return empty;
}

void LinkScribe(const wxString& dataDir)
{
    wxString base;
    if (!wxGetEnv("XDG_DATA_HOME", &base) || base.empty())
        base = wxGetHomeDir() + "/.local/share";
    wxFileName::Mkdir(base, 0700, wxPATH_MKDIR_FULL);
    const wxString link = base + "/Scribe";
    struct stat st {};
    if (::lstat(link.fn_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode))
            return; // a real folder or file stays
        ::unlink(link.fn_str());
    }
    wxString target = dataDir;
    while (target.length() > 1 && target.EndsWith("/"))
        target.RemoveLast();
    [[maybe_unused]] int rc = ::symlink(target.fn_str(), link.fn_str());
}

wxString NetIniDamageReport(const wxString& netIniFile)
{
    const CNetIni table = CNetIni::Open(netIniFile);
    if (table.ReadsCleanly())
        return wxString();
    return wxString::Format("The connection table %s is damaged (%s); what can be read of it is used.", netIniFile,
                            table.DescribeProblems());
}

wxString MakeWindowTitle(const wxString& appName, const wxString& companyName)
{
    if (appName.empty() || companyName.empty())
        return "Pelmo";
    return wxString::Format("%s - %s Edition", appName, companyName);
}

namespace {

// The listed local user whose name the main identity has when that user's
// own password is another: the main identity is then another account,
// whose mailbox and password are not the gateway account's to take.
// Read as the POP3 service reads them: names without regard to case.
std::optional<wxString> UserOfTheSameName(const wxString& user, const wxString& password)
{
    const std::shared_ptr<const CMailConfig> mail = CMailConfig::Load(GetAppContext().IniFile());
    for (const wxString& listed : mail->Users()) {
        if (!listed.IsSameAs(user, false))
            continue;
        const std::optional<wxString> stored = mail->Password(listed);
        if (stored && !stored->empty() && *stored != password)
            return listed;
    }
    return std::nullopt;
}

// What is said when the main identity has the name of another local user.
wxString MainIdentityClash(const wxString& identity, const wxString& user)
{
    return wxString::Format("The main identity %s has the name of the local user %s, whose password stays as it is: "
                            "the main identity's mail cannot be collected under that name. Give the main identity "
                            "another name in the settings (Gateway), or delete the user %s.",
                            identity, user, user);
}

// What is said when the main identity, with a sub-address, names a mailbox
// in the folder of another local user.
wxString MainIdentityInUsersFolder(const wxString& identity, const wxString& user)
{
    return wxString::Format("The main identity %s names a mailbox of the local user %s, whose mail stays his: the "
                            "main identity's mail cannot be collected under that name. Give the main identity another "
                            "name in the settings (Gateway), or delete the user %s.",
                            identity, user, user);
}

// Why the main identity cannot be a local user: the name of another user,
// a mailbox in another user's folder, or one of the program's own files
// or folders in the data folder. "" when it can.
wxString MainIdentityRefusal(const wxString& user, const wxString& password)
{
    if (IsDataFolderEntry(user))
        return wxString::Format("The main identity %s is the name of one of the program's own files or folders in "
                                "the data folder: the main identity's mail cannot be collected under that name. Give "
                                "the main identity another name in the settings (Gateway).",
                                user);
    if (const std::optional<wxString> other = UserOfTheSameName(user, password))
        return MainIdentityClash(user, *other);
    const wxString primary = user.BeforeFirst('+');
    if (primary != user)
        if (const std::optional<wxString> other = UserOfTheSameName(primary, password))
            return MainIdentityInUsersFolder(user, *other);
    return {};
}

} // namespace

wxString ConfigureMailService(const MailConfig& config)
{
    CInit init;
    init.SetMailPath();
    init.SetDomain(config.domain);
    init.SetRelay(!config.relay);
    wxString clash;
    if (!config.user.empty()) {
        clash = MainIdentityRefusal(config.user, config.password);
        if (!clash.empty()) {
            AppendToAppLog(clash, "Pelmo");
        } else {
            init.RemoveUser(config.user);
            init.AddUser(config.user, config.password);
        }
    }
    {
        CMailClientInit clients;
        clients.StopClients();
        if (config.newDataDir)
            clients.SetAccount(config.user, config.password);
        const std::string program = fileutil::ToUtf8(config.programPath);
        clients.InitProfiles(program.empty() ? nullptr : program.c_str(), config.user, config.realName, config.appName);
    }
    // Rewrites the browser profile's proxy settings and stops a browser
    // left running on it.
    CLumoThread::UpdateProfileAndStopBrowser();
    init.Flush();
    // From now on an account change also reaches the mail programs and the
    // browser profile, and new local server ports reach both mail programs.
    InstallMailClientAccountHook();
    InstallMailClientPortsHook();
    return clash;
}

namespace {

// The PPP log follower of one link.
struct PPPLogFollower : COSDialService::LinkFollower {
    PPPLogFollower(CIPGlue& link, const wxString& path) : monitor(link, path) {}
    CLinkPPPLogMonitor monitor;
};

} // namespace

PppdPaths ReadDialUpPaths(const wxString& dataDir)
{
    wxString program, peers, log, privateDir;
    {
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        CRegistry& r = GetRegistry();
        program = r.GetString("Misc", "pppd", "/usr/sbin/pppd");
        peers = r.GetString("Misc", "ppppeers", "/etc/ppp/peers");
        log = r.GetString("Misc", "ppplog", kDefaultPPPLogPath);
        privateDir = r.GetString("Misc", "pppprivate", dataDir + "/ppp-private");
    }
    PppdPaths paths;
    paths.program = fileutil::ToUtf8(program);
    paths.peersDir = fileutil::ToUtf8(peers);
    paths.logFile = fileutil::ToUtf8(log);
    paths.privateDir = fileutil::ToUtf8(privateDir);
    return paths;
}

OSDialUp::OSDialUp(const PppdPaths& paths) : m_pppd(std::make_unique<PppdService>(paths))
{
    COSDialService::Hooks hooks;
    hooks.helperStop = [] { CMacHelper::Stop(); };
    hooks.helperRestart = [] { CMacHelper::Restart(); };
    const wxString log = wxString::FromUTF8(paths.logFile.empty() ? kDefaultPPPLogPath : paths.logFile.c_str());
    hooks.followLog = [log](CIPGlue& link) -> std::unique_ptr<COSDialService::LinkFollower> {
        return std::make_unique<PPPLogFollower>(link, log);
    };
    // On Linux the peers file is the location: nothing to switch.
    m_dial = std::make_unique<COSDialService>(*m_pppd, LocationSwitch(), std::move(hooks));
    SetDialService(m_dial.get());
}

OSDialUp::~OSDialUp()
{
    if (&GetDialService() == m_dial.get())
        SetDialService(nullptr);
}

void InstallOSDialUp(const wxString& dataDir)
{
    // Lives until the program ends; every link is gone by then.
    static std::unique_ptr<OSDialUp> dialUp;
    dialUp.reset();
    dialUp = std::make_unique<OSDialUp>(ReadDialUpPaths(dataDir));
}
