#pragma once

#include <wx/string.h>

#include "base/numbertext.h"

// "Images": how pictures are resampled before they are attached.
struct CImagePageCore {
    bool resample = true;
    NumberText width = 300;   // pixels
    NumberText maxSize = 300; // KBytes, 0: no limit
    int quality = 65;

    void Load();
    // Empty when the values can be used, else the message.
    wxString Check() const;
    // The largest size limit: a gigabyte, in KBytes.
    static constexpr int kMaxKBytes = 1024 * 1024;
    // Writes the SocialMedia and Sailblogs groups.
    void Save();
};
