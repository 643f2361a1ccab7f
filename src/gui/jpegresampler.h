// Shrinking a picture into a JPEG file with the toolkit's image classes:
// the resampler that the application installs at start-up behind the mail
// robot's seam (mailrobot/imageresampler.h).
#pragma once

#include <wx/string.h>

// Under the busy cursor: loads the picture (any registered format); when
// it loads and is at least `width` pixels wide, scales it to `width` (the
// height in proportion) and saves it as JPEG at `quality` into a new file
// "sbXXXXXX.jpg" of the system's temporary folder (made by this call,
// owner-only, written through the descriptor that made it), halving the
// quality and saving again while the file is larger than `maxKB` KB (no
// limit when `maxKB` <= 0) and the quality is above 0. Returns that file,
// or `picture` when the picture cannot be loaded, is narrower than `width`
// or cannot be saved (the new file goes again then).
wxString ResampleImageToJpeg(const wxString& picture, int width, int quality, int maxKB);

// Registers the JPEG handler and installs ResampleImageToJpeg with
// SetImageResampler. Called by the application at start-up.
void InstallImageResampler();
