#pragma once

#include <wx/string.h>

// "Images": how pictures are resampled before they are attached.
struct CImagePageCore {
    bool resample = true;
    int width = 300;
    int maxSize = 300;
    int quality = 65;

    void Load();
    // Empty when the values can be used, else the message.
    wxString Check() const;
    // Writes the SocialMedia and Sailblogs groups.
    void Save();
};
