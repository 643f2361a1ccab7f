#include "platform/helpertool.h"

#include <atomic>
#include <mutex>
#include <wx/filefn.h>
#include <wx/log.h>

#include "platform/launcher.h"
#include "settings/registry.h"

namespace {
InstalledHelperTool g_installedTool;
std::atomic<HelperTool*> g_tool{nullptr};
} // namespace

HelperTool& GetHelperTool()
{
    HelperTool* t = g_tool.load();
    return t ? *t : static_cast<HelperTool&>(g_installedTool);
}

void SetHelperTool(HelperTool* tool) { g_tool.store(tool); }

wxString InstalledHelperTool::Path()
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    return GetRegistry().GetString("Misc", "helpertool", "/usr/local/bin/pelmohelper");
}

bool InstalledHelperTool::IsInstalled() { return wxFileExists(Path()); }

void InstalledHelperTool::Run(const wxString& argument)
{
    const wxString path = Path();
    if (!wxFileExists(path)) {
        wxLogMessage("The helper tool %s is not installed; \"%s\" skipped.", path, argument);
        return;
    }
    if (!GetLauncher().StartProgram({path, argument}, wxEmptyString))
        wxLogMessage("The helper tool %s could not be started with \"%s\".", path, argument);
}
