#include "settings/registry.h"

CRegistry::CRegistry() { Load(); }

CRegistry::~CRegistry() = default;

void CRegistry::Load()
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    hiprioritymsg = GetBool("Misc", "hiprioritymsg", false);
}

void CRegistry::SaveAll()
{
    Flush();
}

void CRegistry::ResetToDefaults()
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    DeleteAll();
    Load();
    Flush();
}

bool CRegistry::Import(const wxString& path)
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    SaveAll();
    return CRegistryBase::Import(path);
}

bool CRegistry::Export(const wxString& path)
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    SaveAll();
    return CRegistryBase::Export(path);
}

void CRegistry::SetHiPriorityMsg()
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    hiprioritymsg = true;
    WriteBool("Misc", "hiprioritymsg", true);
    Flush();
}

void CRegistry::ClearHiPriorityMsg()
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    hiprioritymsg = false;
    WriteBool("Misc", "hiprioritymsg", false);
    Flush();
}

CRegistry& GetRegistry()
{
    static CRegistry& registry = []() -> CRegistry& {
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        static CRegistry instance;
        return instance;
    }();
    return registry;
}
