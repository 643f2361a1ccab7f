#pragma once

#include <climits>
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
    // The widest width and the largest size limit: what an int holds. A
    // picture is only ever made narrower, never wider than it is, and the
    // size limit is compared in 64 bits.
    static constexpr int kMaxWidth = INT_MAX;
    static constexpr int kMaxKBytes = INT_MAX;
    // Writes the SocialMedia and Sailblogs groups.
    void Save();
};
