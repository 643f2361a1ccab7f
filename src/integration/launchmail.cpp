/*
 * Starts the user's mail program, chosen either by an explicit type or by the saved settings. The
 * desktop choice asks xdg-mime for the mailto handler, looks up its .desktop file in the XDG data
 * folders and runs its Exec line with the field codes dropped. A command string is split
 * Unix-style and run as it is, and the remaining kinds go to CMailClientInit. A failure to start
 * is reported through the notifier.
 */
#include "integration/launchmail.h"

#include <wx/cmdline.h>
#include <wx/filefn.h>
#include <wx/log.h>
#include <wx/utils.h>

#include "base/fileutil.h"
#include "integration/mailclientinit.h"
#include "platform/launcher.h"
#include "platform/notifier.h"
#include "platform/process.h"
#include "settings/registry.h"

namespace {

std::vector<wxString> DataDirs()
{
    std::vector<wxString> dirs;
    wxString home;
    // An unset or empty XDG_DATA_HOME falls back to ~/.local/share, which is searched first.
    if (!wxGetEnv("XDG_DATA_HOME", &home) || home.empty())
        home = wxGetHomeDir() + "/.local/share";
    dirs.push_back(home);
    wxString system;
    if (!wxGetEnv("XDG_DATA_DIRS", &system) || system.empty())
        system = "/usr/local/share:/usr/share";
    // Empty entries, as in "a::b", are skipped.
    for (const wxString& d : wxSplit(system, ':', '\0')) {
        if (!d.empty())
            dirs.push_back(d);
    }
    return dirs;
}

} // namespace

CLaunchMail::CLaunchMail(int type, const wxString& command)
{
    // A negative type means: follow the saved settings.
    if (type < 0)
        LaunchBySettings();
    else
        LaunchByType(type, command);
}

void CLaunchMail::LaunchByType(int type, const wxString& command)
{
    switch (type) {
    case 0:
    // Types 0 and 1 pass on unchanged as the client index.
    case 1: {
        CMailClientInit clients;
        clients.LaunchClient(type);
        break;
    }
    case 2: LaunchMailApp(); break;
    case 3: StartCommand(command); break;
    default: break;
    }
}

void CLaunchMail::LaunchBySettings()
{
    CRegistry& reg = GetRegistry();
    bool transread;
    int runapptype;
    wxString mailapp;
    {
        // The values are copied under the lock, and the lock is released before anything starts.
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        transread = reg.transread;
        runapptype = reg.runapptype;
        mailapp = reg.mailapp;
    }
    // With transread set, nothing is launched.
    if (transread)
        return;
    switch (runapptype) {
    case 1: LaunchMailApp(); break;
    case 2: StartCommand(mailapp); break;
    case 3:
    case 4: {
        CMailClientInit clients;
        // Settings 3 and 4 map to client index 0 and 1.
        clients.LaunchClient(runapptype - 3);
        break;
    }
    default: break;
    }
}

std::vector<wxString> CLaunchMail::SplitCommand(const wxString& command)
{
    std::vector<wxString> argv;
    for (const wxString& a : wxCmdLineParser::ConvertStringToArgs(command, wxCMD_LINE_SPLIT_UNIX))
        argv.push_back(a);
    return argv;
}

std::vector<wxString> CLaunchMail::ExecLineArgs(const wxString& exec)
{
    std::vector<wxString> argv;
    for (const wxString& a : SplitCommand(exec)) {
        // Example: "thunderbird -compose %u" gives {"thunderbird", "-compose"}; only an argument
        // that is a whole field code is dropped.
        if (a.length() == 2 && a[0] == '%' && wxString("fFuUdDnNickvm").Find(a[1]) != wxNOT_FOUND)
            continue; // a field code: no file or URL is passed
        wxString arg = a;
        // "%%" is the Exec line's escape for a literal percent sign.
        arg.Replace("%%", "%");
        argv.push_back(arg);
    }
    return argv;
}

wxString CLaunchMail::MailtoHandlerExec()
{
    wxString id = wxString::FromUTF8(
        proc::Capture({"xdg-mime", "query", "default", "x-scheme-handler/mailto"}, 65536, kDesktopAnswerMs));
    id.Trim(true).Trim(false);
    id = id.BeforeFirst('\n');
    // The id must name a plain file in an applications folder: no slash, no leading dot, ending in
    // .desktop. An empty answer means no handler was reported.
    if (id.empty() || !id.EndsWith(".desktop") || id.Contains("/") || id.StartsWith("."))
        return wxEmptyString;
    // The first folder holding the file wins, the user's data folder first.
    for (const wxString& dir : DataDirs()) {
        const auto text = fileutil::ReadFile(fileutil::ToUtf8(dir + "/applications/" + id));
        if (!text)
            continue;
        bool inEntry = false;
        for (const wxString& raw : wxSplit(wxString::FromUTF8(text->data(), text->size()), '\n', '\0')) {
            wxString line = raw;
            line.Trim(true);
            // A group header switches inEntry; Exec= counts only inside [Desktop Entry], and the
            // first such line is returned.
            if (line.StartsWith("["))
                inEntry = line == "[Desktop Entry]";
            else if (inEntry && line.StartsWith("Exec="))
                return line.Mid(5);
        }
    }
    return wxEmptyString;
}

void CLaunchMail::LaunchMailApp()
{
    const std::vector<wxString> argv = ExecLineArgs(MailtoHandlerExec());
    if (argv.empty()) {
        wxLogMessage("No mail program is set up on this desktop; nothing was started.");
        return;
    }
    Start(argv);
}

void CLaunchMail::StartCommand(const wxString& command)
{
    const std::vector<wxString> argv = SplitCommand(command);
    if (argv.empty())
        return;
    Start(argv);
}

void CLaunchMail::Start(const std::vector<wxString>& argv)
{
    // argv.front() exists here, because both callers return earlier on an empty list.
    if (!GetLauncher().StartProgram(argv, wxEmptyString))
        GetNotifier().Message("The mail program could not be started (" + argv.front() + ").", "Message");
}
