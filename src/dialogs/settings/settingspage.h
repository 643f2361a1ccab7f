// What the pages of the Settings sheet share without a common base: the
// one way a page is created, and OK's check-then-save with the refusal
// shown in one box.
#pragma once

#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/string.h>

#include "gui/formrows.h"

// The style of every page in the book.
constexpr long kSettingsPageStyle = wxSUNKEN_BORDER | wxTAB_TRAVERSAL;

// Creates `page`: a panel named "panel" whose transfers reach the controls
// inside its group boxes, its rows (Page::CreateControls, given the page's
// column), the column fitted to it, then its settings read
// (Page::LoadPage).
template <class Page> void CreateSettingsPage(Page& page, wxWindow* parent, wxWindowID id)
{
    page.SetExtraStyle(wxWS_EX_VALIDATE_RECURSIVELY);
    page.wxPanel::Create(parent, id, wxDefaultPosition, wxDefaultSize, kSettingsPageStyle, "panel");
    wxBoxSizer* top = SetColumn(&page);
    page.CreateControls(top);
    top->SetSizeHints(&page);
    page.LoadPage();
}

// The check of a page whose core checks what the controls hold: the
// controls read back, then the core's refusal (empty when it passes).
template <class Page> wxString CheckCorePage(Page& page)
{
    page.TransferDataFromWindow();
    return page.m_core.Check();
}

// The title the sheet shows for `page` ("Message" for a page outside a
// book).
wxString PageCaption(const wxWindow& page);
// Shows a refusal of `page` in a box captioned with the page's title;
// false when there is none.
bool ShowRefusal(const wxWindow& page, const wxString& message);

// OK of a page whose core checks and then saves: the page's check (its
// refusal shown, false), else the core's save, true.
template <class Page> bool SaveCheckedPage(Page& page)
{
    if (ShowRefusal(page, page.CheckPage()))
        return false;
    page.m_core.Save();
    return true;
}
