// The seam through which posts get their pictures shrunk before they are
// attached (CMailBot::ResampleImage). The work needs the toolkit's image
// classes, which live in the GUI library: the application installs the
// resampler at start-up (InstallImageResampler, gui/jpegresampler.h), and
// tests install one of their own. Defined in mailbotposts.cpp.
#pragma once

#include <functional>
#include <wx/string.h>

// Returns the file to attach for `picture`: a new JPEG `width` pixels wide,
// or `picture` itself when it is not resampled.
using ImageResampler = std::function<wxString(const wxString& picture, int width, int quality, int maxKB)>;

// Installs the resampler (an empty one attaches pictures unchanged).
void SetImageResampler(ImageResampler resampler);
ImageResampler GetImageResampler();
