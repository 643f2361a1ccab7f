/*
 * Overrides only the creation of the help frame, to hook it: Escape with no modifiers closes the
 * frame, and every other key passes on.
 */
#include "gui/helpwindow.h"

#include <wx/html/helpfrm.h>

wxHtmlHelpFrame* CHelpController::CreateHelpFrame(wxHtmlHelpData* data)
{
    wxHtmlHelpFrame* frame = wxHtmlHelpController::CreateHelpFrame(data);
    frame->Bind(wxEVT_CHAR_HOOK, [frame](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_ESCAPE && !event.HasAnyModifiers())
            frame->Close();
        else
            event.Skip();
    });
    return frame;
}
