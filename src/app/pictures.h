// The pictures of the program's windows, drawn at run time: the toolbar's
// tiles and the application icon, by the names of their picture files.
#pragma once

#include <wx/bitmap.h>
#include <wx/icon.h>
#include <wx/string.h>

namespace pictures {

// A 32 x 32 toolbar picture; no bitmap for an unknown name.
wxBitmap Bitmap(const wxString& name);
// The application icon "Icons/qov32x32.xpm" or "Icons/qov16x16.xpm"; no
// icon for another name.
wxIcon Icon(const wxString& name);

} // namespace pictures
