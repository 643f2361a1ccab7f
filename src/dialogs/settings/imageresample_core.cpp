#include "dialogs/settings/imageresample_core.h"

#include <algorithm>

#include "dialogs/settings/settingssheet_core.h"
#include "dialogs/settings/storedfields.h"
#include "settings/registry.h"

namespace {

// The quality is saved held to 0..100.
template <class Pair> void Fields(CImagePageCore& page, t_SocialMedia& stored, Pair pair)
{
    pair(page.width, stored.ImageWidth);
    pair(page.resample, stored.bResample);
    pair(page.maxSize, stored.ImageMax);
}

} // namespace

void CImagePageCore::Load()
{
    CRegistry& reg = GetRegistry();
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    Fields(*this, reg.m_SocialMedia, LoadField);
    quality = reg.m_SocialMedia.ImageQuality;
}

wxString CImagePageCore::Check() const
{
    // Greyed while pictures are not resampled: kept and saved as they are.
    if (!resample)
        return {};
    // A width of 0 or less cannot be resampled to, and a negative size
    // limit means nothing.
    // A number beyond what an int holds is too large, not too small.
    if (IsTooLarge(width.text, kMaxWidth))
        return "The image width is too large.";
    if (!IsNumberIn(width.text, 16, kMaxWidth))
        return "The image width must be at least 16 pixels.";
    if (IsTooLarge(maxSize.text, kMaxKBytes))
        return "The maximum image size is too large.";
    if (!IsNumberIn(maxSize.text, 0, kMaxKBytes))
        return "The maximum image size must be 0 (no limit) or more KBytes.";
    return {};
}

void CImagePageCore::Save()
{
    CRegistry& reg = GetRegistry();
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    Fields(*this, reg.m_SocialMedia, SaveField);
    reg.m_SocialMedia.ImageQuality = std::clamp(quality, 0, 100);
    reg.SaveSocialMedia();
    reg.SaveSailblogs();
}
