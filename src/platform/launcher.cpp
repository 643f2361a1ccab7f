#include "platform/launcher.h"

#include <atomic>

#include "platform/notifier.h"
#include "platform/process.h"

namespace {
DesktopLauncher g_desktopLauncher;
std::atomic<Launcher*> g_launcher{nullptr};
} // namespace

Launcher& GetLauncher()
{
    Launcher* l = g_launcher.load();
    return l ? *l : static_cast<Launcher&>(g_desktopLauncher);
}

void SetLauncher(Launcher* launcher) { g_launcher.store(launcher); }

namespace {

// The opener runs the program it picks and ends with that program's
// failure (a program that cannot be started, a terminal that is missing):
// the user is told what could not be opened and why, whenever that comes.
bool Open(const wxString& target)
{
    return proc::SpawnWatched({"xdg-open", target.utf8_string()}, [target](int status, const std::string& error) {
        const wxString why =
            error.empty() ? wxString::Format("xdg-open ended with status %d", status) : wxString::FromUTF8(error);
        GetNotifier().Message(target + " could not be opened (" + why + ").", "Message");
    });
}

} // namespace

bool DesktopLauncher::OpenUrl(const wxString& url) { return Open(url); }

bool DesktopLauncher::OpenDocument(const wxString& path) { return Open(path); }

bool DesktopLauncher::StartProgram(const std::vector<wxString>& argv, const wxString& workDir)
{
    std::vector<std::string> args;
    for (const auto& a : argv)
        args.push_back(a.utf8_string());
    return proc::SpawnDetached(args, workDir.utf8_string());
}
