#include "dialogs/settings/imageresample_core.h"

#include <algorithm>

#include "settings/registry.h"

void CImagePageCore::Load()
{
    CRegistry& reg = GetRegistry();
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    width = reg.m_SocialMedia.ImageWidth;
    quality = reg.m_SocialMedia.ImageQuality;
    resample = reg.m_SocialMedia.bResample;
    maxSize = reg.m_SocialMedia.ImageMax;
}

wxString CImagePageCore::Check() const
{
    // A width of 0 or less cannot be resampled to, and a negative size
    // limit means nothing.
    if (width < 16 || width > 10000)
        return "The image width must be between 16 and 10000 pixels.";
    if (maxSize < 0)
        return "The maximum image size must be 0 (no limit) or more KBytes.";
    return {};
}

void CImagePageCore::Save()
{
    CRegistry& reg = GetRegistry();
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    reg.m_SocialMedia.ImageQuality = std::clamp(quality, 0, 100);
    reg.m_SocialMedia.ImageWidth = width;
    reg.m_SocialMedia.bResample = resample;
    reg.m_SocialMedia.ImageMax = maxSize;
    reg.SaveSocialMedia();
    reg.SaveSailblogs();
}
