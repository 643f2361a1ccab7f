// Shrinking a picture into a JPEG file before it is attached to a post.
// The work needs the toolkit's image classes, which live in the GUI
// library; the windowless mail composition reaches it through the
// resampler installed here (CMailBot::ResampleImage).
#pragma once

#include <functional>
#include <wx/string.h>

// Returns the file to attach for `picture`: a new JPEG `width` pixels wide,
// or `picture` itself when it is not resampled.
using ImageResampler = std::function<wxString(const wxString& picture, int width, int quality, int maxKB)>;

// Installs the resampler (an empty one attaches pictures unchanged).
void SetImageResampler(ImageResampler resampler);
ImageResampler GetImageResampler();

// ---- GUI library (imageresampler.cpp) ------------------------------------

// Under the busy cursor: loads the picture (any registered format); when
// it loads and is at least `width` pixels wide, scales it to `width` (the
// height in proportion) and saves it as JPEG at `quality` into a new file
// "sbXXXXXX.jpg" of the system's temporary folder, halving the quality and
// saving again while the file is larger than `maxKB` KB (no limit when
// `maxKB` <= 0) and the quality is above 0. Returns that file, or
// `picture` when the picture cannot be loaded or is narrower than `width`.
wxString ResampleImageToJpeg(const wxString& picture, int width, int quality, int maxKB);

// Registers the JPEG handler and installs ResampleImageToJpeg as the
// resampler. Called by the application at start-up.
void InstallImageResampler();
