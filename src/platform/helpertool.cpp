/*
 * Chooses the process-wide helper tool and runs the installed one: GetHelperTool returns what
 * SetHelperTool stored last, or the built-in InstalledHelperTool while nullptr is stored.
 */
#include "platform/helpertool.h"

#include <atomic>
#include <wx/filefn.h>
#include <wx/log.h>

#include "platform/launcher.h"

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

bool InstalledHelperTool::IsInstalled(const wxString& path) { return wxFileExists(path); }

void InstalledHelperTool::Run(const wxString& path, const wxString& argument)
{
    if (!wxFileExists(path)) {
        wxLogMessage("The helper tool %s is not installed; \"%s\" skipped.", path, argument);
        return;
    }
    // Started through the launcher as the argument vector {path, argument} with an empty work
    // folder, and never waited for.
    if (!GetLauncher().StartProgram({path, argument}, wxEmptyString))
        wxLogMessage("The helper tool %s could not be started with \"%s\".", path, argument);
}
