// The pictures of the post dialogs, drawn at run time under their lookup
// names: the blog service logo (40 x 40), the help button (32 x 32) and the
// wall, tweet and share logos (48 x 48). Any other name gives the null bitmap.
#pragma once

#include <wx/bitmap.h>
#include <wx/string.h>

wxBitmap ReportLogo(const wxString& name);
