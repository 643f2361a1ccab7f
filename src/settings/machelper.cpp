/*
 * Passes start, stop and install checks for the helper tool to the platform helper-tool object.
 * Each call reads the tool's path from the settings again, and that read takes the settings lock.
 */
#include "settings/machelper.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "platform/helpertool.h"
#include "settings/registry.h"

wxString CMacHelper::Path()
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    return GetRegistry().GetString("Misc", "helpertool", "/usr/local/bin/pelmohelper");
}

void CMacHelper::Start() { GetHelperTool().Start(Path()); }

void CMacHelper::Stop() { GetHelperTool().Stop(Path()); }

void CMacHelper::Restart()
{
    Stop();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Start();
}

bool CMacHelper::IsInstalled() { return GetHelperTool().IsInstalled(Path()); }
