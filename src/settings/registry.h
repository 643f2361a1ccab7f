// The one settings object of the process.
#pragma once

#include <wx/string.h>

#include "settings/registrybase.h"

class CRegistry : public CRegistryBase {
public:
    CRegistry();
    ~CRegistry() override;

    // Copies the stored values into the members.
    void Load();
    // Stores every group, in a fixed order, then flushes.
    void SaveAll();
    // Factory reset: every group goes except the agent record.
    void ResetToDefaults();

    bool Import(const wxString& path) override;
    bool Export(const wxString& path) override;

    // The "a high-priority request waits in the outbox" flag, kept in the
    // file at once so that it survives a restart.
    void SetHiPriorityMsg();
    void ClearHiPriorityMsg();

    // Misc group
    bool hiprioritymsg = false;
};

// The settings object, built on first use.
CRegistry& GetRegistry();
