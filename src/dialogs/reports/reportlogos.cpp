/*
 * Draws a logo bitmap on demand from a table keyed by lookup name: a rounded square in the entry's
 * colour, with a darker outline and a bold white letter centred in it.
 */
#include "dialogs/reports/reportlogos.h"

#include <algorithm>
#include <wx/dcmemory.h>

namespace {

struct Logo {
    const char* name;
    int size;
    wxColour colour;
    const char* letter;
};

// Names are matched exactly and with letter case, as the dialogs pass them.
const Logo kLogos[] = {
    {"Icons/Icon32x32/sailblogs40x40.xpm", 40, wxColour(230, 120, 30), "S"},
    {"Icons/Icon32x32/help32x32.xpm", 32, wxColour(200, 40, 40), "?"},
    {"Icons/facebookLogo48x48.xpm", 48, wxColour(60, 90, 150), "f"},
    {"Icons/twitterLogo48x48.xpm", 48, wxColour(40, 160, 230), "t"},
    {"Icons/LinkedinLogo48x48.xpm", 48, wxColour(0, 110, 170), "in"},
};

} // namespace

wxBitmap ReportLogo(const wxString& name)
{
    const auto it = std::find_if(std::begin(kLogos), std::end(kLogos), [&](const Logo& l) { return name == l.name; });
    if (it == std::end(kLogos))
        return wxNullBitmap;
    const int size = it->size;
    wxBitmap bmp(size, size, 24);
    {
        // The scope ends the memory DC before the bitmap is returned, so the drawing is finished
        // in bmp.
        wxMemoryDC dc(bmp);
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
        dc.SetPen(wxPen(it->colour.ChangeLightness(70)));
        dc.SetBrush(wxBrush(it->colour));
        // For a 48-pixel logo: a 46 x 46 square at (1,1) with corner radius 8.
        dc.DrawRoundedRectangle(1, 1, size - 2, size - 2, size / 6);
        wxFont font(wxFontInfo(size / 2).Bold());
        dc.SetFont(font);
        dc.SetTextForeground(*wxWHITE);
        const wxSize text = dc.GetTextExtent(it->letter);
        // Centred by the measured text extent, so a two-letter entry such as "in" is centred as a
        // whole.
        dc.DrawText(it->letter, (size - text.x) / 2, (size - text.y) / 2);
    }
    return bmp;
}
