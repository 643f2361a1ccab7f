#include "platform/launcher.h"

#include <atomic>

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

bool DesktopLauncher::OpenUrl(const wxString& url) { return proc::SpawnDetached({"xdg-open", url.utf8_string()}); }

bool DesktopLauncher::OpenDocument(const wxString& path)
{
    return proc::SpawnDetached({"xdg-open", path.utf8_string()});
}

bool DesktopLauncher::StartProgram(const std::vector<wxString>& argv, const wxString& workDir)
{
    std::vector<std::string> args;
    for (const auto& a : argv)
        args.push_back(a.utf8_string());
    return proc::SpawnDetached(args, workDir.utf8_string());
}
