/*
 * Moves the compressed-browsing settings between the shared registry object and CLumoPageCore,
 * reading and writing them under the settings lock.
 */
#include "dialogs/settings/lumopage_core.h"

#include "settings/init.h"
#include "settings/registry.h"

void CLumoPageCore::Load()
{
    CRegistry& reg = GetRegistry();
    {
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        // Out-of-range values show the first choice; for example, a stored browser of 2 becomes 0.
        // The raw compression value is kept for Save.
        browser = reg.browser >= 0 && reg.browser <= 1 ? reg.browser : 0;
        m_storedCompression = reg.compression;
        compression = reg.compression >= 0 && reg.compression <= 3 ? reg.compression : 0;
        persist = reg.persist;
        proxy = reg.proxy;
        disableImages = reg.images;
    }
    CInit init;
    proxyNames = init.GetLumoNames();
    compressionPicked = false;
}

void CLumoPageCore::Save()
{
    CRegistry& reg = GetRegistry();
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    reg.browser = browser;
    const bool storedInRange = m_storedCompression >= 0 && m_storedCompression <= 3;
    // A stored level that is out of range, such as 9, is written back unchanged when no level was
    // picked.
    reg.compression = storedInRange || compressionPicked ? compression : m_storedCompression;
    reg.persist = persist;
    reg.proxy = proxy;
    reg.images = disableImages;
    reg.SaveLumo();
}
