#pragma once

#include <vector>
#include <wx/string.h>

// "Lumo": the compressed-browsing settings: proxy server, compression
// level, reconnecting and images, and the preferred browser.
struct CLumoPageCore {
    int browser = 0;     // 0..1
    int compression = 1; // 0..3 as shown; see compressionPicked
    wxString proxy;
    bool disableImages = false;
    bool persist = true;
    std::vector<wxString> proxyNames; // [LUMO] of "Net.Ini"; empty: the list keeps the provider's proxy

    // A stored level outside 0..3 is shown as the first choice and kept
    // unless the user picks a level.
    bool compressionPicked = false;

    void Load();
    // Writes the Lumo group.
    void Save();

private:
    int m_storedCompression = 1;
};
