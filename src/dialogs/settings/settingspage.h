// What the pages of the Settings sheet share without a common base: the
// one way a page is created, and OK's check-then-save with the refusal
// shown in one box.
#pragma once

#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/string.h>

// Creates `page`: a panel named "panel" whose transfers reach the controls
// inside its group boxes, its rows (Page::CreateControls), its sizer
// fitted to it, then its settings read (Page::LoadPage).
template <class Page>
void CreateSettingsPage(Page& page, wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
{
    page.SetExtraStyle(wxWS_EX_VALIDATE_RECURSIVELY);
    page.wxPanel::Create(parent, id, pos, size, style, "panel");
    page.CreateControls();
    page.GetSizer()->SetSizeHints(&page);
    page.LoadPage();
}

// Shows a page's refusal in the "Message" box; false when there is none.
bool ShowRefusal(const wxString& message);

// OK of a page whose core checks and then saves: the page's check (its
// refusal shown, false), else the core's save, true.
template <class Page> bool SaveCheckedPage(Page& page)
{
    if (ShowRefusal(page.CheckPage()))
        return false;
    page.m_core.Save();
    return true;
}
