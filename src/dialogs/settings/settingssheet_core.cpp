#include "dialogs/settings/settingssheet_core.h"

#include "base/textutil.h"

wxString PortRefusal(const wxString& text, const wxString& field)
{
    const std::int64_t port = textutil::LeadingInteger(text);
    if (port >= 0 && port <= 65535)
        return {};
    return wxString::Format("%s must be a number from 0 to 65535.", field);
}

bool CheckThenSavePages(const std::vector<CSettingsPage*>& checkOrder, const std::vector<CSettingsPage*>& saveOrder,
                        const std::function<void(const wxString& message)>& refuse)
{
    // Every check first: a refused value leaves every setting as it was.
    for (CSettingsPage* page : checkOrder) {
        const wxString message = page->CheckPage();
        if (!message.empty()) {
            refuse(message);
            return false;
        }
    }
    for (CSettingsPage* page : saveOrder)
        if (!page->SavePage())
            return false;
    return true;
}
