#include "settings/machelper.h"

#include <chrono>
#include <thread>

#include "platform/helpertool.h"

void CMacHelper::Start() { GetHelperTool().Start(); }

void CMacHelper::Stop() { GetHelperTool().Stop(); }

void CMacHelper::Restart()
{
    Stop();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Start();
}

bool CMacHelper::IsInstalled() { return GetHelperTool().IsInstalled(); }
