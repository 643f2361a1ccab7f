#include "platform/launcher.h"

#include <atomic>

#include "platform/fileutil.h"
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

bool DesktopLauncher::OpenUrl(const wxString& url)
{
    return proc::SpawnDetached({"xdg-open", fileutil::ToUtf8(url)});
}

bool DesktopLauncher::OpenDocument(const wxString& path)
{
    return proc::SpawnDetached({"xdg-open", fileutil::ToUtf8(path)});
}

bool DesktopLauncher::StartProgram(const std::vector<wxString>& argv, const wxString& workDir)
{
    std::vector<std::string> args;
    for (const auto& a : argv)
        args.push_back(fileutil::ToUtf8(a));
    return proc::SpawnDetached(args, fileutil::ToUtf8(workDir));
}
