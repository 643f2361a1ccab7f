#include "app/core/startup.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/filename.h>
#include <wx/utils.h>

#include "base/copydir.h"
#include "integration/lumothread.h"
#include "integration/mailclientinit.h"
#include "settings/init.h"

bool PrepareDataFolder(const wxString& dataDir, const wxString& resourcesDir)
{
    if (wxFileName::DirExists(dataDir))
        return false;
    ::mkdir(dataDir.fn_str(), 0700);
    wxCopyDir(resourcesDir + "/spool", dataDir);
    return true;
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

wxString MakeWindowTitle(const wxString& appName, const wxString& companyName)
{
    if (appName.empty() || companyName.empty())
        return "Pelmo";
    return wxString::Format("%s - %s Edition", appName, companyName);
}

void ConfigureMailService(const MailConfig& config)
{
    CInit init;
    init.SetMailPath();
    init.SetDomain(config.domain);
    init.SetRelay(!config.relay);
    if (!config.user.empty()) {
        init.RemoveUser(config.user);
        init.AddUser(config.user, config.password);
    }
    {
        CMailClientInit clients;
        clients.StopClients();
        if (config.newDataDir)
            clients.SetAccount(config.user, config.password);
        const std::string program = config.programPath.utf8_string();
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
}
