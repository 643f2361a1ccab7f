/*
 * Draws the toolbar pictures and the application icon at run time rather than loading them from
 * image files. A name, spelled like a picture file path, selects an entry in a fixed table that
 * holds a colour, a sign and, for letter signs, a letter. Draw paints a rounded tile in that
 * colour with a white sign on it, onto a 24-bit bitmap whose magenta background then becomes the
 * transparency mask. Bitmap draws table entries at 32 pixels; Icon draws one fixed blue "P" tile
 * at 32 or 16 pixels. Names that are not known give a null bitmap or icon.
 */
#include "app/pictures.h"

#include <algorithm>
#include <map>

#include <wx/dcmemory.h>

namespace {

// One picture of the toolbar: a coloured tile with a white sign on it.
enum class Sign { Play, Square, Bars, Bolt, Envelope, Globe, Letter, Folder };
// One table entry. Draw reads letter only for Sign::Letter; every other entry has an empty letter.
struct Picture {
    wxColour colour;
    Sign sign;
    const char* letter;
};

// A function-local static: it is built on the first call and shared by all later lookups.
const std::map<wxString, Picture>& Pictures()
{
    static const std::map<wxString, Picture> pictures = {
        {"Icons/Icon32x32/start32x32.xpm", {wxColour(46, 139, 87), Sign::Play, ""}},
        {"Icons/Icon32x32/stop32x32.xpm", {wxColour(200, 50, 50), Sign::Square, ""}},
        {"Icons/Icon32x32/pause32x32.xpm", {wxColour(218, 165, 32), Sign::Bars, ""}},
        {"Icons/Icon32x32/break32x32.xpm", {wxColour(120, 60, 160), Sign::Bolt, ""}},
        {"Icons/Icon32x32/mail32x32.xpm", {wxColour(30, 110, 190), Sign::Envelope, ""}},
        {"Icons/Icon32x32/lumo32x32.xpm", {wxColour(0, 150, 170), Sign::Globe, ""}},
        {"Icons/Icon32x32/fb32x32.xpm", {wxColour(59, 89, 152), Sign::Letter, "f"}},
        {"Icons/Icon32x32/ln32x32.xpm", {wxColour(0, 119, 181), Sign::Letter, "in"}},
        {"Icons/Icon32x32/tw32x32.xpm", {wxColour(29, 161, 242), Sign::Letter, "t"}},
        {"Icons/Icon32x32/sailblogs32x32.xpm", {wxColour(230, 120, 30), Sign::Letter, "S"}},
        {"Icons/Icon32x32/spool32x32.xpm", {wxColour(110, 110, 110), Sign::Folder, ""}},
        {"Icons/Icon32x32/bigmail32x32.xpm", {wxColour(160, 40, 100), Sign::Letter, "B"}},
    };
    return pictures;
}

// Shapes are laid out on a 32-unit grid and scaled by u = size / 32 with rounding. At size 16,
// s(11) = int(5.5 + 0.5) = 6, s(30) = 15 and s(6) = 3; at size 32 each value stays as written.
wxBitmap Draw(const Picture& p, int size)
{
    // Every pixel still in this colour at the end turns transparent through the mask, so a tile or
    // sign painted in exactly this colour would vanish.
    const wxColour key(255, 0, 255);
    wxBitmap bmp(size, size, 24);
    {
        // The inner block destroys the memory DC and so releases the bitmap before SetMask reads
        // it.
        wxMemoryDC dc(bmp);
        dc.SetBackground(wxBrush(key));
        dc.Clear();
        // A lightness below 100 darkens the colour, so the tile gets an edge slightly darker than
        // its fill.
        dc.SetPen(wxPen(p.colour.ChangeLightness(70)));
        dc.SetBrush(wxBrush(p.colour));
        const double u = size / 32.0;
        auto s = [u](double v) { return static_cast<int>(v * u + 0.5); };
        dc.DrawRoundedRectangle(s(1), s(1), s(30), s(30), s(6));
        // The pen is kept at least one pixel wide: s(2) is 2 at size 32 and 1 at size 16.
        dc.SetPen(wxPen(*wxWHITE, std::max(1, s(2))));
        dc.SetBrush(*wxWHITE_BRUSH);
        switch (p.sign) {
        case Sign::Play: {
            wxPoint pts[] = {{s(11), s(8)}, {s(24), s(16)}, {s(11), s(24)}};
            dc.DrawPolygon(3, pts);
            break;
        }
        case Sign::Square: dc.DrawRectangle(s(9), s(9), s(14), s(14)); break;
        case Sign::Bars:
            dc.DrawRectangle(s(9), s(8), s(5), s(16));
            dc.DrawRectangle(s(18), s(8), s(5), s(16));
            break;
        case Sign::Bolt: {
            wxPoint pts[] = {{s(18), s(5)},  {s(9), s(18)},  {s(15), s(18)},
                             {s(13), s(27)}, {s(23), s(13)}, {s(17), s(13)}};
            dc.DrawPolygon(6, pts);
            break;
        }
        case Sign::Envelope:
            // A transparent brush leaves the envelope as an outline, so the tile shows through it.
            dc.SetBrush(*wxTRANSPARENT_BRUSH);
            dc.DrawRectangle(s(7), s(10), s(18), s(13));
            dc.DrawLine(s(7), s(10), s(16), s(17));
            dc.DrawLine(s(16), s(17), s(25), s(10));
            break;
        case Sign::Globe:
            dc.SetBrush(*wxTRANSPARENT_BRUSH);
            dc.DrawCircle(s(16), s(16), s(9));
            dc.DrawEllipse(s(12), s(7), s(8), s(18));
            dc.DrawLine(s(7), s(16), s(25), s(16));
            break;
        case Sign::Folder:
            dc.DrawRectangle(s(7), s(11), s(18), s(12));
            dc.DrawRectangle(s(7), s(9), s(7), s(3));
            break;
        case Sign::Letter: {
            // The point size follows the grid as well, with 6 as the floor: 15 at size 32 and
            // int(7.5 + 0.5) = 8 at size 16.
            wxFont font(wxFontInfo(std::max(6, s(15))).Bold().Family(wxFONTFAMILY_SWISS));
            dc.SetFont(font);
            dc.SetTextForeground(*wxWHITE);
            const wxString text = wxString::FromUTF8(p.letter);
            const wxSize ext = dc.GetTextExtent(text);
            // Centred by the measured text extent, so "f" and "in" both sit in the middle of the
            // tile.
            dc.DrawText(text, (size - ext.x) / 2, (size - ext.y) / 2);
            break;
        }
        }
    }
    bmp.SetMask(new wxMask(bmp, key));
    return bmp;
}

} // namespace

namespace pictures {

wxBitmap Bitmap(const wxString& name)
{
    auto it = Pictures().find(name);
    if (it == Pictures().end())
        return wxNullBitmap;
    return Draw(it->second, 32);
}

wxIcon Icon(const wxString& name)
{
    // Only these two names are known; any other name returns before anything is drawn.
    int size = 0;
    if (name == "Icons/qov32x32.xpm")
        size = 32;
    else if (name == "Icons/qov16x16.xpm")
        size = 16;
    else
        return wxNullIcon;
    wxIcon icon;
    icon.CopyFromBitmap(Draw({wxColour(20, 70, 140), Sign::Letter, "P"}, size));
    return icon;
}

} // namespace pictures
