/*
 * Captions a page's refusal with the page's title in the book, and shows the box only when there
 * is a refusal.
 */
#include "dialogs/settings/settingspage.h"

#include <wx/bookctrl.h>

#include "gui/dialogframe.h"

wxString PageCaption(const wxWindow& page)
{
    // A page whose parent is no book, or that the book does not hold, falls back to "Message".
    if (const auto* book = dynamic_cast<const wxBookCtrlBase*>(page.GetParent())) {
        const int index = book->FindPage(&page);
        if (index != wxNOT_FOUND)
            return book->GetPageText(static_cast<size_t>(index));
    }
    return "Message";
}

bool ShowRefusal(const wxWindow& page, const wxString& message)
{
    // Nothing is shown for an empty message, so a caller such as SaveCheckedPage goes on to save.
    if (message.empty())
        return false;
    ShowMessageBox(message, PageCaption(page));
    return true;
}
